// PNG on libpng: every layout PNG has (grey, grey and alpha, RGB, RGBA and palette, with or
// without tRNS, 1 to 16 bits, interlaced or not) read straight into the host's rows with the
// image library's transforms (expanded to 8 bits, palette and tRNS to colour and alpha), and
// .png written as the library writes it (zlib level 4, adaptive row filters, the same
// chunks), so that neither a render's pixels nor its file change with the back-end.
#pragma once

#include "cli/files/Format.h"

namespace Quivara::Cli::Files {

// Files carrying an XMP packet are handed to the image library, which maps its fields
// to named values this reader does not; so are files whose Exif block holds a maker note
// only the library decodes.
const FileFormat& PngFormat();

}  // namespace Quivara::Cli::Files

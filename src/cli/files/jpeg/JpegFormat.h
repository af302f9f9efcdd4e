// JPEG on libjpeg-turbo: grey, YCbCr at any subsampling, progressive or not, Huffman or
// arithmetic coded, and CMYK and YCCK (made RGB as the image library makes them), decoded
// straight into the host's rows with the library's decoder settings; .jpg written as the
// library writes it (quality 98, its subsampling, the same markers in the same order), so
// that neither a render's pixels nor its file change with the back-end.
#pragma once

#include "cli/files/Format.h"

namespace Quivara::Cli::Files {

// Files carrying an XMP packet are handed to the image library, which maps its fields to
// named values this reader does not; so are files whose Exif block holds a maker note only
// the library decodes, and files whose metadata segments the library would read past their
// ends. Renders whose values the library's writer would put where this writer does not
// (an XMP packet, a value it never met) are written by the library.
const FileFormat& JpegFormat();

}  // namespace Quivara::Cli::Files

// PGM and PPM, read and written by the tool itself, without the image libraries: binary
// and plain, 8 and 16 bits. OpenImageIO's own PNM writer writes a 16-bit file as 8 bits
// and makes a locked write per byte; the netpbm library ends the process on an error (or
// jumps out through one process-wide buffer, across our frames and threads); and the format
// is a short header and the samples. Other PNM files (bitmaps, other maximum values) go to
// OpenImageIO, as every other format does.
#pragma once

#include "Format.h"

#include <memory>
#include <string>

namespace Quivara::Cli::Files {

// Reads the PGM and PPM files it claims (P2, P3, P5 and P6 of maximum value 255 or 65535;
// other files it hands on) and writes .pgm, .ppm and .pnm files: grey or RGB of the host's
// depth, as the layout says (no alpha: the format has none), plain when it says TextSamples.
const FileFormat& PnmFormat();

}  // namespace Quivara::Cli::Files

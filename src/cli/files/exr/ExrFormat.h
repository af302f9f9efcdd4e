// OpenEXR, read and written through the OpenEXR library itself, as the image library's
// back-end reads and writes it: the same samples, channels, windows and attributes.
#pragma once

#include "cli/files/Format.h"

namespace Quivara::Cli::Files {

// Claims files by the OpenEXR magic number and reads part 0 of scanline and tiled files
// (level 0 of MIP and RIP maps) of half, float and uint channels in every compression;
// deep parts and subsampled channels (luminance and chroma) it hands on, as it does a
// header it cannot parse. Writes .exr (and .sxr and .mxr, which the image library also
// writes as OpenEXR) as scanlines: half for integer and half layouts, float for float.
const FileFormat& ExrFormat();

}  // namespace Quivara::Cli::Files

// A JPEG's quality: what an output is written at, and an input's, estimated from its
// quantisation tables, so that a photo comes back at about the size it came in.
#pragma once

#include "ImageFiles.h"

#include <cstdint>

namespace Quivara::Cli::Files {

// The quality a JPEG is written at when neither its input nor --jpeg-quality gives one.
inline constexpr int DefaultJpegQuality = 90;

// What a JPEG output of `layout` is written at: its Quality, else the default.
inline int JpegQualityOf(const PixelLayout& layout) {
    return layout.Quality >= 1 && layout.Quality <= 100 ? layout.Quality : DefaultJpegQuality;
}

// The quality, 1 to 100, whose scaling of the IJG's standard luminance table is nearest a
// file's luminance table (given in natural order, as libjpeg holds it), by the scaling
// jpeg_set_quality makes: with the baseline limit of 255 when every entry is within it,
// else without. A table an encoder made that way comes back exactly; any other gets the
// quality it is nearest, the higher of two as near.
int EstimateJpegQuality(const std::uint16_t (&luminance)[64]);

}  // namespace Quivara::Cli::Files

#include "JpegQuality.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace Quivara::Cli::Files {
namespace {

// The IJG's luminance table (the JPEG standard's Annex K, table K.1), in natural order.
constexpr std::uint16_t StandardLuminance[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
};

// libjpeg's jpeg_quality_scaling and jpeg_add_quant_table: a percentage, then each entry
// scaled by it, rounded, and held to 1..32767 (1..255 for baseline).
long Scaled(std::uint16_t entry, int quality, long most) {
    const long scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    return std::clamp((long(entry) * scale + 50) / 100, 1L, most);
}

}  // namespace

int EstimateJpegQuality(const std::uint16_t (&luminance)[64]) {
    const bool baseline = std::all_of(std::begin(luminance), std::end(luminance), [](std::uint16_t v) { return v <= 255; });
    const long most = baseline ? 255 : 32767;
    int best = 100;
    long bestDistance = std::numeric_limits<long>::max();
    for (int quality = 100; quality >= 1; --quality) {
        long distance = 0;
        for (int k = 0; k < 64; ++k) distance += std::labs(Scaled(StandardLuminance[k], quality, most) - luminance[k]);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = quality;
        }
    }
    return best;
}

}  // namespace Quivara::Cli::Files

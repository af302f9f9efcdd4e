// An independent model of the nine wave shapes, one period of 256 entries each, written
// from their definitions and sharing no code with the module: what the module's wave
// tables, and every render's displacements, are held to.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

namespace Quivara::Testing {

using ModelTable = std::array<std::int32_t, 256>;

// Each value rounded to the nearest 1/65536, halves away from zero. Every value lies far
// enough from a half that this agrees with the engine's add-a-half-and-truncate rule.
inline std::int32_t Nearest(double v) { return static_cast<std::int32_t>(std::lround(v * 65536.0)); }

inline double HalfCircle(int k, int perUnit) {
    const double x = -1.0 + double(k) / perUnit;
    return std::sqrt(1.0 - x * x);
}

// The generator written out in 64 bits, so an accidental wrap in the engine's 32-bit state
// would show as a difference rather than be reproduced.
inline ModelTable ModelNoise() {
    ModelTable t{};
    std::uint64_t s = 17245;
    for (int i = 0; i < 256; ++i) {
        s = 48271 * (s % 44488) + 3399 * (s / 44488);
        t[i] = static_cast<std::int32_t>((s >> 7) & 0x7FFF) * 4 - 65536;
    }
    return t;
}

// Shapes numbered 1 to 9 in the order sine, square, triangle, sawtooth, circle,
// semicircle, uncircle, noise, smooth noise; any other number is all zeros.
inline ModelTable ModelWaveTable(int shape) {
    ModelTable t{};
    switch (shape) {
    case 1:
        for (int i = 0; i < 256; ++i) t[i] = Nearest(std::sin(i * 6.283185307179586 / 256));
        break;
    case 2:
        for (int i = 0; i < 256; ++i) t[i] = i < 128 ? 65536 : -65536;
        break;
    case 3:
        for (int i = 0; i < 256; ++i) t[i] = 1024 * (i < 128 ? i : 256 - i) - 65536;
        break;
    case 4:
        for (int i = 0; i < 256; ++i) t[i] = 512 * i - 65536;
        break;
    case 5:
    case 7:
        for (int k = 0; k < 128; ++k) {
            t[k] = shape == 5 ? Nearest(HalfCircle(k, 64)) : Nearest(1.0 - HalfCircle(k, 64));
            t[k + 128] = -t[k];
        }
        break;
    case 6:
        for (int k = 0; k < 256; ++k) t[k] = Nearest(1.0 - 2.0 * HalfCircle(k, 128));
        break;
    case 8:
        t = ModelNoise();
        break;
    case 9:
        t = ModelNoise();
        for (int pass = 0; pass < 20; ++pass) {
            ModelTable next{};
            for (int j = 0; j < 256; ++j) {
                const std::int64_t sum = std::int64_t{t[(j + 255) % 256]} + t[j] + t[(j + 1) % 256];
                next[j] = static_cast<std::int32_t>(sum / 3);  // toward zero
            }
            t = next;
        }
        break;
    default:
        break;
    }
    return t;
}

}  // namespace Quivara::Testing

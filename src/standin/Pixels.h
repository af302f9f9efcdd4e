// What the host's pixel operations share: a pixel's address, the depth conversions, and
// the scalar bilinear sample, which every faster form of sampling (Sampling.cpp,
// RowSampling.cpp) gives exactly, byte for byte.
#pragma once

#include "Image.h"

#include <algorithm>
#include <cstdint>

namespace Quivara::Standin::Pixels {

template <class Pixel>
constexpr double ChannelMax = sizeof(Pixel) == 4 ? 255.0 : 65535.0;

template <class Pixel>
using Channel = decltype(Pixel::Red);

template <class Pixel>
const Pixel* PixelAt(const ImageBuffer& image, std::int32_t x, std::int32_t y) {
    const auto* row = static_cast<const std::uint8_t*>(image.PixelData) + std::ptrdiff_t{y} * image.RowBytes;
    return reinterpret_cast<const Pixel*>(row) + x;
}

template <class Pixel>
Pixel* PixelAt(ImageBuffer& image, std::int32_t x, std::int32_t y) {
    auto* row = static_cast<std::uint8_t*>(image.PixelData) + std::ptrdiff_t{y} * image.RowBytes;
    return reinterpret_cast<Pixel*>(row) + x;
}

inline bool Inside(const ImageBuffer& image, std::int32_t x, std::int32_t y) {
    return x >= 0 && y >= 0 && x < image.Width && y < image.Height;
}

template <class Pixel>
Channel<Pixel> ToChannel(double v) {
    constexpr double max = ChannelMax<Pixel>;
    v = std::clamp(v, 0.0, max);
    return static_cast<Channel<Pixel>>(v + 0.5);
}

// Depth conversions: 8 to 16 bits is exact (v * 257), 16 to 8 rounds to the nearest.
inline Pixel8 To8(const Pixel16& p) {
    const auto c = [](std::uint16_t v) { return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u); };
    return Pixel8{c(p.Red), c(p.Green), c(p.Blue), c(p.Alpha)};
}

inline Pixel16 To16(const Pixel8& p) {
    const auto c = [](std::uint8_t v) { return static_cast<std::uint16_t>(v * 257u); };
    return Pixel16{c(p.Red), c(p.Green), c(p.Blue), c(p.Alpha)};
}

// Rounds num / den to the nearest, halves up (den > 0): what adding 0.5 and truncating
// does to the exact quotient.
constexpr std::uint64_t RoundedQuotient(std::uint64_t num, std::uint64_t den) {
    const std::uint64_t q = num / den, r = num % den;
    return q + (2 * r >= den ? 1 : 0);
}

// Runs once per sample the effect takes, so it allocates nothing and keeps to integers:
// the four corner weights are products of 16-bit fractions, in units of 2^-32, and sum to
// exactly 2^32, so every sum below is exact (colour x alpha x weight < 2^64 even at 16
// bits) and the result is the correctly rounded premultiplied average.
template <class Pixel>
Pixel SampleBilinear(const ImageBuffer& image, Fixed x, Fixed y) {
    using C = Channel<Pixel>;
    constexpr std::uint64_t Max = sizeof(Pixel) == 4 ? 255 : 65535;
    const std::int32_t x0 = x >> 16;  // floor: positions may be negative
    const std::int32_t y0 = y >> 16;
    const std::uint32_t fx = static_cast<std::uint32_t>(x) & 0xFFFF;
    const std::uint32_t fy = static_cast<std::uint32_t>(y) & 0xFFFF;
    if ((fx | fy) == 0) {
        // A pixel centre: the pixel itself, unchanged (even its colour under zero alpha).
        return Inside(image, x0, y0) ? *PixelAt<Pixel>(image, x0, y0) : Pixel{};
    }
    const std::uint64_t wx1 = fx, wx0 = 65536 - fx, wy1 = fy, wy0 = 65536 - fy;
    const std::uint64_t w[4] = {wx0 * wy0, wx1 * wy0, wx0 * wy1, wx1 * wy1};
    Pixel p[4];
    if (x0 >= 0 && y0 >= 0 && x0 < image.Width - 1 && y0 < image.Height - 1) {
        const Pixel* top = PixelAt<Pixel>(image, x0, y0);
        const Pixel* bottom = reinterpret_cast<const Pixel*>(reinterpret_cast<const std::uint8_t*>(top) + image.RowBytes);
        p[0] = top[0], p[1] = top[1], p[2] = bottom[0], p[3] = bottom[1];
    } else {
        // Outside the layer is transparent; x0 + 1 cannot overflow (x0 is at most 32767).
        const auto at = [&](std::int32_t px, std::int32_t py) {
            return Inside(image, px, py) ? *PixelAt<Pixel>(image, px, py) : Pixel{};
        };
        p[0] = at(x0, y0), p[1] = at(x0 + 1, y0), p[2] = at(x0, y0 + 1), p[3] = at(x0 + 1, y0 + 1);
    }
    constexpr std::uint64_t Half = std::uint64_t{1} << 31;
    if (p[0].Alpha == Max && p[1].Alpha == Max && p[2].Alpha == Max && p[3].Alpha == Max) {
        // Opaque: weighting by alpha changes nothing, and the divisions become shifts.
        const auto mix = [&](auto channel) {
            std::uint64_t sum = 0;
            for (int i = 0; i < 4; ++i) sum += w[i] * (p[i].*channel);
            return static_cast<C>((sum + Half) >> 32);
        };
        return Pixel{mix(&Pixel::Red), mix(&Pixel::Green), mix(&Pixel::Blue), static_cast<C>(Max)};
    }
    std::uint64_t aw[4], alpha = 0;
    for (int i = 0; i < 4; ++i) alpha += aw[i] = w[i] * p[i].Alpha;
    if (alpha == 0) return Pixel{};  // transparent: no colour to keep
    const auto mix = [&](auto channel) {
        std::uint64_t sum = 0;
        for (int i = 0; i < 4; ++i) sum += aw[i] * (p[i].*channel);
        return static_cast<C>(RoundedQuotient(sum, alpha));
    };
    return Pixel{mix(&Pixel::Red), mix(&Pixel::Green), mix(&Pixel::Blue), static_cast<C>((alpha + Half) >> 32)};
}

}  // namespace Quivara::Standin::Pixels

#include "Image.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace Quivara::Standin {
namespace {

constexpr std::int32_t SampleRefused = -1;  // the host's generic failure code

// Out of line with its arguments left as they are, so that reaching it moves no register
// (clang has no such attribute; it keeps the arguments of a function whose address is
// taken, and otherwise only costs a move or two).
#if defined(__clang__)
#define QUIVARA_NOIPA [[gnu::noinline]]
#else
#define QUIVARA_NOIPA [[gnu::noipa]]
#endif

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

bool Inside(const ImageBuffer& image, std::int32_t x, std::int32_t y) {
    return x >= 0 && y >= 0 && x < image.Width && y < image.Height;
}

template <class Pixel>
Channel<Pixel> ToChannel(double v) {
    constexpr double max = ChannelMax<Pixel>;
    v = std::clamp(v, 0.0, max);
    return static_cast<Channel<Pixel>>(v + 0.5);
}

// Straight colour as premultiplied sums: colour weighted by alpha, then alpha.
struct Accumulator {
    double Red = 0, Green = 0, Blue = 0, Alpha = 0;

    template <class Pixel>
    void Add(const Pixel& p, double weight) {
        const double a = p.Alpha * weight;
        Red += p.Red * a;
        Green += p.Green * a;
        Blue += p.Blue * a;
        Alpha += a;
    }

    // The weighted average, `scale` converting source channel units to the target's.
    template <class Pixel>
    Pixel Result(double totalWeight, double scale) const {
        Pixel out{};
        if (Alpha <= 0) return out;  // transparent: no colour to keep
        out.Red = ToChannel<Pixel>(Red / Alpha * scale);
        out.Green = ToChannel<Pixel>(Green / Alpha * scale);
        out.Blue = ToChannel<Pixel>(Blue / Alpha * scale);
        out.Alpha = ToChannel<Pixel>(Alpha / totalWeight * scale);
        return out;
    }
};

// Depth conversions: 8 to 16 bits is exact (v * 257), 16 to 8 rounds to the nearest.
Pixel8 To8(const Pixel16& p) {
    const auto c = [](std::uint16_t v) { return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u); };
    return Pixel8{c(p.Red), c(p.Green), c(p.Blue), c(p.Alpha)};
}

Pixel16 To16(const Pixel8& p) {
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

// ---- Many samples at once ---------------------------------------------------------------
//
// The same arithmetic as SampleBilinear, eight samples to a vector, for the common case: all
// four pixels inside the layer and opaque. Every product there fits 32 bits once each
// bilinear step is written as (65536 - f) a + f b = (a << 16) + f (b - a): the true value lies
// in [0, 2^32), so the lanes may wrap on the way and still land on it. The vertical step's
// sum of 48 bits is taken as its high and low 16-bit halves, and
//     floor((H 2^16 + L + 2^31) / 2^32) = floor((H + floor(L / 2^16) + 2^15) / 2^16),
// which never passes 2^32 because the result is a channel value. Lanes that are not the
// common case (an edge, alpha below opaque) are redone by SampleBilinear itself.

template <class Pixel>
void SampleRowScalar(const ImageBuffer& image, const SamplePosition* at, std::int32_t count, Pixel* out) {
    for (std::int32_t i = 0; i < count; ++i) out[i] = SampleBilinear<Pixel>(image, at[i].X, at[i].Y);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define QUIVARA_AVX2 __attribute__((target("avx2")))

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// Eight lanes of 32-bit pixel indices address at most 2^31 pixels of one image.
template <class Pixel>
bool VectorFits(const ImageBuffer& image) {
    constexpr std::int32_t size = sizeof(Pixel);
    return image.Width >= 2 && image.Height >= 2 && image.RowBytes > 0 && image.RowBytes % size == 0 &&
           std::int64_t{image.RowBytes / size} * image.Height <= INT32_MAX &&
           reinterpret_cast<std::uintptr_t>(image.PixelData) % alignof(Pixel) == 0;
}

// (65536 - f) a + f b, modulo 2^32.
QUIVARA_AVX2 inline __m256i Lerp(__m256i f, __m256i a, __m256i b) {
    return _mm256_add_epi32(_mm256_slli_epi32(a, 16), _mm256_mullo_epi32(f, _mm256_sub_epi32(b, a)));
}

// One channel: ((65536 - fy) top + fy bottom + 2^31) >> 32 of the two rows' horizontal steps.
QUIVARA_AVX2 inline __m256i MixChannel(__m256i fx, __m256i fy, __m256i tl, __m256i tr, __m256i bl, __m256i br) {
    const __m256i top = Lerp(fx, tl, tr);
    const __m256i bottom = Lerp(fx, bl, br);
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    const __m256i high = Lerp(fy, _mm256_srli_epi32(top, 16), _mm256_srli_epi32(bottom, 16));
    const __m256i rest = Lerp(fy, _mm256_and_si256(top, low), _mm256_and_si256(bottom, low));
    const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(high, _mm256_srli_epi32(rest, 16)), _mm256_set1_epi32(32768));
    return _mm256_srli_epi32(sum, 16);
}

// Positions are loaded in pairs and deinterleaved within 128-bit halves, so the lanes hold
// samples 0 1 4 5 2 3 6 7: every vector below keeps that order until the store.
constexpr int LaneSample[8] = {0, 1, 4, 5, 2, 3, 6, 7};

struct Lanes {
    __m256i Fx, Fy;
    __m256i Inside;
    // Pixel indices of samples 0-7 in order. The pixels are read with plain loads, not
    // gathers: gathers cost several times more on some processors (AMD's among them).
    alignas(32) std::int32_t Index[8];
};

QUIVARA_AVX2 inline void LoadLanes(Lanes& l, const SamplePosition* at, __m256i stride, __m256i lastX, __m256i lastY) {
    const __m256 a = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)));
    const __m256 b = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 4)));
    const __m256i x = _mm256_castps_si256(_mm256_shuffle_ps(a, b, 0x88));
    const __m256i y = _mm256_castps_si256(_mm256_shuffle_ps(a, b, 0xDD));
    const __m256i fraction = _mm256_set1_epi32(0xFFFF);
    const __m256i x0 = _mm256_srai_epi32(x, 16);  // floor: positions may be negative
    const __m256i y0 = _mm256_srai_epi32(y, 16);
    // Unsigned, so a negative x0 is far past the last column: 0 <= x0 <= Width - 2.
    l.Inside = _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_min_epu32(x0, lastX), x0),
                                _mm256_cmpeq_epi32(_mm256_min_epu32(y0, lastY), y0));
    // Lanes outside read pixel 0, which exists, and are redone one by one.
    const __m256i index = _mm256_and_si256(_mm256_add_epi32(_mm256_mullo_epi32(y0, stride), x0), l.Inside);
    _mm256_store_si256(reinterpret_cast<__m256i*>(l.Index), _mm256_permute4x64_epi64(index, 0xD8));
    l.Fx = _mm256_and_si256(x, fraction);
    l.Fy = _mm256_and_si256(y, fraction);
}

// Redoes the lanes the vectors could not do.
template <class Pixel>
void PatchLanes(const ImageBuffer& image, const SamplePosition* at, Pixel* out, int fastMask) {
    for (int k = 0; k < 8; ++k) {
        if ((fastMask & (1 << k)) == 0) {
            const int i = LaneSample[k];
            out[i] = SampleBilinear<Pixel>(image, at[i].X, at[i].Y);
        }
    }
}

// Which fractions eight samples have: when every one has none on an axis, the other
// column (or row) weighs 0 and the exact sum is 2^16 times one step of the other axis,
// ((65536 - f) a + f b + 2^15) >> 16 (below 2^32 at 16 bits too).
enum class Axes { Both, Vertical, Horizontal };

QUIVARA_AVX2 inline Axes AxesOf(const Lanes& l) {
    if (_mm256_testz_si256(l.Fx, l.Fx)) return Axes::Vertical;
    if (_mm256_testz_si256(l.Fy, l.Fy)) return Axes::Horizontal;
    return Axes::Both;
}

template <Axes A>
QUIVARA_AVX2 inline __m256i Mix(const Lanes& l, __m256i tl, __m256i tr, __m256i bl, __m256i br) {
    const __m256i half = _mm256_set1_epi32(32768);
    if constexpr (A == Axes::Vertical) {
        return _mm256_srli_epi32(_mm256_add_epi32(Lerp(l.Fy, tl, bl), half), 16);
    } else if constexpr (A == Axes::Horizontal) {
        return _mm256_srli_epi32(_mm256_add_epi32(Lerp(l.Fx, tl, tr), half), 16);
    } else {
        return MixChannel(l.Fx, l.Fy, tl, tr, bl, br);
    }
}

// One 8-bit channel of the four pixels, mixed, back in its place in the pixel word.
template <int Shift, Axes A>
QUIVARA_AVX2 inline __m256i Channel8(const Lanes& l, __m256i tl, __m256i tr, __m256i bl, __m256i br) {
    const __m256i byte = _mm256_set1_epi32(0xFF);
    const __m256i t0 = _mm256_and_si256(_mm256_srli_epi32(tl, Shift), byte);
    const __m256i t1 = _mm256_and_si256(_mm256_srli_epi32(tr, Shift), byte);
    const __m256i b0 = _mm256_and_si256(_mm256_srli_epi32(bl, Shift), byte);
    const __m256i b1 = _mm256_and_si256(_mm256_srli_epi32(br, Shift), byte);
    return _mm256_slli_epi32(Mix<A>(l, t0, t1, b0, b1), Shift);
}

template <Axes A>
QUIVARA_AVX2 inline __m256i Pixels8(const Lanes& l, __m256i tl, __m256i tr, __m256i bl, __m256i br, __m256i opaque) {
    return _mm256_or_si256(_mm256_or_si256(Channel8<0, A>(l, tl, tr, bl, br), Channel8<8, A>(l, tl, tr, bl, br)),
                           _mm256_or_si256(Channel8<16, A>(l, tl, tr, bl, br), opaque));
}

// An 8-bit pixel and its right-hand neighbour, one 64-bit word each, for samples a, b (the
// low half) and c, d (the high half).
QUIVARA_AVX2 inline __m256 Pairs8(const std::uint8_t* row, const std::int32_t* index, int a, int b, int c, int d) {
    const auto at = [&](int k) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + std::ptrdiff_t{index[k]} * 4));
    };
    const __m128i low = _mm_unpacklo_epi64(at(a), at(b));
    const __m128i high = _mm_unpacklo_epi64(at(c), at(d));
    return _mm256_castsi256_ps(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1));
}

// A 16-bit pixel and its right-hand neighbour (16 bytes) for sample a, and for sample b in
// the high half.
QUIVARA_AVX2 inline __m256i Pairs16(const std::uint8_t* row, const std::int32_t* index, int a, int b) {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(row + std::ptrdiff_t{index[b]} * 8),
                               reinterpret_cast<const __m128i*>(row + std::ptrdiff_t{index[a]} * 8));
}

// A 16-bit pixel as two 32-bit halves, red-green and blue-alpha, in the lanes' order.
struct Corners16 {
    __m256i LeftRedGreen, LeftBlueAlpha, RightRedGreen, RightBlueAlpha;
};

// The pairs of samples 0 2, 1 3, 4 6 and 5 7 (lanes 0 and 4, 1 and 5, ...), transposed.
QUIVARA_AVX2 inline Corners16 Transpose16(__m256i p0, __m256i p1, __m256i p4, __m256i p5) {
    const __m256i a = _mm256_unpacklo_epi32(p0, p1), b = _mm256_unpackhi_epi32(p0, p1);
    const __m256i c = _mm256_unpacklo_epi32(p4, p5), d = _mm256_unpackhi_epi32(p4, p5);
    return Corners16{_mm256_unpacklo_epi64(a, c), _mm256_unpackhi_epi64(a, c), _mm256_unpacklo_epi64(b, d),
                     _mm256_unpackhi_epi64(b, d)};
}

QUIVARA_AVX2 inline __m256i LowHalf(__m256i v) { return _mm256_and_si256(v, _mm256_set1_epi32(0xFFFF)); }
QUIVARA_AVX2 inline __m256i HighHalf(__m256i v) { return _mm256_srli_epi32(v, 16); }

QUIVARA_AVX2 void SampleRowAvx2(const ImageBuffer& image, const SamplePosition* at, std::int32_t count, Pixel8* out) {
    const auto* top = static_cast<const std::uint8_t*>(image.PixelData);
    const auto* bottom = top + image.RowBytes;
    const __m256i stride = _mm256_set1_epi32(image.RowBytes / 4);
    const __m256i lastX = _mm256_set1_epi32(image.Width - 2), lastY = _mm256_set1_epi32(image.Height - 2);
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    Lanes l;
    std::int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        LoadLanes(l, at + i, stride, lastX, lastY);
        const __m256 t0 = Pairs8(top, l.Index, 0, 1, 2, 3), t1 = Pairs8(top, l.Index, 4, 5, 6, 7);
        const __m256 b0 = Pairs8(bottom, l.Index, 0, 1, 2, 3), b1 = Pairs8(bottom, l.Index, 4, 5, 6, 7);
        const __m256i tl = _mm256_castps_si256(_mm256_shuffle_ps(t0, t1, 0x88));
        const __m256i tr = _mm256_castps_si256(_mm256_shuffle_ps(t0, t1, 0xDD));
        const __m256i bl = _mm256_castps_si256(_mm256_shuffle_ps(b0, b1, 0x88));
        const __m256i br = _mm256_castps_si256(_mm256_shuffle_ps(b0, b1, 0xDD));
        const __m256i all = _mm256_and_si256(_mm256_and_si256(tl, tr), _mm256_and_si256(bl, br));
        const __m256i fast = _mm256_and_si256(l.Inside, _mm256_cmpeq_epi32(_mm256_and_si256(all, opaque), opaque));
        const Axes axes = AxesOf(l);
        const __m256i pixels = axes == Axes::Vertical     ? Pixels8<Axes::Vertical>(l, tl, tr, bl, br, opaque)
                               : axes == Axes::Horizontal ? Pixels8<Axes::Horizontal>(l, tl, tr, bl, br, opaque)
                                                          : Pixels8<Axes::Both>(l, tl, tr, bl, br, opaque);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permute4x64_epi64(pixels, 0xD8));
        if (const int mask = _mm256_movemask_ps(_mm256_castsi256_ps(fast)); mask != 0xFF) PatchLanes(image, at + i, out + i, mask);
    }
    SampleRowScalar(image, at + i, count - i, out + i);
}

struct Colour16 {
    __m256i Red, Green, Blue;
};

template <Axes A>
QUIVARA_AVX2 inline Colour16 Mix16(const Lanes& l, const Corners16& t, const Corners16& b) {
    return Colour16{Mix<A>(l, LowHalf(t.LeftRedGreen), LowHalf(t.RightRedGreen), LowHalf(b.LeftRedGreen),
                           LowHalf(b.RightRedGreen)),
                    Mix<A>(l, HighHalf(t.LeftRedGreen), HighHalf(t.RightRedGreen), HighHalf(b.LeftRedGreen),
                           HighHalf(b.RightRedGreen)),
                    Mix<A>(l, LowHalf(t.LeftBlueAlpha), LowHalf(t.RightBlueAlpha), LowHalf(b.LeftBlueAlpha),
                           LowHalf(b.RightBlueAlpha))};
}

QUIVARA_AVX2 void SampleRowAvx2(const ImageBuffer& image, const SamplePosition* at, std::int32_t count, Pixel16* out) {
    const auto* top = static_cast<const std::uint8_t*>(image.PixelData);
    const auto* bottom = top + image.RowBytes;
    const __m256i stride = _mm256_set1_epi32(image.RowBytes / 8);
    const __m256i lastX = _mm256_set1_epi32(image.Width - 2), lastY = _mm256_set1_epi32(image.Height - 2);
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFFFF0000u));
    Lanes l;
    std::int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        LoadLanes(l, at + i, stride, lastX, lastY);
        // Lanes 0-3 hold samples 0 1 4 5, lanes 4-7 samples 2 3 6 7.
        const Corners16 t = Transpose16(Pairs16(top, l.Index, 0, 2), Pairs16(top, l.Index, 1, 3),
                                        Pairs16(top, l.Index, 4, 6), Pairs16(top, l.Index, 5, 7));
        const Corners16 b = Transpose16(Pairs16(bottom, l.Index, 0, 2), Pairs16(bottom, l.Index, 1, 3),
                                        Pairs16(bottom, l.Index, 4, 6), Pairs16(bottom, l.Index, 5, 7));
        const __m256i all = _mm256_and_si256(_mm256_and_si256(t.LeftBlueAlpha, t.RightBlueAlpha),
                                             _mm256_and_si256(b.LeftBlueAlpha, b.RightBlueAlpha));
        const __m256i fast = _mm256_and_si256(l.Inside, _mm256_cmpeq_epi32(_mm256_and_si256(all, opaque), opaque));
        const Axes axes = AxesOf(l);
        const Colour16 c = axes == Axes::Vertical     ? Mix16<Axes::Vertical>(l, t, b)
                           : axes == Axes::Horizontal ? Mix16<Axes::Horizontal>(l, t, b)
                                                      : Mix16<Axes::Both>(l, t, b);
        const __m256i redGreen = _mm256_or_si256(c.Red, _mm256_slli_epi32(c.Green, 16));
        const __m256i blueAlpha = _mm256_or_si256(c.Blue, opaque);
        // Interleaving within halves puts samples 0-3 in the first vector and 4-7 in the second.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_unpacklo_epi32(redGreen, blueAlpha));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 4), _mm256_unpackhi_epi32(redGreen, blueAlpha));
        if (const int mask = _mm256_movemask_ps(_mm256_castsi256_ps(fast)); mask != 0xFF) PatchLanes(image, at + i, out + i, mask);
    }
    SampleRowScalar(image, at + i, count - i, out + i);
}

// ---- One sample at a time, four channels to a vector ---------------------------------------
//
// For a sample that calls for itself: inside the layer and opaque, the same arithmetic as
// SampleBilinear with the four channels of a pixel pair in one vector. The vertical step
// comes first, in integers: V = (65536 - fy) top + fy bottom, below 2^24 at 8 bits and
// below 2^32 at 16 (found modulo 2^32, as for the rows). The horizontal step then takes
// V's of the left and right pixels in doubles, where every value met is a whole number
// below 2^49 and so exact: (65536 V_left + fx (V_right - V_left) + 2^31) / 2^32, truncated,
// is the sample. No rounding happens anywhere, so neither the rounding mode nor fused
// multiply-adds change a bit. Anything else is SampleBilinear's.

#define QUIVARA_AVX2_FMA __attribute__((target("avx2,fma")))

bool HasAvx2Fma() {
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return has;
}

// Unsigned 32-bit lanes as doubles (the conversion itself is signed).
QUIVARA_AVX2_FMA inline __m256d UnsignedToDouble(__m128i v) {
    const __m128i sign = _mm_set1_epi32(static_cast<int>(0x80000000u));
    return _mm256_add_pd(_mm256_cvtepi32_pd(_mm_xor_si128(v, sign)), _mm256_set1_pd(2147483648.0));
}

// The first pixel's four channels, one to a 32-bit lane.
template <class Pixel>
QUIVARA_AVX2_FMA inline __m128i Widen(__m128i v) {
    if constexpr (sizeof(Pixel) == 4) {
        return _mm_cvtepu8_epi32(v);
    } else {
        return _mm_cvtepu16_epi32(v);
    }
}

// Four channel values, each below 2^16 (2^8 at 8 bits), as a pixel.
template <class Pixel>
QUIVARA_AVX2_FMA inline void StoreChannels(__m128i channels, Pixel& out) {
    if constexpr (sizeof(Pixel) == 4) {
        const int packed = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(channels, channels), _mm_setzero_si128()));
        std::memcpy(&out, &packed, sizeof out);
    } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(&out), _mm_packus_epi32(channels, channels));
    }
}

template <class Pixel>
QUIVARA_AVX2_FMA inline bool SampleOneAvx2(const ImageBuffer& image, Fixed x, Fixed y, Pixel& out) {
    const std::int32_t x0 = x >> 16, y0 = y >> 16;
    // Unsigned, so negative coordinates fail too: 0 <= x0 <= Width - 2, 0 <= y0 <= Height - 2.
    if (static_cast<std::uint32_t>(x0) >= static_cast<std::uint32_t>(image.Width - 1) ||
        static_cast<std::uint32_t>(y0) >= static_cast<std::uint32_t>(image.Height - 1)) {
        return false;
    }
    const auto* p = static_cast<const std::uint8_t*>(image.PixelData) + std::ptrdiff_t{y0} * image.RowBytes +
                    std::ptrdiff_t{x0} * std::ptrdiff_t{sizeof(Pixel)};
    __m128i t, b;
    if constexpr (sizeof(Pixel) == 4) {
        t = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + image.RowBytes));
        // Every alpha byte (3 and 7) of both pairs 255.
        if ((_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(t, b), _mm_set1_epi8(-1))) & 0x88) != 0x88) return false;
    } else {
        t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + image.RowBytes));
        if ((_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(t, b), _mm_set1_epi16(-1))) & 0xC0C0) != 0xC0C0) {
            return false;
        }
    }
    const std::uint32_t fx = static_cast<std::uint32_t>(x) & 0xFFFF, fy = static_cast<std::uint32_t>(y) & 0xFFFF;
    if (fx == 0 || fy == 0) {
        // A position on a pixel column (or row) weights the other column (row) by 0, and
        // the sum is 2^16 times a single step: ((65536 - f) a + f b + 2^15) >> 16, which
        // stays below 2^32 even at 16 bits.
        const __m128i a = Widen<Pixel>(t);
        const __m128i other = Widen<Pixel>(fx == 0 ? b : _mm_srli_si128(t, sizeof(Pixel)));
        const __m128i f = _mm_set1_epi32(static_cast<int>(fx == 0 ? fy : fx));
        const __m128i step = _mm_add_epi32(_mm_slli_epi32(a, 16), _mm_mullo_epi32(f, _mm_sub_epi32(other, a)));
        StoreChannels(_mm_srli_epi32(_mm_add_epi32(step, _mm_set1_epi32(32768)), 16), out);
        return true;
    }
    __m256i top, bottom;
    if constexpr (sizeof(Pixel) == 4) {
        top = _mm256_cvtepu8_epi32(t);
        bottom = _mm256_cvtepu8_epi32(b);
    } else {
        top = _mm256_cvtepu16_epi32(t);
        bottom = _mm256_cvtepu16_epi32(b);
    }
    // The left pixel's channels in the low half, the right one's in the high half.
    const __m256i fyLanes = _mm256_set1_epi32(static_cast<int>(fy));
    const __m256i v = _mm256_add_epi32(_mm256_slli_epi32(top, 16), _mm256_mullo_epi32(fyLanes, _mm256_sub_epi32(bottom, top)));
    __m256d left, right;
    if constexpr (sizeof(Pixel) == 4) {
        left = _mm256_cvtepi32_pd(_mm256_castsi256_si128(v));  // below 2^24: signed is the same
        right = _mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1));
    } else {
        left = UnsignedToDouble(_mm256_castsi256_si128(v));
        right = UnsignedToDouble(_mm256_extracti128_si256(v, 1));
    }
    const __m256d fxLanes = _mm256_set1_pd(static_cast<double>(fx));
    const __m256d sum = _mm256_fmadd_pd(fxLanes, _mm256_sub_pd(right, left),
                                        _mm256_fmadd_pd(left, _mm256_set1_pd(65536.0), _mm256_set1_pd(2147483648.0)));
    StoreChannels(_mm256_cvttpd_epi32(_mm256_mul_pd(sum, _mm256_set1_pd(1.0 / 4294967296.0))), out);
    return true;
}

template <class Pixel>
std::int32_t SampleCall(EffectRef, Fixed x, Fixed y, const SampleRecord* rec, Pixel* out) noexcept;

// The sampling operation itself, compiled for AVX2 as a whole: a call per sample leaves no
// room for another call inside it. Whatever the vectors do not take goes on to the plain
// operation, which takes the same arguments in the same order, so the common case saves
// no register and sets up no frame.
template <class Pixel>
QUIVARA_AVX2_FMA std::int32_t SampleCallAvx2(EffectRef ref, Fixed x, Fixed y, const SampleRecord* rec, Pixel* out) noexcept {
    constexpr bool deep = sizeof(Pixel) == 8;
    if (rec != nullptr && out != nullptr) {
        const ImageBuffer* image = rec->Source;
        if (image != nullptr && ((image->Flags & ImageFlag16Bit) != 0) == deep && SampleOneAvx2(*image, x, y, *out)) {
            return 0;
        }
    }
    return SampleCall<Pixel>(ref, x, y, rec, out);
}
template <class Pixel>
void SampleRowSameDepth(const ImageBuffer& image, const SamplePosition* at, std::int32_t count, Pixel* out,
                        RowKernel kernel) {
    if (kernel == RowKernel::Best && HasAvx2() && VectorFits<Pixel>(image)) return SampleRowAvx2(image, at, count, out);
    SampleRowScalar(image, at, count, out);
}
#else
template <class Pixel>
void SampleRowSameDepth(const ImageBuffer& image, const SamplePosition* at, std::int32_t count, Pixel* out, RowKernel) {
    SampleRowScalar(image, at, count, out);
}
#endif

// RoundedQuotient(sum, count) for sums below 2^25 and counts up to 256, as a multiplication:
// it is floor((2 sum + count) / (2 count)), and m = floor(2^40 / d) + 1 makes (n m) >> 40
// exact for n d < 2^40. Scaling a quotient's two sides alike does not change its rounding,
// so for an opaque block this is the alpha-weighted average as well.
class BlockAverage {
public:
    explicit BlockAverage(std::uint32_t count)
        : count_(count), multiplier_((std::uint64_t{1} << 40) / (2 * std::uint64_t{count}) + 1) {}
    std::uint32_t operator()(std::uint32_t sum) const {
        return static_cast<std::uint32_t>(((2 * std::uint64_t{sum} + count_) * multiplier_) >> 40);
    }

private:
    std::uint64_t count_;
    std::uint64_t multiplier_;
};

// ---- Blocks with vectors ------------------------------------------------------------------
//
// An output pixel's block summed four channels to a vector, the opaque ones averaged there
// with the rounding BlockAverage has: for 8-bit sums, floor((2 sum + count) / (2 count)) is
// ((2 sum + count) m) >> 24 with m = floor(2^24 / (2 count)) + 1, exact while
// (2 sum + count) 2 count < 2^24 (any count up to 128), and the product stays below 2^32.
// 16-bit blocks of 2^k samples take (sum + 2^(k-1)) >> k, the same rounding; others have their
// sums averaged one by one. Blocks with alpha below opaque go to `fallback`.

#if defined(__x86_64__) && defined(__GNUC__)
#define QUIVARA_SSE41 __attribute__((target("sse4.1")))

bool HasSse41() {
    static const bool has = __builtin_cpu_supports("sse4.1");
    return has;
}

template <class Pixel>
QUIVARA_SSE41 inline __m128i Channels(const std::uint8_t* p) {
    if constexpr (sizeof(Pixel) == 4) {
        std::uint32_t word;
        std::memcpy(&word, p, sizeof word);
        return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(word)));
    } else {
        return _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
}

// Blocks of BX x BY samples, or of bx x by when those are 0.
template <class Pixel, int BX, int BY, class Fallback>
QUIVARA_SSE41 void AverageBlocks(const std::uint8_t* first, std::ptrdiff_t rowBytes, std::int32_t bx, std::int32_t by,
                                 std::int32_t dw, Pixel* out, Fallback fallback) {
    const std::int32_t nx = BX != 0 ? BX : bx, ny = BY != 0 ? BY : by;
    constexpr std::int32_t Max = sizeof(Pixel) == 4 ? 255 : 65535;
    const std::int32_t count = nx * ny;
    const int shift = std::countr_zero(static_cast<std::uint32_t>(count));
    const bool powerOfTwo = (count & (count - 1)) == 0;
    const __m128i twiceCount = _mm_set1_epi32(count);
    const __m128i multiplier = _mm_set1_epi32(static_cast<int>((std::uint32_t{1} << 24) / (2 * std::uint32_t(count)) + 1));
    const __m128i half = _mm_set1_epi32(count >> 1);
    for (std::int32_t x = 0; x < dw; ++x) {
        const std::uint8_t* block = first + std::ptrdiff_t{x} * nx * std::ptrdiff_t{sizeof(Pixel)};
        __m128i sum = _mm_setzero_si128();
        for (std::int32_t j = 0; j < ny; ++j) {
            for (std::int32_t i = 0; i < nx; ++i) {
                sum = _mm_add_epi32(sum, Channels<Pixel>(block + j * rowBytes + i * std::ptrdiff_t{sizeof(Pixel)}));
            }
        }
        if (_mm_extract_epi32(sum, 3) != Max * count) {  // some alpha below opaque
            out[x] = fallback(x);
            continue;
        }
        if constexpr (sizeof(Pixel) == 4) {
            const __m128i n = _mm_add_epi32(_mm_add_epi32(sum, sum), twiceCount);
            const __m128i mean = _mm_srli_epi32(_mm_mullo_epi32(n, multiplier), 24);
            const int packed = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(mean, mean), _mm_setzero_si128()));
            std::memcpy(out + x, &packed, sizeof packed);
        } else if (powerOfTwo) {
            const __m128i mean = _mm_srli_epi32(_mm_add_epi32(sum, half), shift);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi32(mean, mean));
        } else {
            const BlockAverage average(static_cast<std::uint32_t>(count));
            alignas(16) std::uint32_t sums[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(sums), sum);
            out[x] = Pixel{static_cast<std::uint16_t>(average(sums[0])), static_cast<std::uint16_t>(average(sums[1])),
                           static_cast<std::uint16_t>(average(sums[2])), static_cast<std::uint16_t>(Max)};
        }
    }
}

// One output row of blocks, `first` the top-left sample of its first block; false when the
// processor has no SSE4.1 or the count is past what the vectors average exactly.
template <class Pixel, class Fallback>
bool AverageBlockRow(const std::uint8_t* first, std::int32_t rowBytes, std::int32_t bx, std::int32_t by,
                     std::int32_t dw, Pixel* out, Fallback fallback) {
    if (!HasSse41() || bx * by > 128) return false;
    if (bx == 2 && by == 2) {
        AverageBlocks<Pixel, 2, 2>(first, rowBytes, bx, by, dw, out, fallback);
    } else if (bx == 3 && by == 3) {
        AverageBlocks<Pixel, 3, 3>(first, rowBytes, bx, by, dw, out, fallback);
    } else if (bx == 4 && by == 4) {
        AverageBlocks<Pixel, 4, 4>(first, rowBytes, bx, by, dw, out, fallback);
    } else {
        AverageBlocks<Pixel, 0, 0>(first, rowBytes, bx, by, dw, out, fallback);
    }
    return true;
}
#else
template <class Pixel, class Fallback>
bool AverageBlockRow(const std::uint8_t*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, Pixel*, Fallback) {
    return false;
}
#endif

bool ValidBuffer(const ImageBuffer& b) {
    const std::int64_t pixel = (b.Flags & ImageFlag16Bit) ? 8 : 4;
    return b.Width >= 0 && b.Height >= 0 && (b.Width == 0 || b.Height == 0 || b.PixelData != nullptr) &&
           std::int64_t{b.RowBytes} >= std::int64_t{b.Width} * pixel;
}

bool ValidRect(const Rect& r, const ImageBuffer& b) {
    return r.Left >= 0 && r.Top >= 0 && r.Left <= r.Right && r.Top <= r.Bottom && r.Right <= b.Width &&
           r.Bottom <= b.Height;
}

// Source pixels covering [begin, end) of one axis, with their coverage.
struct Span {
    std::int32_t First = 0;
    std::vector<double> Weights;
};

std::vector<Span> AxisSpans(std::int32_t srcBegin, std::int32_t srcLength, std::int32_t dstLength) {
    std::vector<Span> spans(static_cast<std::size_t>(dstLength));
    const double scale = double(srcLength) / dstLength;
    for (std::int32_t i = 0; i < dstLength; ++i) {
        const double lo = i * scale, hi = (i + 1) * scale;
        Span& s = spans[static_cast<std::size_t>(i)];
        s.First = static_cast<std::int32_t>(std::floor(lo));
        const auto last = std::min(srcLength, static_cast<std::int32_t>(std::ceil(hi)));
        for (std::int32_t k = s.First; k < last; ++k) {
            const double w = std::min(hi, k + 1.0) - std::max(lo, double(k));
            s.Weights.push_back(w > 0 ? w : 0);
        }
        s.First += srcBegin;
    }
    return spans;
}

template <class Src, class Dst>
void CopyRect(const ImageBuffer& src, ImageBuffer& dst, const Rect& s, const Rect& d) {
    const std::int32_t sw = s.Right - s.Left, sh = s.Bottom - s.Top;
    const std::int32_t dw = d.Right - d.Left, dh = d.Bottom - d.Top;
    if (dw == 0 || dh == 0) return;
    if (sw == 0 || sh == 0) {
        for (std::int32_t y = 0; y < dh; ++y) std::fill_n(PixelAt<Dst>(dst, d.Left, d.Top + y), dw, Dst{});
        return;
    }
    const double scale = ChannelMax<Dst> / ChannelMax<Src>;
    if (sw == dw && sh == dh) {
        for (std::int32_t y = 0; y < dh; ++y) {
            const Src* in = PixelAt<Src>(src, s.Left, s.Top + y);
            Dst* out = PixelAt<Dst>(dst, d.Left, d.Top + y);
            if constexpr (std::is_same_v<Src, Dst>) {
                std::memcpy(out, in, sizeof(Dst) * std::size_t(dw));  // exact
            } else {
                for (std::int32_t x = 0; x < dw; ++x) {
                    out[x] = Dst{ToChannel<Dst>(in[x].Red * scale), ToChannel<Dst>(in[x].Green * scale),
                                 ToChannel<Dst>(in[x].Blue * scale), ToChannel<Dst>(in[x].Alpha * scale)};
                }
            }
        }
        return;
    }
    if constexpr (std::is_same_v<Src, Dst>) {
        if (sw % dw == 0 && sh % dh == 0 && std::int64_t{sw / dw} * (sh / dh) <= 256) {
            // A supersampled strip onto its output row, once per output pixel: whole
            // blocks averaged in integers (exact sums; the same rounding as below).
            const std::int32_t bx = sw / dw, by = sh / dh;
            const std::uint64_t count = std::uint64_t(bx) * std::uint64_t(by);
            const BlockAverage average(static_cast<std::uint32_t>(count));
            constexpr std::uint32_t Max = sizeof(Dst) == 4 ? 255 : 65535;
            using C = Channel<Dst>;
            const auto block = [&](std::int32_t x, std::int32_t y) {
                // An opaque block weights every sample alike, so its average is the plain
                // mean of the channels: sums of at most 256 channels fit 32 bits.
                std::uint32_t red = 0, green = 0, blue = 0, alphas = Max;
                for (std::int32_t j = 0; j < by; ++j) {
                    const Src* in = PixelAt<Src>(src, s.Left + x * bx, s.Top + y * by + j);
                    for (std::int32_t i = 0; i < bx; ++i) {
                        red += in[i].Red;
                        green += in[i].Green;
                        blue += in[i].Blue;
                        alphas &= in[i].Alpha;
                    }
                }
                if (alphas == Max) return Dst{C(average(red)), C(average(green)), C(average(blue)), C(Max)};
                std::uint64_t alpha = 0, redSum = 0, greenSum = 0, blueSum = 0;
                for (std::int32_t j = 0; j < by; ++j) {
                    const Src* in = PixelAt<Src>(src, s.Left + x * bx, s.Top + y * by + j);
                    for (std::int32_t i = 0; i < bx; ++i) {
                        const std::uint64_t a = in[i].Alpha;
                        alpha += a;
                        redSum += a * in[i].Red;
                        greenSum += a * in[i].Green;
                        blueSum += a * in[i].Blue;
                    }
                }
                return alpha == 0 ? Dst{}
                                  : Dst{C(RoundedQuotient(redSum, alpha)), C(RoundedQuotient(greenSum, alpha)),
                                        C(RoundedQuotient(blueSum, alpha)), C(RoundedQuotient(alpha, count))};
            };
            for (std::int32_t y = 0; y < dh; ++y) {
                Dst* out = PixelAt<Dst>(dst, d.Left, d.Top + y);
                const auto* first = reinterpret_cast<const std::uint8_t*>(PixelAt<Src>(src, s.Left, s.Top + y * by));
                if (AverageBlockRow(first, src.RowBytes, bx, by, dw, out, [&](std::int32_t x) { return block(x, y); })) {
                    continue;
                }
                for (std::int32_t x = 0; x < dw; ++x) out[x] = block(x, y);
            }
            return;
        }
    }
    // Area averaging: each destination pixel takes the source pixels under it, weighted
    // by how much of each it covers.
    const std::vector<Span> columns = AxisSpans(s.Left, sw, dw);
    const std::vector<Span> rows = AxisSpans(s.Top, sh, dh);
    const double area = (double(sw) / dw) * (double(sh) / dh);
    for (std::int32_t y = 0; y < dh; ++y) {
        const Span& row = rows[std::size_t(y)];
        Dst* out = PixelAt<Dst>(dst, d.Left, d.Top + y);
        for (std::int32_t x = 0; x < dw; ++x) {
            const Span& column = columns[std::size_t(x)];
            Accumulator acc;
            for (std::size_t j = 0; j < row.Weights.size(); ++j) {
                const Src* in = PixelAt<Src>(src, column.First, row.First + std::int32_t(j));
                for (std::size_t i = 0; i < column.Weights.size(); ++i) {
                    acc.Add(in[i], row.Weights[j] * column.Weights[i]);
                }
            }
            out[x] = acc.Result<Dst>(area, scale);
        }
    }
}

}  // namespace

std::size_t HostImage::StorageBytes(std::int32_t width, std::int32_t height, Depth depth) {
    if (width < 0 || height < 0) throw std::invalid_argument("negative image size");
    const std::int64_t rowBytes = std::int64_t{PixelSize(depth)} * (std::int64_t{width} + RowPadPixels);
    if (rowBytes > INT32_MAX) throw std::length_error("image rows too wide for the host records");
    return (std::size_t(rowBytes) * std::size_t(height) + 7) / 8 * 8;
}

void HostImage::Lay(std::int32_t width, std::int32_t height, Depth depth) {
    depth_ = depth;
    words_ = StorageBytes(width, height, depth) / 8;
    buffer_.Flags = depth == Depth::Bits16 ? std::uint32_t{ImageFlag16Bit} : 0u;
    buffer_.PixelData = storage_.get();
    buffer_.RowBytes = PixelSize(depth) * (width + RowPadPixels);
    buffer_.Width = width;
    buffer_.Height = height;
    buffer_.Extent = Rect{0, 0, width, height};
}

HostImage::HostImage(std::int32_t width, std::int32_t height, Depth depth) : depth_(depth) {
    storage_.reset(new std::uint64_t[StorageBytes(width, height, depth) / 8]());  // zeroed: transparent black
    Lay(width, height, depth);
}

HostImage HostImage::Adopt(std::int32_t width, std::int32_t height, Depth depth, void* storage,
                           std::function<void(void*)> release) {
    HostImage image;
    image.storage_ = std::unique_ptr<std::uint64_t[], Release>(static_cast<std::uint64_t*>(storage),
                                                               Release{std::move(release)});
    image.Lay(width, height, depth);
    return image;
}

HostImage HostImage::Clone() const {
    HostImage copy(Width(), Height(), depth_);
    std::copy_n(storage_.get(), words_, copy.storage_.get());
    return copy;
}

void HostImage::Fill(const Pixel16& value) {
    for (std::int32_t y = 0; y < Height(); ++y) {
        if (depth_ == Depth::Bits16) {
            std::fill_n(Row<Pixel16>(y), Width(), value);
        } else {
            std::fill_n(Row<Pixel8>(y), Width(), To8(value));
        }
    }
}

// The layer is read at its own depth, which need not be the output's: a host may render a
// 16-bit output from an 8-bit layer.
Pixel8 SampleBilinear8(const ImageBuffer& image, Fixed x, Fixed y) {
    if ((image.Flags & ImageFlag16Bit) == 0) return SampleBilinear<Pixel8>(image, x, y);
    return To8(SampleBilinear<Pixel16>(image, x, y));
}

Pixel16 SampleBilinear16(const ImageBuffer& image, Fixed x, Fixed y) {
    if ((image.Flags & ImageFlag16Bit) != 0) return SampleBilinear<Pixel16>(image, x, y);
    return To16(SampleBilinear<Pixel8>(image, x, y));
}

namespace {

template <class Pixel>
QUIVARA_NOIPA std::int32_t SampleCall(EffectRef, Fixed x, Fixed y, const SampleRecord* rec, Pixel* out) noexcept {
    if (rec == nullptr || rec->Source == nullptr || out == nullptr) return SampleRefused;
    if constexpr (sizeof(Pixel) == 8) {
        *out = SampleBilinear16(*rec->Source, x, y);
    } else {
        *out = SampleBilinear8(*rec->Source, x, y);
    }
    return 0;
}

}  // namespace

SamplePixel8Fn PlainSampler8() {
#if defined(__x86_64__) && defined(__GNUC__)
    if (HasAvx2Fma()) return &SampleCallAvx2<Pixel8>;
#endif
    return &SampleCall<Pixel8>;
}

SamplePixel16Fn PlainSampler16() {
#if defined(__x86_64__) && defined(__GNUC__)
    if (HasAvx2Fma()) return &SampleCallAvx2<Pixel16>;
#endif
    return &SampleCall<Pixel16>;
}

void SampleBilinearRow8(const ImageBuffer& image, const SamplePosition* at, std::int32_t count, Pixel8* out,
                        RowKernel kernel) {
    if ((image.Flags & ImageFlag16Bit) == 0) return SampleRowSameDepth(image, at, count, out, kernel);
    for (std::int32_t i = 0; i < count; ++i) out[i] = SampleBilinear8(image, at[i].X, at[i].Y);
}

void SampleBilinearRow16(const ImageBuffer& image, const SamplePosition* at, std::int32_t count, Pixel16* out,
                         RowKernel kernel) {
    if ((image.Flags & ImageFlag16Bit) != 0) return SampleRowSameDepth(image, at, count, out, kernel);
    for (std::int32_t i = 0; i < count; ++i) out[i] = SampleBilinear16(image, at[i].X, at[i].Y);
}

std::int32_t CheckCopy(const ImageBuffer& src, const ImageBuffer& dst, const Rect* srcRect, const Rect* dstRect,
                       Rect& s, Rect& d) {
    constexpr std::int32_t BadRectangle = -1;
    if (!ValidBuffer(src) || !ValidBuffer(dst)) return BadRectangle;
    s = srcRect ? *srcRect : Rect{0, 0, src.Width, src.Height};
    d = dstRect ? *dstRect : Rect{0, 0, dst.Width, dst.Height};
    return ValidRect(s, src) && ValidRect(d, dst) ? 0 : BadRectangle;
}

std::int32_t CopyScaled(const ImageBuffer& src, ImageBuffer& dst, const Rect* srcRect, const Rect* dstRect) {
    Rect s, d;
    if (const std::int32_t rc = CheckCopy(src, dst, srcRect, dstRect, s, d); rc != 0) return rc;
    const bool src16 = (src.Flags & ImageFlag16Bit) != 0;
    const bool dst16 = (dst.Flags & ImageFlag16Bit) != 0;
    if (src16) {
        dst16 ? CopyRect<Pixel16, Pixel16>(src, dst, s, d) : CopyRect<Pixel16, Pixel8>(src, dst, s, d);
    } else {
        dst16 ? CopyRect<Pixel8, Pixel16>(src, dst, s, d) : CopyRect<Pixel8, Pixel8>(src, dst, s, d);
    }
    return 0;
}

std::uint64_t PixelChecksum(const HostImage& image) {
    constexpr std::uint64_t Prime = 0x100000001b3;
    std::uint64_t hash = 0xcbf29ce484222325;
    const auto add = [&](std::uint8_t byte) { hash = (hash ^ byte) * Prime; };
    for (std::int32_t y = 0; y < image.Height(); ++y) {
        if (image.GetDepth() == Depth::Bits8) {
            const Pixel8* row = image.Row<Pixel8>(y);
            for (std::int32_t x = 0; x < image.Width(); ++x) {
                for (std::uint8_t c : {row[x].Red, row[x].Green, row[x].Blue, row[x].Alpha}) add(c);
            }
        } else {
            const Pixel16* row = image.Row<Pixel16>(y);
            for (std::int32_t x = 0; x < image.Width(); ++x) {
                for (std::uint16_t c : {row[x].Red, row[x].Green, row[x].Blue, row[x].Alpha}) {
                    add(static_cast<std::uint8_t>(c & 0xFF));
                    add(static_cast<std::uint8_t>(c >> 8));
                }
            }
        }
    }
    return hash;
}

}  // namespace Quivara::Standin

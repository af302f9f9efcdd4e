// Many samples at once, for a host that notes the positions the effect asks for and
// fetches them in batches (SampleBatches): eight to a vector where the processor has AVX2,
// each exactly the scalar sample (Pixels.h).
#include "Pixels.h"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace Quivara::Standin {
namespace {

using namespace Pixels;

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

}  // namespace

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

}  // namespace Quivara::Standin

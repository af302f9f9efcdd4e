// The host's sampling operation as the effect calls it, once per sample: the scalar
// bilinear sample (Pixels.h), and where the processor has AVX2, the common case (inside
// the layer, opaque) with the four channels of a pixel pair in one vector.
#include "Pixels.h"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace Quivara::Standin {
namespace {

using namespace Pixels;

constexpr std::int32_t SampleRefused = -1;  // the host's generic failure code

// Out of line with its arguments left as they are, so that reaching it moves no register
// (clang has no such attribute; it keeps the arguments of a function whose address is
// taken, and otherwise only costs a move or two).
#if defined(__clang__)
#define QUIVARA_NOIPA [[gnu::noinline]]
#else
#define QUIVARA_NOIPA [[gnu::noipa]]
#endif

#if defined(__x86_64__) && defined(__GNUC__)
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
#endif

}  // namespace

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

}  // namespace Quivara::Standin

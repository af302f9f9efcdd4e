// The host's scaled copy (CopyImage): area averaging weighted by alpha, and the strip
// reduction's blocks averaged four channels to a vector where the processor has SSE4.1.
#include "Pixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace Quivara::Standin {
namespace {

using namespace Pixels;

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

}  // namespace Quivara::Standin

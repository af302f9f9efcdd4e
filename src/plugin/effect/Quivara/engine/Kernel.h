// What the two renderers share per sample: the depth traits, the table index, and the
// displacement of one sample with its pin factors.
#pragma once

#include "Arithmetic.h"
#include "HostApi.h"
#include "Request.h"
#include "StripBuffer.h"
#include "WarpSetup.h"
#include "WaveTable.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Quivara {

struct Depth8 {
    using Pixel = Pixel8;
    using SampleFn = SamplePixel8Fn;
    static constexpr std::int32_t CallbackId = CallbackSample8;
    static constexpr std::uint32_t StripFlags = 0;
    static SampleFn Sampler(const HostPort& port) { return port.SamplePixel8; }
};

struct Depth16 {
    using Pixel = Pixel16;
    using SampleFn = SamplePixel16Fn;
    static constexpr std::int32_t CallbackId = CallbackSample16;
    static constexpr std::uint32_t StripFlags = StripAsk16Bit;
    static SampleFn Sampler(const HostPort& port) { return port.SamplePixel16; }
};

// The table index truncates toward zero, not downward (sums in (-1, 1) all give 0, -1.2
// gives 255), and a sum that does not fit gives 0: the low 8 bits of INT32_MIN.
inline unsigned TableIndex(Fixed phase, double startPhase) {
    return static_cast<std::uint32_t>(TruncateToInt32(phase / 65536.0 + startPhase)) & 0xFFu;
}

// The unpinned displacement for each table entry: T(displace * w / 65536), once per render
// instead of once per sample. Each entry's x and y sit side by side, as a position does.
struct Displacement {
    Fixed X;
    Fixed Y;
};

struct DisplacementTable {
    Displacement Entry[WaveTableSize];

    DisplacementTable(const WarpSetup& w, const WaveTable& table) {
        for (int i = 0; i < WaveTableSize; ++i) {
            Entry[i].X = TruncateToInt32((double(w.DisplaceX) * table.Entry[i]) / 65536.0);
            Entry[i].Y = TruncateToInt32((double(w.DisplaceY) * table.Entry[i]) / 65536.0);
        }
    }
};

// Weakens a displacement by the column factor, then by the row factor, truncating after
// each. A full-strength factor leaves the value exactly as it is, so it is skipped.
inline Fixed Weaken(Fixed d, Fixed columnFactor, Fixed rowFactor) {
    if (columnFactor != FullStrength) d = TruncateToInt32((double(d) * columnFactor) / 65536.0);
    if (rowFactor != FullStrength) d = TruncateToInt32((double(d) * rowFactor) / 65536.0);
    return d;
}

// One row of samples, with everything that does not change along the row hoisted.
struct RowJob {
    const WarpSetup* Warp;
    const DisplacementTable* Displace;
    EffectRef Effect;
    const SampleRecord* Sampling;
    std::int32_t GridRow;  // for the pin factors
    std::int32_t Columns;
    Fixed RowPhase;
    Fixed Y;        // the row's position, offset included
    Fixed XOffset;  // added to every column's position
    Fixed XStep;    // between neighbouring columns
    Fixed RowFactor;
};

enum class RowPins { None, RowOnly, RowAndColumn };

// Columns whose positions are worked out before any of them is sampled: a chunk's worth
// lives on the stack (1 KB), and the loop that calls the sampler then has little to keep.
inline constexpr std::int32_t ChunkColumns = 128;

// idx[k] = TableIndex(phase + (k + 1) * step, startPhase) for k < n, the phase wrapping as
// it does column by column. Two doubles at a time where the processor has SSE2 (every x86-64
// one): the same conversion, product, sum and truncation, lane by lane, with the same
// answer for sums that do not fit (the instruction's own INT32_MIN, low 8 bits 0). The
// division by 65536 is the product with 2^-16: exact for both, so the same double.
inline void TableIndices(Fixed phase, Fixed step, double startPhase, std::int32_t n, std::int32_t* idx) {
    std::int32_t k = 0;
#if defined(__SSE2__)
    const Fixed s2 = WrapAdd(step, step);
    __m128i phases = _mm_setr_epi32(WrapAdd(phase, step), WrapAdd(phase, s2), WrapAdd(WrapAdd(phase, s2), step),
                                    WrapAdd(phase, WrapAdd(s2, s2)));
    const __m128i step4 = _mm_set1_epi32(WrapAdd(s2, s2));
    const __m128d scale = _mm_set1_pd(1.0 / 65536.0);
    const __m128d start = _mm_set1_pd(startPhase);
    const __m128i low8 = _mm_set1_epi32(0xFF);
    for (; k + 4 <= n; k += 4) {
        const __m128d a = _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(phases), scale), start);
        const __m128d b = _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(phases, 0xEE)), scale), start);
        const __m128i i = _mm_unpacklo_epi64(_mm_cvttpd_epi32(a), _mm_cvttpd_epi32(b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(idx + k), _mm_and_si128(i, low8));
        phases = _mm_add_epi32(phases, step4);
    }
    phase = WrapAdd(phase, static_cast<Fixed>(static_cast<std::uint32_t>(step) * static_cast<std::uint32_t>(k)));
#endif
    for (; k < n; ++k) {
        phase = WrapAdd(phase, step);
        idx[k] = static_cast<std::int32_t>(TableIndex(phase, startPhase));
    }
}

// at[k] = d[idx[k]] + (x + k * xStep, y) for k < n, each coordinate wrapping on its own.
inline void UnpinnedPositions(const DisplacementTable& d, const std::int32_t* idx, std::int32_t n, Fixed x,
                              Fixed xStep, Fixed y, Displacement* at) {
    std::int32_t k = 0;
#if defined(__SSE2__)
    // Two positions to a vector: 32-bit lanes add (x, y) pairs modulo 2^32, as WrapAdd does.
    const Fixed x1 = WrapAdd(x, xStep), x2 = WrapAdd(x1, xStep), x3 = WrapAdd(x2, xStep);
    __m128i base01 = _mm_setr_epi32(x, y, x1, y);
    __m128i base23 = _mm_setr_epi32(x2, y, x3, y);
    const Fixed s4 = WrapAdd(WrapAdd(xStep, xStep), WrapAdd(xStep, xStep));
    const __m128i step4 = _mm_setr_epi32(s4, 0, s4, 0);
    const auto entry = [&](std::int32_t i) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d.Entry + i)); };
    for (; k + 4 <= n; k += 4) {
        const __m128i e01 = _mm_unpacklo_epi64(entry(idx[k]), entry(idx[k + 1]));
        const __m128i e23 = _mm_unpacklo_epi64(entry(idx[k + 2]), entry(idx[k + 3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + k), _mm_add_epi32(e01, base01));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + k + 2), _mm_add_epi32(e23, base23));
        base01 = _mm_add_epi32(base01, step4);
        base23 = _mm_add_epi32(base23, step4);
    }
    x = WrapAdd(x, static_cast<Fixed>(static_cast<std::uint32_t>(xStep) * static_cast<std::uint32_t>(k)));
#endif
    for (; k < n; ++k) {
        at[k] = Displacement{WrapAdd(x, d.Entry[idx[k]].X), WrapAdd(y, d.Entry[idx[k]].Y)};
        x = WrapAdd(x, xStep);
    }
}

template <class Depth, RowPins Pins>
[[gnu::noinline]] void SampleRowWith(RowJob job, typename Depth::SampleFn sample, typename Depth::Pixel* out) {
    // The job comes by value and what it points to is read into locals once: the sampler is
    // called through a pointer, and whatever it could reach would be read again after every
    // sample. Kept out of line, the loop is compiled the same whatever calls it.
    const WarpSetup& w = *job.Warp;
    const DisplacementTable& d = *job.Displace;
    const Fixed columnStep = w.ColumnStep;
    const double startPhase = w.StartPhase;
    const EffectRef effect = job.Effect;
    const SampleRecord* const sampling = job.Sampling;
    const std::int32_t columns = job.Columns;
    const Fixed y = job.Y;
    const Fixed xStep = job.XStep;
    const Fixed rowFactor = job.RowFactor;
    Fixed phase = job.RowPhase;
    if constexpr (Pins == RowPins::None) {
        // The positions of a chunk, then its samples, in column order as always. The x
        // offset joins the column's position first: the sum wraps the same either way.
        std::int32_t idx[ChunkColumns];
        Displacement at[ChunkColumns];
        Fixed x = job.XOffset;
        for (std::int32_t c0 = 0; c0 < columns; c0 += ChunkColumns) {
            const std::int32_t n = columns - c0 < ChunkColumns ? columns - c0 : ChunkColumns;
            TableIndices(phase, columnStep, startPhase, n, idx);
            UnpinnedPositions(d, idx, n, x, xStep, y, at);
            const auto advance = static_cast<std::uint32_t>(n);
            phase = WrapAdd(phase, static_cast<Fixed>(static_cast<std::uint32_t>(columnStep) * advance));
            x = WrapAdd(x, static_cast<Fixed>(static_cast<std::uint32_t>(xStep) * advance));
            // Four calls to a turn of the loop: its own branch costs a fifth of a call.
            typename Depth::Pixel* o = out + c0;
            const Displacement* p = at;
            std::int32_t k = 0;
            for (; k + 4 <= n; k += 4, p += 4, o += 4) {
                sample(effect, p[0].X, p[0].Y, sampling, o);
                sample(effect, p[1].X, p[1].Y, sampling, o + 1);
                sample(effect, p[2].X, p[2].Y, sampling, o + 2);
                sample(effect, p[3].X, p[3].Y, sampling, o + 3);
            }
            for (; k < n; ++k, ++p, ++o) sample(effect, p->X, p->Y, sampling, o);
        }
    } else {
        const Fixed xOffset = job.XOffset;
        const std::int32_t gridRow = job.GridRow;
        Fixed x = 0;
        for (std::int32_t c = 0; c < columns; ++c) {
            phase = WrapAdd(phase, columnStep);  // column c sees c + 1 steps
            const unsigned index = TableIndex(phase, startPhase);
            const Fixed columnFactor = Pins == RowPins::RowAndColumn ? ColumnPinFactor(w, c, gridRow) : FullStrength;
            const Fixed dx = Weaken(d.Entry[index].X, columnFactor, rowFactor);
            const Fixed dy = Weaken(d.Entry[index].Y, columnFactor, rowFactor);
            sample(effect, WrapAdd(WrapAdd(x, dx), xOffset), WrapAdd(y, dy), sampling, out + c);
            x = WrapAdd(x, xStep);
        }
    }
}

// Samples one row into `out`. The pin tests are made once per row, not per sample: most
// rows of most renders are not pinned at all.
template <class Depth>
inline void SampleRow(const RowJob& job, typename Depth::SampleFn sample, typename Depth::Pixel* out) {
    const WarpSetup& w = *job.Warp;
    if (w.PinCenter || w.PinLeft || w.PinRight) {
        SampleRowWith<Depth, RowPins::RowAndColumn>(job, sample, out);
    } else if (job.RowFactor != FullStrength) {
        SampleRowWith<Depth, RowPins::RowOnly>(job, sample, out);
    } else {
        SampleRowWith<Depth, RowPins::None>(job, sample, out);
    }
}

// Pixels per row of a buffer, rounded down: rows start at whole pixels even when the
// host's row bytes are not a multiple of the pixel size.
inline std::int64_t PixelsPerRow(std::int32_t rowBytes, std::int64_t pixelSize) {
    const std::int64_t b = rowBytes;
    return b >= 0 ? b / pixelSize : -((-b + pixelSize - 1) / pixelSize);
}

}  // namespace Quivara

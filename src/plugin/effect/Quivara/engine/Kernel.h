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
// instead of once per sample.
struct DisplacementTable {
    Fixed X[WaveTableSize];
    Fixed Y[WaveTableSize];

    DisplacementTable(const WarpSetup& w, const WaveTable& table) {
        for (int i = 0; i < WaveTableSize; ++i) {
            X[i] = TruncateToInt32((double(w.DisplaceX) * table.Entry[i]) / 65536.0);
            Y[i] = TruncateToInt32((double(w.DisplaceY) * table.Entry[i]) / 65536.0);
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
    const std::int32_t gridRow = job.GridRow;
    const Fixed y = job.Y;
    const Fixed xOffset = job.XOffset;
    const Fixed xStep = job.XStep;
    const Fixed rowFactor = job.RowFactor;
    Fixed phase = job.RowPhase;
    Fixed x = 0;
    for (std::int32_t c = 0; c < columns; ++c) {
        phase = WrapAdd(phase, columnStep);  // column c sees c + 1 steps
        const unsigned index = TableIndex(phase, startPhase);
        Fixed dx = d.X[index];
        Fixed dy = d.Y[index];
        if constexpr (Pins == RowPins::RowAndColumn) {
            const Fixed columnFactor = ColumnPinFactor(w, c, gridRow);
            dx = Weaken(dx, columnFactor, rowFactor);
            dy = Weaken(dy, columnFactor, rowFactor);
        } else if constexpr (Pins == RowPins::RowOnly) {
            dx = Weaken(dx, FullStrength, rowFactor);
            dy = Weaken(dy, FullStrength, rowFactor);
        }
        sample(effect, WrapAdd(WrapAdd(x, dx), xOffset), WrapAdd(y, dy), sampling, out + c);
        x = WrapAdd(x, xStep);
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

// The per-render quantities of the warp, and the prelude every render path runs.
#pragma once

#include "Arithmetic.h"
#include "HostApi.h"
#include "Request.h"
#include "WaveTable.h"

#include <cstdint>
#include <limits>

namespace Quivara {

// Phase is counted in table steps (256 make a period); positions and displacements are
// Fixed pixels of the input layer.
struct WarpSetup {
    double PhasePerPixel;  // 128 / Wave Width: a period spans twice the width
    double DirCos, DirSin;  // direction of travel, in grid coordinates (y down)
    Fixed ScaledSin, ScaledCos;  // the direction scaled by the downsampling, as Fixed fractions
    Fixed DisplaceX, DisplaceY;  // displacement for a wave value of 1.0, unpinned
    Fixed RowStep;  // table steps per grid row
    Fixed ColumnStepBase;  // table steps per grid column, before the pixel aspect
    Fixed ColumnStep;  // table steps per grid column, pixel aspect applied
    double PhaseAngle;  // degrees, as ReadPhase gives them: one degree is one table step
    double TimeTerm, StartPhase;  // table steps

    // Pin geometry, on the grid being rendered (the fine grid when supersampling).
    std::int32_t GridWidth, GridHeight;
    std::int32_t HalfWidth, HalfHeight;
    std::int32_t PinWidth, PinHeight;  // lengths of the edge ramps
    // Squared radius of the centre pin, which follows the width alone. 64-bit: on very
    // large fine grids the squares pass 32 bits.
    std::int64_t CenterRadiusSq;
    bool PinLeft, PinRight, PinTop, PinBottom, PinCenter;
};

// One axis of a grid `samples` times finer than the output. Callers refuse sizes past
// INT32_MAX; a negative size (an empty grid, which no host should ask for) saturates
// instead of overflowing, and stays empty.
constexpr std::int32_t FineGridSize(std::int32_t outputSize, std::int32_t samples) noexcept {
    const std::int64_t v = std::int64_t{outputSize} * samples;
    return v < std::numeric_limits<std::int32_t>::min() ? std::numeric_limits<std::int32_t>::min()
                                                        : static_cast<std::int32_t>(v);
}

// Derives the WarpSetup for a grid `samples` times finer than the output in each
// direction (1 for the direct renderer), reads the Phase through the port and builds the
// wave table. Returns ReadPhase's result, the pending error; the table is built whatever
// it is.
std::int32_t PrepareWarp(const RenderRequest& request, const HostPort& port, std::int32_t outputWidth,
                         std::int32_t outputHeight, std::int32_t samples, WarpSetup& w, WaveTable& table);

inline constexpr Fixed FullStrength = 65536;  // a PinFactor that does not weaken

// Weight of the displacement on grid row y (the first applicable rule wins).
inline Fixed RowPinFactor(const WarpSetup& w, std::int32_t y) {
    if (w.PinTop && y < w.PinHeight) return TruncateToInt32((double(y) / w.PinHeight) * 65536.0);
    // The bottom ramp starts one row before the top ramp's mirror image, at full strength.
    if (w.PinBottom && w.PinHeight >= 1 && y >= w.GridHeight - w.PinHeight - 1) {
        return TruncateToInt32((double(w.GridHeight - y - 1) / w.PinHeight) * 65536.0);
    }
    return FullStrength;
}

// Weight of the displacement at grid column x of row y.
inline Fixed ColumnPinFactor(const WarpSetup& w, std::int32_t x, std::int32_t y) {
    if (w.PinCenter) {
        // Grows with the squared distance: 0 at the centre, full at W / 4.
        const std::int64_t dx = std::int64_t{x} - w.HalfWidth;
        const std::int64_t dy = std::int64_t{y} - w.HalfHeight;
        const std::int64_t d2 = dx * dx + dy * dy;
        if (d2 < w.CenterRadiusSq) {
            return TruncateToInt32((double(d2) / double(w.CenterRadiusSq)) * 65536.0);
        }
        return FullStrength;
    }
    if (w.PinLeft && x < w.PinWidth) return TruncateToInt32((double(x) / w.PinWidth) * 65536.0);
    if (w.PinRight && w.PinWidth >= 1 && x >= w.GridWidth - w.PinWidth - 1) {
        return TruncateToInt32((double(w.GridWidth - x - 1) / w.PinWidth) * 65536.0);
    }
    return FullStrength;
}

}  // namespace Quivara

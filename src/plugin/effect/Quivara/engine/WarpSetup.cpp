#include "WarpSetup.h"

namespace Quivara {
namespace {

constexpr double DegreesToRadians = 0.017453292519943295;
constexpr Fixed NinetyDegrees = 90 * 65536;

}  // namespace

std::int32_t PrepareWarp(const RenderRequest& request, const HostPort& port, std::int32_t outputWidth,
                         std::int32_t outputHeight, std::int32_t samples, WarpSetup& w, WaveTable& table) {
    // Each quantity is one double operation at a time, in the order written: the results
    // are pinned bit for bit, so no step may be merged, reordered or re-associated.
    const Fixed waveHeight = request.WaveHeight;
    const Fixed waveWidth = request.WaveWidth;
    const Fixed direction = request.Direction;
    const Fixed waveSpeed = request.WaveSpeed;
    const Ratio dsx = request.DownsampleX;
    const Ratio dsy = request.DownsampleY;
    const Ratio aspect = request.PixelAspect;

    w = WarpSetup{};
    w.GridWidth = FineGridSize(outputWidth, samples);  // the caller checked that the fine grid fits
    w.GridHeight = FineGridSize(outputHeight, samples);

    w.PhasePerPixel = 128.0 / (waveWidth / 65536.0);
    const double speed = waveSpeed / 65536.0;

    w.HalfWidth = w.GridWidth >> 1;
    w.HalfHeight = w.GridHeight >> 1;
    w.PinWidth = w.GridWidth / 4;
    w.PinHeight = w.GridHeight / 4;
    w.PinLeft = request.Pins.Left;
    w.PinRight = request.Pins.Right;
    w.PinTop = request.Pins.Top;
    w.PinBottom = request.Pins.Bottom;
    w.PinCenter = request.Pins.Center;
    if (w.PinCenter) w.CenterRadiusSq = std::int64_t{w.PinWidth} * w.PinWidth;

    // The 90 degrees come off the Fixed value, before the conversion.
    const double theta = (WrapSub(direction, NinetyDegrees) / 65536.0) * DegreesToRadians;
    w.DirCos = port.Cosine(theta);
    w.DirSin = port.Sine(theta);

    w.ScaledSin = RoundToFixed((dsx.Numerator * w.DirSin) / dsx.Denominator);
    w.ScaledCos = RoundToFixed((w.DirCos * dsy.Numerator) / dsy.Denominator);
    w.DisplaceX = TruncateToInt32((double(w.ScaledSin) * waveHeight) / 65536.0);
    w.DisplaceY = TruncateToInt32((double(WrapNeg(w.ScaledCos)) * waveHeight) / 65536.0);
    // On a fine grid the double is divided by the factor before rounding; for the direct
    // renderer the factor is 1 and the division changes nothing.
    w.RowStep = RoundToFixed((((dsy.Denominator * w.PhasePerPixel) * w.DirSin) / dsy.Numerator) / samples);
    w.ColumnStepBase =
        RoundToFixed((((dsx.Denominator * w.PhasePerPixel) * w.DirCos) / dsx.Numerator) / samples);
    w.ColumnStep =
        TruncateToInt32((double(aspect.Numerator) / double(aspect.Denominator)) * w.ColumnStepBase);

    const std::int32_t pending = port.ReadPhase(port.Context, &w.PhaseAngle);

    w.TimeTerm = ((double(request.CurrentTime) / double(request.TimeScale)) * -256.0) * speed;
    w.StartPhase = w.PhaseAngle + w.TimeTerm;

    BuildWaveTable(port, request.Shape, table);
    return pending;
}

}  // namespace Quivara

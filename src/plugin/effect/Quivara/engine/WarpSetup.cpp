#include "WarpSetup.h"

#include "../Params.h"

namespace Quivara {
namespace {

constexpr double DegreesToRadians = 0.017453292519943295;
constexpr Fixed NinetyDegrees = 90 * 65536;

// The suite messages go through FormatText, as hosts have always seen them; `text` is one
// of the module's own fixed texts, which hold no '%' and fit MessageText.
void ShowMessage(HostInput* in, HostOutput* out, const char* text) {
    out->OutFlags |= OutFlagShowMessage;
    in->Utilities->FormatText(out->MessageText, text);
}

// The flags of the eleven Pinning items; the separators (4, 9) select nothing.
void SetPins(std::int32_t pinning, WarpSetup& w) {
    w.PinLeft = pinning == PinAllEdges || pinning == PinLeftEdge || pinning == PinVerticalEdges;
    w.PinRight = pinning == PinAllEdges || pinning == PinRightEdge || pinning == PinVerticalEdges;
    w.PinTop = pinning == PinAllEdges || pinning == PinTopEdge || pinning == PinHorizontalEdges;
    w.PinBottom = pinning == PinAllEdges || pinning == PinBottomEdge || pinning == PinHorizontalEdges;
    w.PinCenter = pinning == PinCenter;
}

}  // namespace

std::int32_t AcquireHostSuite(HostInput* in, HostOutput* out, const char* name, std::int32_t version,
                              const void** suite) {
    std::int32_t result = ErrorMissingSuite;
    if (in->Suites != nullptr) {
        in->Suites->SuiteAcquire(name, version, suite);  // its own result says nothing we use
        if (*suite != nullptr) result = 0;
    }
    if (result != 0) ShowMessage(in, out, "Not able to acquire KVFX Suite.");
    return result;
}

std::int32_t ReleaseHostSuite(HostInput* in, HostOutput* out, const char* name, std::int32_t version) {
    if (in->Suites != nullptr) {
        in->Suites->SuiteRelease(name, version);
        return 0;
    }
    ShowMessage(in, out, "Not able to release KVFX Suite.");
    return ErrorMissingSuite;
}

std::int32_t PrepareWarp(HostInput* in, HostOutput* out, ParamSlot* const* params, std::int32_t outputWidth,
                         std::int32_t outputHeight, std::int32_t samples, WarpSetup& w, WaveTable& table) {
    // Each quantity is one double operation at a time, in the order written: the results
    // are pinned bit for bit, so no step may be merged, reordered or re-associated.
    const HostUtilities& u = *in->Utilities;
    const Fixed waveHeight = FixedAt(params, ParamWaveHeight);
    const Fixed waveWidth = FixedAt(params, ParamWaveWidth);
    const Fixed direction = AngleAt(params, ParamDirection);
    const Fixed waveSpeed = FixedAt(params, ParamWaveSpeed);
    const std::int32_t pinning = PopupAt(params, ParamPinning);
    const Ratio dsx = in->DownsampleX;
    const Ratio dsy = in->DownsampleY;
    const Ratio aspect = in->PixelAspect;

    w = WarpSetup{};
    w.GridWidth = FineGridSize(outputWidth, samples);  // the caller checked that the fine grid fits
    w.GridHeight = FineGridSize(outputHeight, samples);

    w.PhasePerPixel = 128.0 / (waveWidth / 65536.0);
    const double speed = waveSpeed / 65536.0;

    w.HalfWidth = w.GridWidth >> 1;
    w.HalfHeight = w.GridHeight >> 1;
    w.PinWidth = w.GridWidth / 4;
    w.PinHeight = w.GridHeight / 4;
    SetPins(pinning, w);
    if (pinning == PinCenter) w.CenterRadiusSq = std::int64_t{w.PinWidth} * w.PinWidth;

    // The 90 degrees come off the Fixed value, before the conversion.
    const double theta = (WrapSub(direction, NinetyDegrees) / 65536.0) * DegreesToRadians;
    w.DirCos = u.Cosine(theta);
    w.DirSin = u.Sine(theta);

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

    const void* suite = nullptr;
    std::int32_t pending = AcquireHostSuite(in, out, AngleSuiteName, AngleSuiteVersion, &suite);
    if (pending == 0) {
        pending = static_cast<const AngleParamSuite*>(suite)->AngleValue(in->Effect, params[ParamPhase],
                                                                        &w.PhaseAngle);
    }
    const std::int32_t released = ReleaseHostSuite(in, out, AngleSuiteName, AngleSuiteVersion);
    if (pending == 0) pending = released;

    w.TimeTerm = ((double(in->CurrentTime) / double(in->TimeScale)) * -256.0) * speed;
    w.StartPhase = w.PhaseAngle + w.TimeTerm;

    BuildWaveTable(in, params, table);
    return pending;
}

}  // namespace Quivara

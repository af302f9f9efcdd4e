/*
 * Turns one render call into either a straight copy, a refusal or a warp. The slots and host
 * values are decoded into a plain request, so the engine sees shapes, pin edges and sample counts
 * instead of pop-up item numbers. Phase is the exception: it is not part of the request but is
 * read through a callback that the engine receives in its HostPort. Host functions reach the
 * engine through that same port, and its outcome comes back as a result code, with a message added
 * here when the strip failed.
 */
#include "Render.h"

#include "Params.h"
#include "StringTable.h"
#include "Suites.h"
#include "Text.h"
#include "engine/Renderers.h"

namespace Quivara {
namespace {

WaveShape ShapeOf(std::int32_t item) {
    switch (item) {
    case WaveTypeSine: return WaveSine;
    case WaveTypeSquare: return WaveSquare;
    case WaveTypeTriangle: return WaveTriangle;
    case WaveTypeSawtooth: return WaveSawtooth;
    case WaveTypeCircle: return WaveCircle;
    case WaveTypeSemicircle: return WaveSemicircle;
    case WaveTypeUncircle: return WaveUncircle;
    case WaveTypeNoise: return WaveNoise;
    case WaveTypeSmoothNoise: return WaveSmoothNoise;
    default: return WaveNone;
    }
}

// Each edge is tested on its own, so one item can pin several. PinningHorizontalEdges (10) sets
// Top and Bottom, and PinningVerticalEdges (11) sets Left and Right.
PinEdges PinsOf(std::int32_t item) {
    PinEdges p;
    p.Left = item == PinningAllEdges || item == PinningLeftEdge || item == PinningVerticalEdges;
    p.Right = item == PinningAllEdges || item == PinningRightEdge || item == PinningVerticalEdges;
    p.Top = item == PinningAllEdges || item == PinningTopEdge || item == PinningHorizontalEdges;
    p.Bottom = item == PinningAllEdges || item == PinningBottomEdge || item == PinningHorizontalEdges;
    p.Center = item == PinningCenter;
    return p;  // the separators select nothing
}

std::int32_t SamplesPerAxisOf(std::int32_t item) {
    switch (item) {
    case AntialiasingLow: return 2;
    case AntialiasingMedium: return 3;
    case AntialiasingHigh: return 4;
    default: return 0;  // a factor of 0 or less, or an unbounded one, has no strip
    }
}

// What ReadPhase needs: the suite is acquired and its messages written by the module.
struct PhaseSource {
    HostInput* In;
    HostOutput* Out;
    // Kept as a pointer because the angle suite takes the slot, not a value read from it.
    const ParamSlot* Phase;  // the slot itself, as held in the parameter list
};

// The context must be the PhaseSource that PortFor stored beside this function, as the cast is
// unchecked.
std::int32_t ReadPhase(void* context, double* degrees) {
    const PhaseSource& s = *static_cast<const PhaseSource*>(context);
    return ReadAngleThroughSuite(s.In, s.Out, s.Phase, degrees);
}

// The port borrows everything it points to: the input layer inside the parameter list, the output
// and `phase` must all outlive its use.
HostPort PortFor(const HostInput& in, ParamSlot* const* params, ImageBuffer* output, PhaseSource* phase) {
    const HostUtilities& u = *in.Utilities;
    return HostPort{.Effect = in.Effect,
                    .Input = &InputLayer(params),
                    .Output = output,
                    .SamplePixel8 = u.SamplePixel8,
                    .SamplePixel16 = u.SamplePixel16,
                    .GetCallbackAddress = u.GetCallbackAddress,
                    .CopyImage = u.CopyImage,
                    .NewHandle = u.NewHandle,
                    .LockHandle = u.LockHandle,
                    .DisposeHandle = u.DisposeHandle,
                    .Sine = u.Sine,
                    .Cosine = u.Cosine,
                    .SquareRoot = u.SquareRoot,
                    .Progress = in.Progress,
                    .ReadPhase = &ReadPhase,
                    .Context = phase};
}

void ReportNoMemory(HostInput* in, HostOutput* out) {
    CopyTextInto(*in->Utilities, out->MessageText, GetString(in, StrNoMemory));
    out->OutFlags = OutFlagShowMessage;  // replaces the word: the host shows only this
}

}  // namespace

RenderRequest ReadRequest(const HostInput& in, ParamSlot* const* params, const ImageBuffer& output) {
    RenderRequest r;
    r.Shape = ShapeOf(PopupAt(params, ParamWaveType));
    // Fixed values stay raw 16.16: a height of 10 arrives as 655360, so only an exact zero counts
    // as a plain copy.
    r.WaveHeight = FixedAt(params, ParamWaveHeight);
    r.WaveWidth = FixedAt(params, ParamWaveWidth);
    r.Direction = AngleAt(params, ParamDirection);
    r.WaveSpeed = FixedAt(params, ParamWaveSpeed);
    r.Pins = PinsOf(PopupAt(params, ParamPinning));
    r.Supersampled = in.Quality != 0;
    // Only a final render reads Antialiasing.
    r.SamplesPerAxis = r.Supersampled ? SamplesPerAxisOf(PopupAt(params, ParamAntialiasing)) : 1;
    r.CurrentTime = in.CurrentTime;
    r.TimeScale = in.TimeScale;
    r.DownsampleX = in.DownsampleX;
    r.DownsampleY = in.DownsampleY;
    r.PixelAspect = in.PixelAspect;
    r.Output16Bit = (output.Flags & ImageFlag16Bit) != 0;  // the output's depth, not the input's
    return r;
}

const char* RefusalOf(const RenderRequest& request) {
    // The Supersampled test comes first because a request without it carries 1 sample per axis,
    // which the range check would otherwise refuse.
    if (request.Supersampled && (request.SamplesPerAxis < 2 || request.SamplesPerAxis > 4)) {
        return "Quivara: Antialiasing must be Low, Medium or High.";
    }
    return nullptr;
}

std::int32_t Render(HostInput* in, HostOutput* out, ParamSlot** params, ImageBuffer* output) {
    const RenderRequest request = ReadRequest(*in, params, *output);
    // Tested before the refusal, so a zero height still copies the layer when the Antialiasing
    // value is invalid.
    if (IsPlainCopy(request)) {
        return in->Utilities->CopyImage(in->Effect, &InputLayer(params), output, nullptr, nullptr);
    }
    // Refused before any host call but the message's own.
    if (const char* refusal = RefusalOf(request); refusal != nullptr) {
        out->OutFlags |= OutFlagShowMessage;
        CopyTextInto(*in->Utilities, out->MessageText, refusal);
        return ErrorCannotContinue;
    }
    // Lives on this stack frame, which is long enough because RenderWarp is called and returns
    // within it.
    PhaseSource phase{in, out, params[ParamPhase]};
    const RenderOutcome outcome = RenderWarp(request, PortFor(*in, params, output, &phase));
    // The engine returns as soon as the strip fails, so the message comes where it always has.
    if (outcome.Failure == RenderFailure::StripFailed) ReportNoMemory(in, out);
    // Other failures pass through with their code and no message from here; the suite helpers
    // behind ReadPhase write their own.
    return outcome.Code;
}

}  // namespace Quivara

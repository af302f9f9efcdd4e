// High quality: s x s samples per output pixel. The warp is drawn on a grid s times finer,
// s fine rows at a time into a strip, and the host's scaled copy reduces each strip to one
// output row: that reduction is the antialiasing.
#include "../Params.h"
#include "../StringTable.h"
#include "../Text.h"
#include "Kernel.h"
#include "Render.h"
#include "StripBuffer.h"

#include <limits>

namespace Quivara {
namespace {

// Half a pixel less 1/65536 on both axes, so the fine samples sit around the pixel centre.
constexpr Fixed FineOffset = 32767;

// The module's code for what it cannot render, as for a strip it cannot make.
constexpr std::int32_t ErrorCannotRender = 516;

void ReportNoMemory(HostInput* in, HostOutput* out) {
    CopyTextInto(*in->Utilities, out->MessageText, GetString(in, StrNoMemory));
    out->OutFlags = OutFlagShowMessage;  // replaces the word: the host shows only this
}

template <class Depth>
std::int32_t RenderSupersampled(HostInput* in, HostOutput* out, ParamSlot** params, ImageBuffer* output) {
    using Pixel = typename Depth::Pixel;
    const HostUtilities& u = *in->Utilities;
    const EffectRef effect = in->Effect;

    // Outside Low..High the factor would be 0 or less (a division by zero) or unbounded.
    const std::int32_t choice = PopupAt(params, ParamAntialiasing);
    if (choice < AntialiasLow || choice > AntialiasHigh) {
        out->OutFlags |= OutFlagShowMessage;
        CopyTextInto(u, out->MessageText, "Quivara: Antialiasing must be Low, Medium or High.");
        return ErrorCannotRender;
    }
    const std::int32_t s = choice + 1;
    const std::int32_t width = output->Width;
    const std::int32_t height = output->Height;
    const Fixed fineStep = 65536 / s;  // for s = 3, three steps make 65535: never re-aligned

    void* fetched = nullptr;
    u.GetCallbackAddress(effect, 0, 0, Depth::CallbackId, &fetched);
    // A host that offers no sampling callback still has its plain sampler.
    const typename Depth::SampleFn sample =
        fetched != nullptr ? reinterpret_cast<typename Depth::SampleFn>(fetched) : Depth::Sampler(u);

    // A fine grid beyond 32 bits cannot be described to the host, let alone allocated.
    constexpr std::int64_t Max = std::numeric_limits<std::int32_t>::max();
    if (std::int64_t{width} * s > Max || std::int64_t{height} * s > Max) {
        ReportNoMemory(in, out);
        return ErrorNoStripMemory;
    }
    const std::int32_t fineWidth = FineGridSize(width, s);
    const std::int32_t fineHeight = FineGridSize(height, s);
    const Rect source{0, 0, fineWidth, s};
    Rect destination{0, 0, width, 1};

    WarpSetup w;
    WaveTable table{};  // zeroed: a Wave Type the table builder does not know displaces nothing
    if (const std::int32_t rc = PrepareWarp(in, out, params, width, height, s, w, table); rc != 0) return rc;

    ImageBuffer strip;
    if (const std::int32_t rc = NewStripBuffer(in, fineWidth, s, Depth::StripFlags, &strip); rc != 0) {
        ReportNoMemory(in, out);
        return rc;
    }

    SampleRecord sampling{};
    sampling.Source = &InputLayer(params);
    const DisplacementTable displace(w, table);
    const std::int64_t rowPixels = PixelsPerRow(strip.RowBytes, sizeof(Pixel));
    Pixel* const stripPixels = static_cast<Pixel*>(strip.PixelData);

    std::int32_t result = 0;
    Fixed ypos = 0;  // over the whole frame, never reset at a strip
    std::int32_t rowsInStrip = 0;
    RowJob job{.Warp = &w, .Displace = &displace, .Effect = effect, .Sampling = &sampling, .GridRow = 0,
               .Columns = fineWidth, .RowPhase = 0, .Y = 0, .XOffset = -FineOffset, .XStep = fineStep,
               .RowFactor = FullStrength};
    for (std::int32_t r = 0; r < fineHeight; ++r) {
        job.GridRow = r;
        job.RowFactor = RowPinFactor(w, r);
        job.Y = WrapAdd(ypos, -FineOffset);
        SampleRow<Depth>(job, sample, stripPixels + rowsInStrip * rowPixels);
        ++rowsInStrip;
        ypos = WrapAdd(ypos, fineStep);
        if (rowsInStrip == s) {
            result = u.CopyImage(effect, &strip, output, &source, &destination);
            if (result != 0) break;
            ++destination.Top;
            ++destination.Bottom;
            rowsInStrip = 0;
        }
        result = in->Progress(effect, r + 1, fineHeight);
        if (result != 0) break;  // rows drawn since the last copy are dropped
        job.RowPhase = WrapAdd(job.RowPhase, w.RowStep);
    }
    u.DisposeHandle(strip.Handle);
    return result;
}

}  // namespace

std::int32_t RenderSupersampled8(HostInput* in, HostOutput* out, ParamSlot** params, ImageBuffer* output) {
    return RenderSupersampled<Depth8>(in, out, params, output);
}

std::int32_t RenderSupersampled16(HostInput* in, HostOutput* out, ParamSlot** params, ImageBuffer* output) {
    return RenderSupersampled<Depth16>(in, out, params, output);
}

}  // namespace Quivara

// High quality: s x s samples per output pixel. The warp is drawn on a grid s times finer,
// s fine rows at a time into a strip, and the host's scaled copy reduces each strip to one
// output row: that reduction is the antialiasing.
#include "Kernel.h"
#include "Renderers.h"
#include "StripBuffer.h"

#include <limits>

namespace Quivara {
namespace {

// Half a pixel less 1/65536 on both axes, so the fine samples sit around the pixel centre.
constexpr Fixed FineOffset = 32767;

template <class Depth>
RenderOutcome RenderSupersampled(const RenderRequest& request, const HostPort& port) {
    using Pixel = typename Depth::Pixel;
    const EffectRef effect = port.Effect;
    ImageBuffer* const output = port.Output;

    const std::int32_t s = request.SamplesPerAxis;  // 2 to 4: the module refuses any other
    const std::int32_t width = output->Width;
    const std::int32_t height = output->Height;
    const Fixed fineStep = 65536 / s;  // for s = 3, three steps make 65535: never re-aligned

    void* fetched = nullptr;
    port.GetCallbackAddress(effect, 0, 0, Depth::CallbackId, &fetched);
    // A host that offers no sampling callback still has its plain sampler.
    const typename Depth::SampleFn sample =
        fetched != nullptr ? reinterpret_cast<typename Depth::SampleFn>(fetched) : Depth::Sampler(port);

    // A fine grid beyond 32 bits cannot be described to the host, let alone allocated.
    constexpr std::int64_t Max = std::numeric_limits<std::int32_t>::max();
    if (std::int64_t{width} * s > Max || std::int64_t{height} * s > Max) {
        return {ErrorMemoryFull, RenderFailure::StripFailed};
    }
    const std::int32_t fineWidth = FineGridSize(width, s);
    const std::int32_t fineHeight = FineGridSize(height, s);
    const Rect source{0, 0, fineWidth, s};
    Rect destination{0, 0, width, 1};

    WarpSetup w;
    WaveTable table{};  // zeroed: a request with no shape displaces nothing
    if (const std::int32_t rc = PrepareWarp(request, port, width, height, s, w, table); rc != 0) {
        return {rc, RenderFailure::None};
    }

    ImageBuffer strip;
    if (const std::int32_t rc = NewStripBuffer(port, fineWidth, s, Depth::StripFlags, &strip); rc != 0) {
        return {rc, RenderFailure::StripFailed};
    }

    SampleRecord sampling{};
    sampling.Source = port.Input;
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
            result = port.CopyImage(effect, &strip, output, &source, &destination);
            if (result != 0) break;
            ++destination.Top;
            ++destination.Bottom;
            rowsInStrip = 0;
        }
        result = port.Progress(effect, r + 1, fineHeight);
        if (result != 0) break;  // rows drawn since the last copy are dropped
        job.RowPhase = WrapAdd(job.RowPhase, w.RowStep);
    }
    port.DisposeHandle(strip.Handle);
    return {result, RenderFailure::None};
}

}  // namespace

RenderOutcome RenderSupersampled8(const RenderRequest& request, const HostPort& port) {
    return RenderSupersampled<Depth8>(request, port);
}

RenderOutcome RenderSupersampled16(const RenderRequest& request, const HostPort& port) {
    return RenderSupersampled<Depth16>(request, port);
}

}  // namespace Quivara

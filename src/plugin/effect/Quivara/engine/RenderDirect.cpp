// Low quality: one sample per output pixel, taken by the host straight into the output.
#include "Kernel.h"
#include "Renderers.h"

namespace Quivara {
namespace {

template <class Depth>
RenderOutcome RenderDirect(const RenderRequest& request, const HostPort& port) {
    using Pixel = typename Depth::Pixel;
    ImageBuffer* const output = port.Output;
    const std::int32_t width = output->Width;
    const std::int32_t height = output->Height;

    WarpSetup w;
    WaveTable table{};  // zeroed: a request with no shape displaces nothing
    if (const std::int32_t rc = PrepareWarp(request, port, width, height, 1, w, table); rc != 0) {
        return {rc, RenderFailure::None};
    }

    SampleRecord sampling{};
    sampling.Source = port.Input;
    const typename Depth::SampleFn sample = Depth::Sampler(port);
    const EffectRef effect = port.Effect;
    const DisplacementTable displace(w, table);
    const std::int64_t rowPixels = PixelsPerRow(output->RowBytes, sizeof(Pixel));
    Pixel* const pixels = static_cast<Pixel*>(output->PixelData);

    RowJob job{.Warp = &w, .Displace = &displace, .Effect = effect, .Sampling = &sampling, .GridRow = 0,
               .Columns = width, .RowPhase = 0, .Y = 0, .XOffset = 0, .XStep = 65536, .RowFactor = FullStrength};
    for (std::int32_t y = 0; y < height; ++y) {
        job.GridRow = y;
        job.RowFactor = RowPinFactor(w, y);
        // An empty output may come without memory: a row of no pixels gets no address.
        if (width > 0) SampleRow<Depth>(job, sample, pixels + y * rowPixels);
        if (const std::int32_t rc = port.Progress(effect, y + 1, height); rc != 0) return {rc, RenderFailure::None};
        job.RowPhase = WrapAdd(job.RowPhase, w.RowStep);
        job.Y = WrapAdd(job.Y, 65536);
    }
    return {0, RenderFailure::None};
}

}  // namespace

RenderOutcome RenderDirect8(const RenderRequest& request, const HostPort& port) {
    return RenderDirect<Depth8>(request, port);
}

RenderOutcome RenderDirect16(const RenderRequest& request, const HostPort& port) {
    return RenderDirect<Depth16>(request, port);
}

}  // namespace Quivara

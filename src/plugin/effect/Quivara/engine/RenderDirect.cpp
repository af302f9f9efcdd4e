// Low quality: one sample per output pixel, taken by the host straight into the output.
#include "../Params.h"
#include "Kernel.h"
#include "Render.h"

namespace Quivara {
namespace {

template <class Depth>
std::int32_t RenderDirect(HostInput* in, HostOutput* out, ParamSlot** params, ImageBuffer* output) {
    using Pixel = typename Depth::Pixel;
    const std::int32_t width = output->Width;
    const std::int32_t height = output->Height;

    WarpSetup w;
    WaveTable table{};  // zeroed: a Wave Type the table builder does not know displaces nothing
    if (const std::int32_t rc = PrepareWarp(in, out, params, width, height, 1, w, table); rc != 0) return rc;

    SampleRecord sampling{};
    sampling.Source = &InputLayer(params);
    const typename Depth::SampleFn sample = Depth::Sampler(*in->Utilities);
    const EffectRef effect = in->Effect;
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
        if (const std::int32_t rc = in->Progress(effect, y + 1, height); rc != 0) return rc;
        job.RowPhase = WrapAdd(job.RowPhase, w.RowStep);
        job.Y = WrapAdd(job.Y, 65536);
    }
    return 0;
}

}  // namespace

std::int32_t RenderDirect8(HostInput* in, HostOutput* out, ParamSlot** params, ImageBuffer* output) {
    return RenderDirect<Depth8>(in, out, params, output);
}

std::int32_t RenderDirect16(HostInput* in, HostOutput* out, ParamSlot** params, ImageBuffer* output) {
    return RenderDirect<Depth16>(in, out, params, output);
}

}  // namespace Quivara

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

    Fixed rowPhase = 0;
    Fixed ypos = 0;
    for (std::int32_t y = 0; y < height; ++y) {
        const Fixed rowFactor = RowPinFactor(w, y);
        Pixel* const row = pixels + y * rowPixels;
        Fixed columnPhase = rowPhase;
        Fixed xpos = 0;
        for (std::int32_t x = 0; x < width; ++x) {
            columnPhase = WrapAdd(columnPhase, w.ColumnStep);  // pixel x sees x + 1 steps
            const unsigned index = TableIndex(columnPhase, w.StartPhase);
            const Fixed columnFactor = ColumnPinFactor(w, x, y);
            const Fixed dx = Weaken(displace.X[index], columnFactor, rowFactor);
            const Fixed dy = Weaken(displace.Y[index], columnFactor, rowFactor);
            sample(effect, WrapAdd(xpos, dx), WrapAdd(ypos, dy), &sampling, row + x);
            xpos = WrapAdd(xpos, 65536);
        }
        if (const std::int32_t rc = in->Progress(effect, y + 1, height); rc != 0) return rc;
        rowPhase = WrapAdd(rowPhase, w.RowStep);
        ypos = WrapAdd(ypos, 65536);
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

// The render paths per sample: the direct renderer (one sample per pixel) and the
// supersampled one at 2, 3 and 4 samples per axis, at 8 and 16 bits, HD and UHD, once with
// a sampler that does nothing (what the effect itself costs per sample) and once with the
// stand-in host's bilinear sampling (what a render costs).
#include "standin/Effect.h"
#include "standin/TestCard.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

using namespace Quivara::Standin;

std::uint64_t Digest(const HostImage& image) {
    std::uint64_t h = 1469598103934665603ull;
    const std::size_t rowBytes = std::size_t(image.Width()) * std::size_t(PixelSize(image.GetDepth()));
    for (std::int32_t y = 0; y < image.Height(); ++y) {
        const auto* row = image.Row<std::uint8_t>(y);
        for (std::size_t i = 0; i < rowBytes; ++i) h = (h ^ row[i]) * 1099511628211ull;
    }
    return h;
}

struct BenchFrame {
    BenchFrame(std::int32_t width, std::int32_t height, Depth depth, int samplesPerAxis, Sampler sampler)
        : effect(PluginModule::Load(QUIVARA_BENCH_MODULE)), input(MakeTestCard(width, height, depth)),
          output(width, height, depth), samples(std::int64_t{width} * height * samplesPerAxis * samplesPerAxis),
          pixels(std::int64_t{width} * height) {
        effect.Open();
        effect.GetHost().SetSampler(sampler);
        frame.Quality = samplesPerAxis > 1 ? 1 : 0;
        if (samplesPerAxis > 1) effect.SetValue(8, samplesPerAxis - 1);  // Antialiasing: Low, Medium, High
    }
    std::int32_t Render() { return effect.Render(input, output, frame); }

    Effect effect;
    HostImage input;
    HostImage output;
    FrameSettings frame;
    std::int64_t samples;
    std::int64_t pixels;
};

void BM_Render(benchmark::State& state, Depth depth, int samplesPerAxis, Sampler sampler) {
    BenchFrame f(static_cast<std::int32_t>(state.range(0)), static_cast<std::int32_t>(state.range(1)), depth,
                 samplesPerAxis, sampler);
    if (f.Render() != 0) {
        state.SkipWithError("render failed");
        return;
    }
    const std::uint64_t first = Digest(f.output);
    for (auto _ : state) benchmark::DoNotOptimize(f.Render());
    if (Digest(f.output) != first) state.SkipWithError("output changed between renders");
    const double n = double(state.iterations());
    state.counters["per_sample"] =
        benchmark::Counter(n * double(f.samples), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["pixels"] = benchmark::Counter(n * double(f.pixels), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(state.iterations() * f.samples);
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
}

#define QUIVARA_RENDER_BENCHMARKS(name, samples)                                                           \
    BENCHMARK_CAPTURE(BM_Render, name##_8bit_nothing, Depth::Bits8, samples, Sampler::Nothing)->Apply(Sizes);   \
    BENCHMARK_CAPTURE(BM_Render, name##_16bit_nothing, Depth::Bits16, samples, Sampler::Nothing)->Apply(Sizes); \
    BENCHMARK_CAPTURE(BM_Render, name##_8bit_bilinear, Depth::Bits8, samples, Sampler::Bilinear)->Apply(Sizes); \
    BENCHMARK_CAPTURE(BM_Render, name##_16bit_bilinear, Depth::Bits16, samples, Sampler::Bilinear)->Apply(Sizes)

QUIVARA_RENDER_BENCHMARKS(Direct, 1);
QUIVARA_RENDER_BENCHMARKS(Supersampled2, 2);
QUIVARA_RENDER_BENCHMARKS(Supersampled3, 3);
QUIVARA_RENDER_BENCHMARKS(Supersampled4, 4);

}  // namespace

BENCHMARK_MAIN();

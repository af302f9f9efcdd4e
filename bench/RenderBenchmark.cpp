// The effect alone, rendering the 4K test card as the tool does (default parameters, time
// 0): one sample per pixel (low quality) and supersampled 2x2, 3x3 and 4x4, at 8 and 16
// bits, on one thread and on every core; beside it the effect's own cost (a sampler that
// writes nothing), the host's sampler called one sample at a time (as it was before
// batching), OpenCV's remap and its 2x2 recipe, and a memcpy of the frame as the floor.
// Every render's output is checked against its known digest before and after the timed
// loop. At the end, the ratios the goals are stated in, from this one run.
//
//   build/bin/quivara_bench                       everything (about a minute)
//   build/bin/quivara_bench --benchmark_filter=effect/8bit
#include "Peers.h"
#include "standin/Effect.h"
#include "standin/TestCard.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace Quivara::Bench {
namespace {

using namespace Quivara::Standin;

constexpr std::int32_t Width = 3840;
constexpr std::int32_t Height = 2160;

// `quivara render --size 3840x2160 --depth D [--quality low | --antialiasing A] --checksum`,
// from the build before the host's sampling was batched.
struct KnownDigest {
    Depth Bits;
    int SamplesPerAxis;
    std::uint64_t Digest;
};
constexpr KnownDigest KnownDigests[] = {
    {Depth::Bits8, 1, 0x3d2629e75376ebc8},  {Depth::Bits16, 1, 0x117e58c48b99e1b5},
    {Depth::Bits8, 2, 0xc40db2f93f94b324},  {Depth::Bits16, 2, 0x8322c3cd76239068},
    {Depth::Bits8, 3, 0x6be0f4212cfe23f0},  {Depth::Bits16, 3, 0xb06a65e4396e69c9},
    {Depth::Bits8, 4, 0xe9309461b1108924},  {Depth::Bits16, 4, 0x0660bda8674feef5},
};

std::uint64_t Known(Depth depth, int samplesPerAxis) {
    for (const KnownDigest& k : KnownDigests) {
        if (k.Bits == depth && k.SamplesPerAxis == samplesPerAxis) return k.Digest;
    }
    throw std::logic_error("no known digest");
}

// The parameter whose name starts with `prefix`, numbered as the host numbers it (the
// input layer is 0), and a pop-up's item by its text: as the tool finds them.
int ParamNamed(const Effect& e, std::string_view prefix) {
    const auto& params = const_cast<Effect&>(e).GetHost().Params();
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (std::string_view(params[i].Name).starts_with(prefix)) return static_cast<int>(i) + 1;
    }
    throw std::runtime_error(fmt::format("the module registers no parameter \"{}\"", prefix));
}

std::int32_t ItemNamed(const Effect& e, int param, std::string_view item) {
    const auto items = const_cast<Effect&>(e).GetHost().Params()[std::size_t(param - 1)].ItemList();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i] == item) return static_cast<std::int32_t>(i) + 1;
    }
    throw std::runtime_error(fmt::format("no item \"{}\"", item));
}

std::string DepthName(Depth d) { return d == Depth::Bits8 ? "8bit" : "16bit"; }
std::string QualityName(int s) { return s == 1 ? "low" : fmt::format("{}x{}", s, s); }

class EffectFrame {
public:
    EffectFrame(Depth depth, int samplesPerAxis, int threads, Sampler sampler)
        : effect_(PluginModule::Load(QUIVARA_BENCH_MODULE)), input_(MakeTestCard(Width, Height, depth)),
          output_(Width, Height, depth), depth_(depth), samplesPerAxis_(samplesPerAxis), sampler_(sampler) {
        effect_.Open();
        effect_.GetHost().SetSampler(sampler);
        effect_.GetHost().SetRenderThreads(threads);
        frame_.Quality = samplesPerAxis > 1 ? 1 : 0;
        if (samplesPerAxis > 1) {
            static constexpr const char* Levels[] = {"Low", "Medium", "High"};
            const int antialiasing = ParamNamed(effect_, "Antialiasing");
            effect_.SetValue(antialiasing, ItemNamed(effect_, antialiasing, Levels[samplesPerAxis - 2]));
        }
    }
    std::int32_t Render() { return effect_.Render(input_, output_, frame_); }
    // Empty when the output is the known one (a sampler that writes nothing has none).
    std::optional<std::string> Mismatch() const {
        if (sampler_ == Sampler::Nothing) return std::nullopt;
        const std::uint64_t got = PixelChecksum(output_), want = Known(depth_, samplesPerAxis_);
        if (got == want) return std::nullopt;
        return fmt::format("output {:016x}, known {:016x}", got, want);
    }
    std::int64_t Samples() const { return std::int64_t{Width} * Height * samplesPerAxis_ * samplesPerAxis_; }
    std::int64_t OutputBytes() const { return std::int64_t{Width} * Height * PixelSize(depth_); }

private:
    Effect effect_;
    HostImage input_;
    HostImage output_;
    FrameSettings frame_;
    Depth depth_;
    int samplesPerAxis_;
    Sampler sampler_;
};

void RunEffect(benchmark::State& state, Depth depth, int samplesPerAxis, int threads, Sampler sampler) {
    EffectFrame f(depth, samplesPerAxis, threads, sampler);
    if (f.Render() != 0) return state.SkipWithError("render failed");
    if (const auto m = f.Mismatch()) return state.SkipWithError(m->c_str());
    for (auto _ : state) benchmark::DoNotOptimize(f.Render());
    if (const auto m = f.Mismatch()) return state.SkipWithError(m->c_str());
    state.counters["ns_per_sample"] = benchmark::Counter(double(state.iterations()) * double(f.Samples()),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * f.Samples());
    state.SetBytesProcessed(state.iterations() * f.OutputBytes());
}

void RunMemcpy(benchmark::State& state, Depth depth) {
    const HostImage from = MakeTestCard(Width, Height, depth);
    HostImage to(Width, Height, depth);
    const std::size_t bytes = std::size_t(from.Buffer().RowBytes) * std::size_t(Height);
    for (auto _ : state) {
        std::memcpy(to.Row<std::uint8_t>(0), from.Row<std::uint8_t>(0), bytes);
        benchmark::ClobberMemory();
    }
    if (PixelChecksum(to) != PixelChecksum(from)) state.SkipWithError("copy differs");
    state.SetBytesProcessed(state.iterations() * std::int64_t(bytes));
}

// The host's row sampler alone, over a frame of positions pushed by the default wave (as
// the OpenCV peers' maps are): what a batch costs its thread, without the effect.
void RunHostRows(benchmark::State& state, Depth depth) {
    const HostImage card = MakeTestCard(Width, Height, depth);
    HostImage out(Width, Height, depth);
    std::vector<SamplePosition> at(std::size_t(Width) * Height);
    for (std::int32_t y = 0; y < Height; ++y) {
        for (std::int32_t x = 0; x < Width; ++x) {
            const double dy = 10 * std::sin(2 * 3.141592653589793 * x / 80);
            at[std::size_t(y) * Width + std::size_t(x)] = SamplePosition{x * 65536, static_cast<Fixed>((y + dy) * 65536)};
        }
    }
    const auto render = [&] {
        for (std::int32_t y = 0; y < Height; ++y) {
            const SamplePosition* row = at.data() + std::size_t(y) * Width;
            if (depth == Depth::Bits8) {
                SampleBilinearRow8(card.Buffer(), row, Width, out.Row<Pixel8>(y));
            } else {
                SampleBilinearRow16(card.Buffer(), row, Width, out.Row<Pixel16>(y));
            }
        }
    };
    render();
    const std::uint64_t first = PixelChecksum(out);
    for (auto _ : state) {
        render();
        benchmark::ClobberMemory();
    }
    if (PixelChecksum(out) != first) state.SkipWithError("output changed between renders");
    state.counters["ns_per_sample"] = benchmark::Counter(double(state.iterations()) * Width * Height,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Wall time: the threads' work is what is being shortened.
void Timing(benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseRealTime(); }

int AllCores() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

void Register() {
    const int all = AllCores();
    const auto threadsName = [&](int t) { return t == 1 ? std::string("1thread") : fmt::format("{}threads", t); };
    for (const int s : {1, 2, 3, 4}) {
        for (const Depth d : {Depth::Bits8, Depth::Bits16}) {
            // How a still's render scales, threads by threads, at the default quality.
            std::vector<int> threads{1, all};
            if (s == 2 && d == Depth::Bits8) {
                for (const int t : {2, 4, 8}) {
                    if (t < all) threads.insert(threads.end() - 1, t);
                }
            }
            for (const int t : threads) {
                benchmark::RegisterBenchmark(
                    fmt::format("effect/{}/{}/{}", DepthName(d), QualityName(s), threadsName(t)).c_str(),
                    [=](benchmark::State& st) { RunEffect(st, d, s, t, Sampler::Bilinear); })
                    ->Apply(Timing);
            }
            if (s > 2) continue;
            benchmark::RegisterBenchmark(fmt::format("effect-one-call-each/{}/{}", DepthName(d), QualityName(s)).c_str(),
                                         [=](benchmark::State& st) { RunEffect(st, d, s, 1, Sampler::BilinearImmediate); })
                ->Apply(Timing);
            // Only at one sample a pixel: with nothing sampled a strip stays transparent, and the
            // host then averages every block the slow, alpha-weighted way, which a real render
            // almost never does.
            if (s != 1) continue;
            benchmark::RegisterBenchmark(fmt::format("effect-own/{}/{}", DepthName(d), QualityName(s)).c_str(),
                                         [=](benchmark::State& st) { RunEffect(st, d, s, 1, Sampler::Nothing); })
                ->Apply(Timing);
        }
    }
    for (const Depth d : {Depth::Bits8, Depth::Bits16}) {
        benchmark::RegisterBenchmark(fmt::format("host-rows/{}", DepthName(d)).c_str(),
                                     [=](benchmark::State& st) { RunHostRows(st, d); })
            ->Apply(Timing);
        benchmark::RegisterBenchmark(fmt::format("memcpy/{}", DepthName(d)).c_str(),
                                     [=](benchmark::State& st) { RunMemcpy(st, d); })
            ->Apply(Timing);
    }
    RegisterPeers(Width, Height, all);
}

// Keeps each benchmark's real time (the median when repeated) for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            const std::string name = r.run_name.function_name;  // without "/real_time"
            if (r.run_type == Run::RT_Iteration && medians_.count(name) == 0) {
                times_[name] = ToMs(r);
            } else if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                times_[name] = ToMs(r);
                medians_[name] = true;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::optional<double> Time(const std::string& name) const {
        const auto it = times_.find(name);
        return it == times_.end() ? std::nullopt : std::optional<double>(it->second);
    }

private:
    static double ToMs(const Run& r) { return r.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond) / benchmark::GetTimeUnitMultiplier(r.time_unit); }
    std::map<std::string, double> times_;
    std::map<std::string, bool> medians_;
};

void PrintRatios(const RatioReporter& r) {
    const int all = AllCores();
    const std::string allName = fmt::format("{}threads", all);
    struct Ratio {
        std::string What, Numerator, Denominator, Goal;
    };
    const std::vector<Ratio> ratios = {
        {"1 thread, 8-bit low against OpenCV remap, 1 thread", "effect/8bit/low/1thread", "opencv-remap/8bit/1thread", "<= 1"},
        {"1 thread, 8-bit 2x2 against OpenCV's 2x2 recipe, 1 thread", "effect/8bit/2x2/1thread", "opencv-2x2/8bit/1thread", "<= 1"},
        {"1 thread, 16-bit low against OpenCV remap 16-bit, 1 thread", "effect/16bit/low/1thread", "opencv-remap/16bit/1thread", "< 1"},
        {"all cores, 8-bit low against OpenCV remap, all cores", "effect/8bit/low/" + allName, "opencv-remap/8bit/" + allName, ""},
        {"all cores, 8-bit 2x2 against OpenCV's 2x2 recipe, all cores", "effect/8bit/2x2/" + allName, "opencv-2x2/8bit/" + allName, ""},
        {"8-bit 2x2: 1 thread over all cores (speed-up)", "effect/8bit/2x2/1thread", "effect/8bit/2x2/" + allName, ">= 5"},
        {"16-bit 2x2: 1 thread over all cores (speed-up)", "effect/16bit/2x2/1thread", "effect/16bit/2x2/" + allName, ">= 5"},
        {"8-bit low: 1 thread over all cores (speed-up)", "effect/8bit/low/1thread", "effect/8bit/low/" + allName, ""},
        {"8-bit low: the effect's own share of 1 thread", "effect-own/8bit/low", "effect/8bit/low/1thread", ""},
        {"8-bit low, all cores, against a memcpy of the frame", "effect/8bit/low/" + allName, "memcpy/8bit", ""},
    };
    fmt::print("\nRatios from this run (real time)\n");
    for (const Ratio& q : ratios) {
        const auto a = r.Time(q.Numerator), b = r.Time(q.Denominator);
        if (!a || !b) continue;
        fmt::print("  {:<62} {:7.2f}  ({:.1f} / {:.1f} ms){}\n", q.What, *a / *b, *a, *b,
                   q.Goal.empty() ? "" : "  goal " + q.Goal);
    }
}

}  // namespace
}  // namespace Quivara::Bench

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Quivara::Bench::Register();
    Quivara::Bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    Quivara::Bench::PrintRatios(reporter);
    benchmark::Shutdown();
    return 0;
}

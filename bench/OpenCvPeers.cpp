// OpenCV doing the same job the usual way: remap with precomputed float maps, bilinear,
// transparent outside; and its 2x2 recipe, remap onto a grid twice as fine then INTER_AREA
// down. The maps carry the effect's default wave (10 pixels high, 80 long, travelling
// along the rows and pushing up and down) over the same test card; building them is not
// timed, as a program that precomputes them would not pay it per frame either.
#include "Peers.h"
#include "standin/TestCard.h"

#include <fmt/format.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <numbers>

namespace Quivara::Bench {
namespace {

using Standin::Depth;
using Standin::HostImage;

// Output pixel (x, y) of a grid `scale` times finer than the source sits at
// ((x + 0.5) / scale - 0.5, ...) in source pixels, pushed by the wave.
void WaveMaps(std::int32_t width, std::int32_t height, int scale, cv::Mat& mapX, cv::Mat& mapY) {
    mapX.create(height * scale, width * scale, CV_32FC1);
    mapY.create(height * scale, width * scale, CV_32FC1);
    for (int y = 0; y < mapX.rows; ++y) {
        auto* mx = mapX.ptr<float>(y);
        auto* my = mapY.ptr<float>(y);
        for (int x = 0; x < mapX.cols; ++x) {
            const double sx = (x + 0.5) / scale - 0.5, sy = (y + 0.5) / scale - 0.5;
            mx[x] = static_cast<float>(sx);
            my[x] = static_cast<float>(sy + 10 * std::sin(2 * std::numbers::pi * sx / 80));
        }
    }
}

std::uint64_t Digest(const cv::Mat& m) {
    std::uint64_t h = 0xcbf29ce484222325;
    for (int y = 0; y < m.rows; ++y) {
        const auto* row = m.ptr<std::uint8_t>(y);
        for (std::size_t i = 0; i < m.cols * m.elemSize(); ++i) h = (h ^ row[i]) * 0x100000001b3;
    }
    return h;
}

void RunRemap(benchmark::State& state, std::int32_t width, std::int32_t height, Depth depth, int scale,
              int threads) {
    const HostImage card = MakeTestCard(width, height, depth);
    const int type = depth == Depth::Bits8 ? CV_8UC4 : CV_16UC4;
    const cv::Mat source(height, width, type, const_cast<std::uint8_t*>(card.Row<std::uint8_t>(0)),
                         std::size_t(card.Buffer().RowBytes));
    cv::Mat mapX, mapY, fine(height * scale, width * scale, type), out(height, width, type);
    WaveMaps(width, height, scale, mapX, mapY);
    const auto render = [&] {
        if (scale == 1) {
            cv::remap(source, out, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar());
        } else {
            cv::remap(source, fine, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar());
            cv::resize(fine, out, out.size(), 0, 0, cv::INTER_AREA);
        }
    };
    cv::setNumThreads(threads);
    render();
    const std::uint64_t first = Digest(out);
    for (auto _ : state) {
        render();
        benchmark::ClobberMemory();
    }
    cv::setNumThreads(-1);
    if (Digest(out) != first) state.SkipWithError("output changed between renders");
    state.SetItemsProcessed(state.iterations() * std::int64_t{width} * height * scale * scale);
}

}  // namespace

void RegisterPeers(std::int32_t width, std::int32_t height, int threads) {
    for (const Depth d : {Depth::Bits8, Depth::Bits16}) {
        for (const int scale : {1, 2}) {
            if (scale == 2 && d == Depth::Bits16) continue;
            for (const int t : {1, threads}) {
                const std::string name = fmt::format("opencv-{}/{}/{}", scale == 1 ? "remap" : "2x2",
                                                     d == Depth::Bits8 ? "8bit" : "16bit",
                                                     t == 1 ? std::string("1thread") : fmt::format("{}threads", t));
                benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& st) {
                    RunRemap(st, width, height, d, scale, t);
                })->Unit(benchmark::kMillisecond)->UseRealTime();
            }
        }
    }
}

}  // namespace Quivara::Bench

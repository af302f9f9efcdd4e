// Peers of the effect's render, for the ratios: registered only when the benchmark is built
// with them (OpenCV is never a dependency of the module, the host or the tool).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

namespace Quivara::Bench {

// Registers "opencv-remap/{8bit,16bit}/{1thread,Nthreads}" and "opencv-2x2/...": a frame
// of width x height, on one thread and on `threads`.
void RegisterPeers(std::int32_t width, std::int32_t height, int threads);

}  // namespace Quivara::Bench

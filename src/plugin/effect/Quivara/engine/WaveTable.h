// One period of the wave shape, tabulated once per render.
#pragma once

#include "HostApi.h"
#include "Request.h"

#include <cstdint>

namespace Quivara {

inline constexpr int WaveTableSize = 256;  // one period; index 0 follows 255

// Entries in [-65536, 65536]. The caller owns it, on the render's stack.
struct WaveTable {
    Fixed Entry[WaveTableSize];
};

// Fills `table` with `shape`, calling the host's Sine (sine) or SquareRoot (the circle
// shapes). WaveNone, or any value that is no shape, writes nothing.
void BuildWaveTable(const HostPort& port, WaveShape shape, WaveTable& table);

}  // namespace Quivara

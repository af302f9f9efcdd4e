// One period of the wave shape, tabulated once per render.
#pragma once

#include "host/HostApi.h"

#include <cstdint>

namespace Quivara {

inline constexpr int WaveTableSize = 256;  // one period; index 0 follows 255

// Entries in [-65536, 65536]. The caller owns it, on the render's stack.
struct WaveTable {
    Fixed Entry[WaveTableSize];
};

// Fills `table` with the shape `waveType` (1..9), calling the host's Sine (sine) or
// SquareRoot (the circle shapes). Any other choice writes nothing.
void BuildWaveTable(const HostUtilities& u, std::int32_t waveType, WaveTable& table);

// The render paths' form: the shape is the Wave Type parameter's current choice.
void BuildWaveTable(const HostInput* in, ParamSlot* const* params, WaveTable& table);

}  // namespace Quivara

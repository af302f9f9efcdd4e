// The times a host hands a bridge (doubles in its own unit) as the effect takes them: an
// integer time over a time scale. The parameters' names and values are the stand-in's
// (standin/ParamNames.h, standin/ParamValues.h), shared with the tool.
#pragma once

#include <cstdint>
#include <optional>

namespace Quivara::Bridges {

// A frame's time as a host passes it: CurrentTime over TimeScale.
struct HostTime {
    std::int32_t Time = 0;
    std::uint32_t Scale = 1;
};

// `value` in units of 1/`unitsPerSecond` second as the simplest ratio T/S equal to it
// within rounding (hosts compute times in doubles: 0.04 is 1/25, 33.366666666666667 ms is
// 1001/30000 s), so a frame renders exactly as the tool renders that frame of a sequence.
// A value that is not finite or lies beyond the 32-bit time (about 68 years) gives nothing.
std::optional<HostTime> TimeFromUnits(double value, std::uint32_t unitsPerSecond);
inline std::optional<HostTime> TimeFromSeconds(double seconds) { return TimeFromUnits(seconds, 1); }

}  // namespace Quivara::Bridges

// The values a host hands a bridge (doubles, times in its own unit, parameter names) as
// the effect takes them: Fixed values, an integer time over a time scale, item numbers.
#pragma once

#include "host/HostApi.h"
#include "standin/Host.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Quivara::Bridges {

// A real number as the Fixed value a host would store: the nearest 1/65536, halves away
// from zero, held within [lo, hi]. Not-a-number gives `fallback`; infinities the bounds.
Fixed FixedFromReal(double v, Fixed lo, Fixed hi, Fixed fallback);

// An angle in degrees as a Fixed value; past what a Fixed angle holds (about 32768
// degrees), the same angle within one `turn` (360, or 256 for a phase in table steps).
Fixed AngleFromReal(double degrees, double turn, Fixed fallback);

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

// The item separators of a pop-up, which select nothing.
inline bool IsSeparator(std::string_view item) { return item == "(-"; }

// An item's spelling for scripts and command lines: lower case, "-" for a space
// ("all-edges"), as the quivara tool spells it.
std::string ItemSpelling(std::string_view item);

// A parameter's name for scripts: lower case, words joined by `joiner`, parenthesised
// remarks left out: "wave_height" for "Wave Height", "antialiasing" for "Antialiasing
// (Best Quality)".
std::string ParamKeyword(std::string_view displayName, char joiner);

// The item numbers (from 1) of a pop-up's items that are not separators, in order.
std::vector<std::int32_t> ChoiceItems(const Standin::RegisteredParam& param);

// The number (from 1) of the item of `param` spelled `spelling` (see ItemSpelling, any
// case, "_" taken for "-"), or 0 when it has none; separators are no item.
std::int32_t ItemBySpelling(const Standin::RegisteredParam& param, std::string_view spelling);

// The index (from 1, as in the host's parameter list) of the parameter registered under
// `displayName`, or 0 when there is none.
int FindParam(const std::vector<Standin::RegisteredParam>& params, std::string_view displayName);

}  // namespace Quivara::Bridges

// --time as the host counts it, whole units of 1/time-scale seconds, or as seconds, the way
// the Python module and the GEGL operation take it ("1.5s").
#pragma once

#include <cstdint>
#include <string>

namespace Quivara::Cli {

// "45" (time units) or "1.5s" (seconds: a decimal number and an s), at `timeScale` units a
// second. Seconds are taken only where they come to a whole number of units: 1.5s at 30 is
// 45; 1.01s at 30 (30.3 units) is refused naming the two nearest times. Throws UsageError
// naming --time; the result is within 32 bits, as the host's time is.
std::int32_t ParseTime(const std::string& text, std::uint32_t timeScale);

}  // namespace Quivara::Cli

#include "HostClock.h"

#include <cmath>

namespace Quivara::Bridges::Frei0r {

FrameTime HostClock::Next(double hostTime) {
    const std::int64_t frame = frames_++;
    if (const auto t = TimeFromUnits(hostTime, units_)) return {*t, TimeSource::Host, 0};
    // -2^63 times a time base, exactly: the product of a power of two loses nothing.
    const double tick = hostTime / -9223372036854775808.0;
    const double tickSeconds = tick / units_;
    if (std::isfinite(tick) && tickSeconds >= 1e-3 && tickSeconds <= 10.0) {
        if (const auto t = TimeFromUnits(double(frame) * tick, units_)) return {*t, TimeSource::Counted, tick};
    }
    return {HostTime{0, 1}, TimeSource::Unknown, 0};
}

}  // namespace Quivara::Bridges::Frei0r

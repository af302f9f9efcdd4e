// Frame times as frei0r hosts pass them. The unit differs by host (ffmpeg passes
// milliseconds, MLT and GStreamer seconds), and ffmpeg passes a frame it has copied to
// repack its rows (any width that is not a multiple of 64 pixels) with its time stamp
// unset: the "no time" stamp, -2^63, times the stream's time base in milliseconds, about
// -3.7e20 at 25 frames per second. Such frames are timed by counting them, when the time
// base that product reveals is a frame's duration.
#pragma once

#include "bridges/common/HostValues.h"

#include <cstdint>

namespace Quivara::Bridges::Frei0r {

enum class TimeSource {
    Host,     // the host's own time
    Counted,  // frames counted at the host's time base
    Unknown,  // nothing usable: the time of the first frame, 0
};

struct FrameTime {
    HostTime Time;
    TimeSource Source = TimeSource::Host;
    double Tick = 0;  // with Counted: one frame, in the host's unit
};

class HostClock {
public:
    explicit HostClock(std::uint32_t unitsPerSecond) : units_(unitsPerSecond) {}

    // The time of the next frame the host renders, given the time it passed.
    FrameTime Next(double hostTime);

    std::uint32_t UnitsPerSecond() const { return units_; }

private:
    std::uint32_t units_;
    std::int64_t frames_ = 0;
};

}  // namespace Quivara::Bridges::Frei0r

// Frame sequences on the command line: the frame-number pattern in a file name and the
// range of frames to render.
#pragma once

#include "host/HostApi.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Quivara::Cli {

// "shot.####.png" (a run of k '#' is the frame number padded to k digits) or
// "shot.%04d.png" (printf style: %d, %Nd or %0Nd).
class FramePattern {
public:
    // The pattern in `path`'s file name, if it has one. Throws UsageError (naming
    // `what`) for a name with more than one.
    static std::optional<FramePattern> Find(const std::string& what, const std::string& path);

    std::string Expand(std::int64_t frame) const;

private:
    std::string prefix_, suffix_;
    int width_ = 0;
    bool zeroPad_ = true;
};

struct FrameRange {
    std::int64_t First = 0;
    std::int64_t Last = 0;
    std::int64_t Count() const { return Last - First + 1; }

    // "A-B" or "N", whole numbers from 0 with A <= B. Throws UsageError naming --frames.
    static FrameRange Parse(const std::string& text);
};

// Frames per second as the host's time scale: "30" or "30000/1001"; frame n is at time
// n * FrameDuration in units of 1/TimeScale seconds.
struct FrameRate {
    std::uint32_t TimeScale = 30;
    std::uint32_t FrameDuration = 1;

    static FrameRate Parse(const std::string& text);
    std::int32_t TimeOf(std::int64_t frame) const;  // throws UsageError past the 32-bit time
};

}  // namespace Quivara::Cli

// An animated file's frames on the host's clock: each frame at the time its file's delays
// give it, on a time scale that counts what the file counts (a GIF's hundredths of a
// second), so that every frame's time is exact.
#pragma once

#include "cli/files/ImageFiles.h"
#include "cli/options/Sequence.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace Quivara::Cli {

struct DelayTimes {
    // TimeScale: what the delays count (100 for a GIF). FrameDuration: their mean, rounded,
    // the one rate a movie plays the frames at; with equal delays, that delay.
    FrameRate Rate;
    // Frame n shows from Starts[n] to Starts[n + 1], in units of 1/TimeScale s. Empty when
    // every delay is the same: frame n is then at n * FrameDuration, as at a steady rate.
    std::vector<std::int64_t> Starts;
    // How many delays were under 0.02 s, taken as 0.1 s: players (and ffmpeg) show them
    // so, reading them as "as fast as you like".
    int Quick = 0;
};

// The frames' times from their delays; none when the delays count parts of a second with
// no common time scale the host holds (over a million to the second).
std::optional<DelayTimes> TimesOfDelays(const std::vector<Files::FrameDelay>& delays);

// Frame n's time in units of the time scale.
std::int64_t StartOf(const DelayTimes& times, std::int64_t n);

// Each frame's delay from `first` to `last`, in a GIF's hundredths of a second (1 to
// 65535), rounded from the time scale.
std::vector<std::uint16_t> GifDelays(const DelayTimes& times, std::int64_t first, std::int64_t last);

}  // namespace Quivara::Cli

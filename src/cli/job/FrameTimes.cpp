/*
 * Turns delays given as fractions of a second into whole ticks on one shared time scale, and back
 * into a GIF's hundredths. TimesOfDelays() builds the scale, the mean rate and, for unequal
 * delays, the table of starts; StartOf() reads either form, and GifDelays() takes differences
 * between starts.
 */
#include "cli/job/FrameTimes.h"

#include <algorithm>
#include <numeric>

namespace Quivara::Cli {
namespace {

constexpr std::uint64_t MostPerSecond = 1000000;

}  // namespace

std::optional<DelayTimes> TimesOfDelays(const std::vector<Files::FrameDelay>& delays) {
    if (delays.empty()) return std::nullopt;
    std::uint64_t scale = 1;
    for (const Files::FrameDelay& d : delays) {
        if (d.PerSecond == 0) return std::nullopt;
        // The least common multiple makes every delay a whole number of ticks: 1/4 and 1/6 give a
        // scale of 12, with ticks 3 and 2.
        scale = std::lcm(scale, std::uint64_t{d.PerSecond});
        if (scale > MostPerSecond) return std::nullopt;
    }
    DelayTimes times;
    std::vector<std::int64_t> ticks;
    ticks.reserve(delays.size());
    for (const Files::FrameDelay& d : delays) {
        std::uint64_t t = std::uint64_t{d.Seconds} * (scale / d.PerSecond);
        // Under 2/100 s: shown for 1/10 s.
        if (t * 50 < scale) {
            // At a scale of 100, 0 or 1 ticks become 10, while 2 stay. A scale under 10 has no
            // whole tenth, so one tick keeps the frame from lasting no time.
            t = scale / 10 == 0 ? 1 : scale / 10;
            ++times.Quick;
        }
        ticks.push_back(std::int64_t(t));
    }
    const std::int64_t total = std::accumulate(ticks.begin(), ticks.end(), std::int64_t{0});
    const std::int64_t count = std::int64_t(ticks.size());
    // Rounds half up in integers: ticks 3 and 4 give (14 + 2) / 4 = 4.
    const std::int64_t mean = std::max<std::int64_t>(1, (2 * total + count) / (2 * count));
    times.Rate = FrameRate{std::uint32_t(scale), std::uint32_t(std::min<std::int64_t>(mean, UINT32_MAX))};
    if (std::adjacent_find(ticks.begin(), ticks.end(), std::not_equal_to<>()) != ticks.end()) {
        times.Starts.reserve(ticks.size() + 1);
        times.Starts.push_back(0);
        for (const std::int64_t t : ticks) times.Starts.push_back(times.Starts.back() + t);
    }
    return times;
}

std::int64_t StartOf(const DelayTimes& times, std::int64_t n) {
    // Starts has one entry more than there are frames, so n may equal the frame count, which gives
    // the last frame's end.
    return times.Starts.empty() ? n * std::int64_t{times.Rate.FrameDuration} : times.Starts[std::size_t(n)];
}

std::vector<std::uint16_t> GifDelays(const DelayTimes& times, std::int64_t first, std::int64_t last) {
    std::vector<std::uint16_t> delays;
    const std::uint64_t scale = times.Rate.TimeScale;
    for (std::int64_t n = first; n <= last; ++n) {
        const std::uint64_t t = std::uint64_t(StartOf(times, n + 1) - StartOf(times, n));
        // Rounds to the nearest hundredth: 1 tick at a scale of 30 gives (200 + 30) / 60 = 3.
        const std::uint64_t hundredths = (200 * t + scale) / (2 * scale);
        delays.push_back(std::uint16_t(std::clamp<std::uint64_t>(hundredths, 1, 65535)));
    }
    return delays;
}

}  // namespace Quivara::Cli

// Frame sequences on the command line: the frame-number pattern in a file name, the range
// of frames to render, the list of frames a job renders, and the frame rate.
#pragma once

#include "host/HostApi.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Quivara::Cli {

// "shot.####.png" (a run of k '#' is the frame number padded to k digits) or
// "shot.%04d.png" (printf style: %d, %Nd or %0Nd).
class FramePattern {
public:
    // The pattern in `path`'s file name, if it has one. Throws UsageError (naming
    // `what`) for a name with more than one.
    static std::optional<FramePattern> Find(const std::string& what, const std::string& path);

    std::string Expand(std::int64_t frame) const;
    // The frame whose name `path` is, when the pattern gives it: Expand(*FrameOf(p)) == p.
    std::optional<std::int64_t> FrameOf(const std::string& path) const;
    // The folder the frames lie in, as written before the file name ("" for the current
    // one), so that folder + a file name there is a path the pattern may give.
    std::string FolderPart() const;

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

// The frames a job renders, in increasing order, each once. Held as runs of consecutive
// numbers, so that a range of millions costs nothing, and a filter of the list (a slice of
// it, the frames still to make) keeps what is left as runs.
class FrameList {
public:
    struct Run {
        std::int64_t First, Last;
    };

    FrameList() = default;  // no frames
    static FrameList Of(FrameRange range);

    std::int64_t Count() const { return count_; }
    bool Empty() const { return count_ == 0; }
    // The smallest and the largest frame; not for an empty list.
    std::int64_t First() const { return runs_.front().First; }
    std::int64_t Last() const { return runs_.back().Last; }
    // The frame at `index`, 0 to Count() - 1.
    std::int64_t At(std::int64_t index) const;
    bool Contains(std::int64_t n) const;
    const std::vector<Run>& Runs() const { return runs_; }

    // Calls f(n) for each frame in order.
    template <class F>
    void ForEach(F f) const {
        for (const Run& r : runs_) {
            for (std::int64_t n = r.First; n <= r.Last; ++n) f(n);
        }
    }

    // Adds frame `n`, which must be larger than Last(); throws std::invalid_argument if not.
    void Append(std::int64_t n);
    // The frames at indices `begin` to `end` - 1, clamped to the list.
    FrameList Slice(std::int64_t begin, std::int64_t end) const;
    // The frames for which `keep(n)` is true, in order.
    template <class Keep>
    FrameList Filter(Keep keep) const {
        FrameList kept;
        ForEach([&](std::int64_t n) {
            if (keep(n)) kept.Append(n);
        });
        return kept;
    }

private:
    void AppendRun(std::int64_t first, std::int64_t last);

    std::vector<Run> runs_;
    std::vector<std::int64_t> starts_;  // the index of each run's first frame
    std::int64_t count_ = 0;
};

// Slice K of N of a job's frames, for array jobs: the frames are cut into N contiguous
// runs in order, the first (count mod N) one frame longer than the rest, so that N tasks
// given K = 0 to N-1 render every frame exactly once. K counts from 0, as a scheduler's
// task index does (Slurm's array index, a Kubernetes indexed job's completion index).
struct FrameSlice {
    std::int64_t Index = 0;  // K
    std::int64_t Count = 1;  // N

    // "K/N". Throws UsageError naming --slice.
    static FrameSlice Parse(const std::string& text);
    // This slice of `frames`; empty when there are fewer frames than slices and K is past
    // them.
    FrameList Of(const FrameList& frames) const;
};

// Frames per second as the host's time scale: "30" or "30000/1001"; frame n is at time
// n * FrameDuration in units of 1/TimeScale seconds.
struct FrameRate {
    std::uint32_t TimeScale = 30;
    std::uint32_t FrameDuration = 1;

    static FrameRate Parse(const std::string& text);
    std::int32_t TimeOf(std::int64_t frame) const;  // throws UsageError past the 32-bit time

    // A GIF's frame delay for this rate: hundredths of a second, the nearest to one frame's
    // duration that GIF's 16-bit field holds, 1 to 65535. `Clamped`: the rate is faster
    // than 100 or slower than 100/65535 frames per second, and plays at the nearest end.
    struct GifDelay {
        std::uint16_t Hundredths;
        bool Clamped;
    };
    GifDelay ForGif() const;
};

}  // namespace Quivara::Cli

/*
 * Turns finished renders into output: printed hashes, image files, one file of many frames, a
 * movie or a sheet. Put takes one render and Commit finishes the job and returns its summary line.
 * The animation and movie sinks append without a lock, so they answer InOrder with true and need
 * their Puts one at a time in frame order. The others key each render by its index or frame
 * number, so those may finish in another order. The sinks that take a stop token keep a reference
 * to it, so it must outlive them.
 */
#include "cli/job/Sinks.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>

namespace Quivara::Cli {
namespace {

using Standin::HostImage;

// Needs one call, Put or Skip, for each index from 0 up. An index that never arrives holds back
// all later lines, and one that comes again after it was printed would stay at the front of the
// map and block the rest.
class ChecksumSink final : public Sink {
public:
    ChecksumSink(bool numbered, std::vector<std::string> names) : numbered_(numbered), names_(std::move(names)) {}

    void Put(std::int64_t index, std::int64_t n, HostImage&& render, const Files::PixelLayout&, const std::string&) override {
        // The hash is computed before Done takes the lock, so workers hash side by side and only
        // the printing is serial.
        Done(index, Line{n, Standin::PixelChecksum(render), true});
    }
    void Skip(std::int64_t index) override { Done(index, Line{0, 0, false}); }

    std::string Commit(const FrameList&) override { return ""; }

    // A hash is the frame's output: one still waiting for the frames before it when the
    // run stops is never printed, and so not made.
    std::optional<std::int64_t> Kept() const override {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    struct Line {
        std::int64_t Frame;
        std::uint64_t Hash;
        bool Rendered;
    };

    void Done(std::int64_t index, Line line) {
        std::lock_guard lock(mutex_);
        waiting_.emplace(index, line);
        // The map is sorted by index, so its first entry is the only one that can be next. If 1
        // and 2 arrive first they wait; when 0 arrives, all three are printed in one pass and
        // printed_ becomes 3.
        for (auto next = waiting_.begin(); next != waiting_.end() && next->first == printed_;
             next = waiting_.erase(next), ++printed_) {
            const Line& l = next->second;
            // A skipped item still moves printed_ on, through the loop's own step, but prints
            // nothing and is not counted in shown_.
            if (!l.Rendered) continue;
            if (!names_.empty()) {
                // Names go by item index, not by frame number, so there must be one for each item,
                // skipped ones included.
                fmt::print("{:016x}  {}\n", l.Hash, names_[std::size_t(next->first)]);
            } else if (numbered_) {
                fmt::print("{} {:016x}\n", l.Frame, l.Hash);
            } else {
                fmt::print("{:016x}\n", l.Hash);
            }
            // Standard output is usually buffered when it is a pipe; without the flush the reader
            // would get the hashes late and in blocks.
            std::fflush(stdout);
            ++shown_;
        }
    }

    bool numbered_;
    std::vector<std::string> names_;
    mutable std::mutex mutex_;
    std::map<std::int64_t, Line> waiting_;  // done, behind an item still rendering
    std::int64_t printed_ = 0;  // items past, printed or skipped
    std::int64_t shown_ = 0;    // hashes printed
};

// Nothing here changes after construction, so Puts of different frames share no state of the sink.
// Without a pattern each Put writes the same path, which suits a job of one render.
class FileSink final : public Sink {
public:
    FileSink(std::string output, std::optional<FramePattern> pattern, const StopToken& stop)
        : output_(std::move(output)), pattern_(std::move(pattern)), stop_(stop) {}

    void Put(std::int64_t, std::int64_t n, HostImage&& render, const Files::PixelLayout& layout,
             const std::string& note) override {
        Files::WriteImage(Path(n), render, layout, stop_, note);
    }

    std::string Commit(const FrameList& frames) override {
        if (!pattern_) return fmt::format("wrote {}", output_);
        // First and Last are asked only of a list that has frames.
        if (frames.Empty()) return "";
        return fmt::format("wrote {} frames, {} to {}", frames.Count(), Path(frames.First()), Path(frames.Last()));
    }

private:
    std::string Path(std::int64_t n) const { return pattern_ ? pattern_->Expand(n) : output_; }

    std::string output_;
    std::optional<FramePattern> pattern_;
    const StopToken& stop_;
};

// outputs_ and holds_ run in parallel: item k uses entry k of both, so they must be of equal
// length.
class FilesSink final : public Sink {
public:
    FilesSink(std::vector<std::string> outputs, std::vector<OutputHolds> holds, std::shared_ptr<RunLosses> losses,
              std::string where, const StopToken& stop)
        : outputs_(std::move(outputs)), holds_(std::move(holds)), losses_(std::move(losses)),
          where_(std::move(where)), stop_(stop) {}

    void Put(std::int64_t index, std::int64_t, HostImage&& render, const Files::PixelLayout& layout,
             const std::string& note) override {
        const std::size_t k = std::size_t(index);
        losses_->Check(outputs_[k], holds_[k], layout, render.GetDepth());
        Files::WriteImage(outputs_[k], render, layout, stop_, note);
        // Counted only once the write has returned, so a file whose write throws is not in the
        // summary. The counter is atomic because several workers may get here at once.
        ++written_;
    }

    std::string Commit(const FrameList&) override {
        return fmt::format("wrote {} file{} {}", written_.load(), written_ == 1 ? "" : "s", where_);
    }

private:
    std::vector<std::string> outputs_;
    std::vector<OutputHolds> holds_;
    std::shared_ptr<RunLosses> losses_;
    std::string where_;
    const StopToken& stop_;
    std::atomic<std::int64_t> written_{0};
};

class AnimationSink final : public Sink {
public:
    AnimationSink(std::string output, double fps, const StopToken& stop)
        : output_(std::move(output)), fps_(fps), stop_(stop) {}

    bool InOrder() const override { return true; }
    bool KeepsAtCommit() const override { return true; }

    // The file takes the channels of the first frame's input.
    void Put(std::int64_t, std::int64_t, HostImage&& render, const Files::PixelLayout& layout,
             const std::string&) override {
        // Created with the first frame because the layout is not known before it. Later frames'
        // layouts are ignored.
        if (!writer_) writer_ = Files::CreateFramesWriter(output_, fps_, layout, stop_);
        writer_->Append(render);
    }

    std::string Commit(const FrameList& frames) override {
        if (writer_) writer_->Commit();
        return fmt::format("wrote {}, {} frames", output_, frames.Count());
    }

private:
    std::string output_;
    double fps_;
    const StopToken& stop_;
    std::unique_ptr<Files::FramesWriter> writer_;
};

// Unlike the animation sink, this one creates its writer in the constructor, before any frame
// arrives, as the encoding and rate are already known.
class MovieSink final : public Sink {
public:
    // The writer is given the member output_, since the parameter has been moved from by then.
    // Members are built in the order they are declared, so output_ must stay declared before
    // writer_.
    MovieSink(std::string output, const Movies::Encoding& encoding, FrameRate rate,
              std::optional<Movies::AudioCopy> audio, const StopToken& stop)
        : output_(std::move(output)), label_(encoding.Label),
          writer_(Movies::CreateMovieWriter(output_, encoding, Movies::Rate{rate.TimeScale, rate.FrameDuration},
                                            std::move(audio), stop)) {}

    // The encoder takes the frames as a stream; the workers render ahead of it, each
    // holding its finished frame until its turn, so at most one frame a worker waits.
    bool InOrder() const override { return true; }
    bool KeepsAtCommit() const override { return true; }

    void Put(std::int64_t, std::int64_t, HostImage&& render, const Files::PixelLayout&, const std::string&) override {
        writer_->Append(render);
    }

    std::string Commit(const FrameList& frames) override {
        // Comes before the summary, so that if it throws, nothing is reported as written.
        writer_->Commit();
        return fmt::format("wrote {}, {} frame{} ({})", output_, frames.Count(), frames.Count() == 1 ? "" : "s",
                           label_);
    }

private:
    std::string output_;
    std::string label_;
    std::unique_ptr<Movies::MovieWriter> writer_;
};

// Holds all tiles in memory until Commit, since the sheet is written as one picture. tiles_ takes
// its size from sheet_, so it must stay declared after it.
class SheetSink final : public Sink {
public:
    SheetSink(std::string output, Files::ContactSheet sheet, Standin::Depth depth, const StopToken& stop)
        : output_(std::move(output)), sheet_(std::move(sheet)), depth_(depth), stop_(stop),
          tiles_(sheet_.Tiles.size()) {}

    bool KeepsAtCommit() const override { return true; }

    void Put(std::int64_t index, std::int64_t, HostImage&& render, const Files::PixelLayout&, const std::string&) override {
        tiles_[std::size_t(index)] = std::move(render);  // each tile its own element: no lock
    }

    std::string Commit(const FrameList&) override {
        // The sheet only points at the pixels. The pointers stay good through the write because
        // tiles_ is never resized after construction.
        for (std::size_t t = 0; t < tiles_.size(); ++t) sheet_.Tiles[t].Pixels = &tiles_[t];
        Files::WriteContactSheet(output_, sheet_, depth_, stop_);
        return fmt::format("wrote {}, {} tiles of {}x{}", output_, tiles_.size(), sheet_.TileWidth, sheet_.TileHeight);
    }

private:
    std::string output_;
    Files::ContactSheet sheet_;
    Standin::Depth depth_;
    const StopToken& stop_;
    std::vector<HostImage> tiles_;
};

}  // namespace

std::unique_ptr<Sink> MakeChecksumSink(bool numbered, std::vector<std::string> names) {
    return std::make_unique<ChecksumSink>(numbered, std::move(names));
}

// The sink keeps the reference to `stop` that is passed through here, not a copy, as do the other
// functions below.
std::unique_ptr<Sink> MakeFileSink(std::string output, std::optional<FramePattern> pattern, const StopToken& stop) {
    return std::make_unique<FileSink>(std::move(output), std::move(pattern), stop);
}

std::unique_ptr<Sink> MakeFilesSink(std::vector<std::string> outputs, std::vector<OutputHolds> holds,
                                    std::shared_ptr<RunLosses> losses, std::string where, const StopToken& stop) {
    return std::make_unique<FilesSink>(std::move(outputs), std::move(holds), std::move(losses), std::move(where), stop);
}

std::unique_ptr<Sink> MakeAnimationSink(std::string output, double fps, const StopToken& stop) {
    return std::make_unique<AnimationSink>(std::move(output), fps, stop);
}

std::unique_ptr<Sink> MakeMovieSink(std::string output, const Movies::Encoding& encoding, FrameRate rate,
                                    std::optional<Movies::AudioCopy> audio, const StopToken& stop) {
    return std::make_unique<MovieSink>(std::move(output), encoding, rate, std::move(audio), stop);
}

std::unique_ptr<Sink> MakeSheetSink(std::string output, Files::ContactSheet sheet, Standin::Depth depth,
                                    const StopToken& stop) {
    return std::make_unique<SheetSink>(std::move(output), std::move(sheet), depth, stop);
}

}  // namespace Quivara::Cli

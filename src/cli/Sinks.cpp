/*
 * Turns rendered frames into output: checksums on standard output, an image file per frame, an
 * animation or movie, or a contact sheet. Frames arrive through Put, and Commit then completes the
 * output and returns the line to report, which may be empty. Checksums and image files leave
 * during Put and can come in any order, while an animation or movie has to be fed in order.
 * Animations, movies and sheets are completed only by Commit. The factories at the end are the way
 * to these classes from outside.
 */
#include "Sinks.h"

#include <fmt/format.h>

#include <cstdio>
#include <map>
#include <mutex>

namespace Quivara::Cli {
namespace {

using Standin::HostImage;

// Prints the hashes in index order though frames may finish in any order. Indices have to run from
// 0 without gaps or repeats: a missing one holds back all that follow, and one that comes again
// after it was printed would stay at the front of the map and block the rest.
class ChecksumSink final : public Sink {
public:
    explicit ChecksumSink(bool numbered) : numbered_(numbered) {}

    void Put(std::int64_t index, std::int64_t n, HostImage&& render, const std::string&) override {
        // Hashed before the lock is taken, so that threads wait for each other only while storing
        // and printing.
        const std::uint64_t hash = Standin::PixelChecksum(render);
        std::lock_guard lock(mutex_);
        waiting_.emplace(index, Line{n, hash});
        // Prints the unbroken run that starts at printed_. If 1 and 2 arrive first they wait here;
        // when 0 arrives, all three are printed.
        for (auto next = waiting_.begin(); next != waiting_.end() && next->first == printed_;
             next = waiting_.erase(next), ++printed_) {
            if (numbered_) {
                fmt::print("{} {:016x}\n", next->second.Frame, next->second.Hash);
            } else {
                fmt::print("{:016x}\n", next->second.Hash);
            }
            // Whoever reads the output through a pipe gets each line at once, and finished lines
            // survive a later abort.
            std::fflush(stdout);
        }
    }

    std::string Commit(const FrameList&) override { return ""; }

private:
    struct Line {
        std::int64_t Frame;
        std::uint64_t Hash;
    };
    bool numbered_;
    std::mutex mutex_;
    std::map<std::int64_t, Line> waiting_;  // done, behind a frame still rendering
    std::int64_t printed_ = 0;
};

// Holds no state that changes between frames, so Put needs no lock as long as each frame has its
// own path. Without a pattern every frame would go to the same file, so that case suits a single
// frame only.
class FileSink final : public Sink {
public:
    FileSink(std::string output, std::optional<FramePattern> pattern, Files::PixelLayout layout, const StopToken& stop)
        : output_(std::move(output)), pattern_(std::move(pattern)), layout_(std::move(layout)), stop_(stop) {}

    void Put(std::int64_t, std::int64_t n, HostImage&& render, const std::string& note) override {
        Files::WriteImage(Path(n), render, layout_, stop_, note);
    }

    std::string Commit(const FrameList& frames) override {
        if (!pattern_) return fmt::format("wrote {}", output_);
        // Has to come before First() and Last(), as an empty list has no frames to name.
        if (frames.Empty()) return "";
        return fmt::format("wrote {} frames, {} to {}", frames.Count(), Path(frames.First()), Path(frames.Last()));
    }

private:
    std::string Path(std::int64_t n) const { return pattern_ ? pattern_->Expand(n) : output_; }

    std::string output_;
    std::optional<FramePattern> pattern_;
    Files::PixelLayout layout_;
    // Kept by reference, so the token has to outlive the sink.
    const StopToken& stop_;
};

class AnimationSink final : public Sink {
public:
    // The writer is made from output_, not from the parameter, which has been moved from by then.
    // This relies on output_ being declared before writer_.
    AnimationSink(std::string output, double fps, const Files::PixelLayout& layout, const StopToken& stop)
        : output_(std::move(output)), writer_(Files::CreateFramesWriter(output_, fps, layout, stop)) {}

    bool InOrder() const override { return true; }
    bool KeepsAtCommit() const override { return true; }

    // Append gets no frame number, so the order of the calls is the order in the file; InOrder
    // asks the caller for that.
    void Put(std::int64_t, std::int64_t, HostImage&& render, const std::string&) override {
        writer_->Append(render);
    }

    std::string Commit(const FrameList& frames) override {
        writer_->Commit();
        return fmt::format("wrote {}, {} frames", output_, frames.Count());
    }

private:
    std::string output_;
    std::unique_ptr<Files::FramesWriter> writer_;
};

class MovieSink final : public Sink {
public:
    // The rate is passed on as a fraction, so 30000/1001 stays exact instead of being rounded to a
    // decimal.
    MovieSink(std::string output, const Movies::Encoding& encoding, FrameRate rate,
              std::optional<Movies::AudioCopy> audio, const StopToken& stop)
        : output_(std::move(output)), label_(encoding.Label),
          writer_(Movies::CreateMovieWriter(output_, encoding, Movies::Rate{rate.TimeScale, rate.FrameDuration},
                                            std::move(audio), stop)) {}

    // The encoder takes the frames as a stream; the workers render ahead of it, each
    // holding its finished frame until its turn, so at most one frame a worker waits.
    bool InOrder() const override { return true; }
    bool KeepsAtCommit() const override { return true; }

    void Put(std::int64_t, std::int64_t, HostImage&& render, const std::string&) override {
        writer_->Append(render);
    }

    std::string Commit(const FrameList& frames) override {
        writer_->Commit();
        return fmt::format("wrote {}, {} frame{} ({})", output_, frames.Count(), frames.Count() == 1 ? "" : "s",
                           label_);
    }

private:
    std::string output_;
    std::string label_;
    std::unique_ptr<Movies::MovieWriter> writer_;
};

// Collects all tiles in memory and writes them together in Commit, so the memory needed grows with
// the number of tiles.
class SheetSink final : public Sink {
public:
    // tiles_ gets its full size here, from sheet_ and not from the moved parameter, and is not
    // resized later. Put from several threads and the pointers taken in Commit both depend on
    // that.
    SheetSink(std::string output, Files::ContactSheet sheet, Standin::Depth depth, const StopToken& stop)
        : output_(std::move(output)), sheet_(std::move(sheet)), depth_(depth), stop_(stop),
          tiles_(sheet_.Tiles.size()) {}

    bool KeepsAtCommit() const override { return true; }

    // The index is the tile's position in the sheet and is not checked, so it has to be below the
    // number of tiles.
    void Put(std::int64_t index, std::int64_t, HostImage&& render, const std::string&) override {
        tiles_[std::size_t(index)] = std::move(render);  // each tile its own element: no lock
    }

    // Every Put has to be over by now, since the tiles are read without a lock. The sheet only
    // points at the pixels, which stay owned by tiles_.
    std::string Commit(const FrameList&) override {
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

std::unique_ptr<Sink> MakeChecksumSink(bool numbered) { return std::make_unique<ChecksumSink>(numbered); }

std::unique_ptr<Sink> MakeFileSink(std::string output, std::optional<FramePattern> pattern, Files::PixelLayout layout,
                                   const StopToken& stop) {
    return std::make_unique<FileSink>(std::move(output), std::move(pattern), std::move(layout), stop);
}

std::unique_ptr<Sink> MakeAnimationSink(std::string output, double fps, Files::PixelLayout layout,
                                        const StopToken& stop) {
    return std::make_unique<AnimationSink>(std::move(output), fps, layout, stop);
}

std::unique_ptr<Sink> MakeMovieSink(std::string output, const Movies::Encoding& encoding, FrameRate rate,
                                    std::optional<Movies::AudioCopy> audio, const StopToken& stop) {
    return std::make_unique<MovieSink>(std::move(output), encoding, rate, std::move(audio), stop);
}

// Any Pixels pointers already in the sheet's tiles are replaced at Commit.
std::unique_ptr<Sink> MakeSheetSink(std::string output, Files::ContactSheet sheet, Standin::Depth depth,
                                    const StopToken& stop) {
    return std::make_unique<SheetSink>(std::move(output), std::move(sheet), depth, stop);
}

}  // namespace Quivara::Cli

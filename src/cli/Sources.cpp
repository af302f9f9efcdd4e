/*
 * Supplies the input image for each frame to render: one still for all, a file of a numbered
 * sequence, or a frame of a movie. Except for the still, which comes ready, an image is read when
 * its frame is asked for and then goes through PrepareInput with the job's depth and frame
 * settings. DroppingSource wraps another source and also asks it for the frames that are not
 * wanted, so that it gets past them. The factories at the end are the way to these classes from
 * outside.
 */
#include "Sources.h"

#include "Inputs.h"

#include <fmt/format.h>

#include <mutex>

namespace Quivara::Cli {
namespace {

using Standin::HostImage;

// Every frame shares the same image, so nothing is copied. It is handed out as it is, without
// PrepareInput, so the caller has to have prepared it.
class StillSource final : public Source {
public:
    StillSource(std::shared_ptr<const HostImage> image, Files::PixelLayout layout)
        : Source(std::move(layout)), image_(std::move(image)) {}
    std::shared_ptr<const HostImage> Frame(std::int64_t) override { return image_; }

private:
    std::shared_ptr<const HostImage> image_;
};

// Each frame read when it renders, by the derived class.
class ReadSource : public Source {
public:
    // The frame settings are copied, but the console is kept by reference and has to outlive the
    // source.
    ReadSource(std::string name, Files::PixelLayout layout, Standin::Depth depth, const Standin::FrameSettings& frame,
               Console& console)
        : Source(std::move(layout)), name_(std::move(name)), depth_(depth), frame_(frame), console_(console) {}

    std::shared_ptr<const HostImage> Frame(std::int64_t n) override {
        Files::LoadedImage loaded = Read(n);
        // The note carries the source's name and not the frame's own file, so its text is the same
        // for every frame.
        NoteClipping(console_, name_, loaded);
        return PrepareInput(std::make_shared<const HostImage>(std::move(loaded.Pixels)), depth_, frame_);
    }

private:
    // Gives the raw image of frame n; Frame does the rest. Frame adds no lock around it, so an
    // override has to cope with as many threads as call Frame.
    virtual Files::LoadedImage Read(std::int64_t n) = 0;

    std::string name_;
    Standin::Depth depth_;
    Standin::FrameSettings frame_;
    Console& console_;
};

class SequenceSource final : public ReadSource {
public:
    SequenceSource(FramePattern pattern, std::string name, Files::PixelLayout layout, Standin::Depth depth,
                   const Standin::FrameSettings& frame, Console& console)
        : ReadSource(std::move(name), std::move(layout), depth, frame, console), pattern_(std::move(pattern)) {}

private:
    // The frame number goes straight into the file name, so it is the number in the sequence and
    // not a position counted from its first file.
    Files::LoadedImage Read(std::int64_t n) override { return Files::ReadImage(pattern_.Expand(n)); }

    FramePattern pattern_;
};

class MovieSource final : public ReadSource {
public:
    MovieSource(std::unique_ptr<Files::FrameReader> reader, std::string name, Files::PixelLayout layout,
                Standin::Depth depth, const Standin::FrameSettings& frame, Console& console)
        : ReadSource(std::move(name), std::move(layout), depth, frame, console), reader_(std::move(reader)) {}

    std::optional<std::int64_t> Frames() const override { return reader_->Frames(); }

private:
    // The reader counts in int, so n has to fit in one.
    Files::LoadedImage Read(std::int64_t n) override { return reader_->Read(int(n)); }

    std::unique_ptr<Files::FrameReader> reader_;
};

// Unlike MovieSource, it is told the frame count and rate when it is made instead of asking the
// reader, and it has no clipping to report.
class MoviePipeSource final : public Source {
public:
    MoviePipeSource(std::unique_ptr<Movies::MovieReader> reader, Files::PixelLayout layout, Standin::Depth depth,
                    const Standin::FrameSettings& frame, std::int64_t frames, std::optional<FrameRate> rate)
        : Source(std::move(layout)), reader_(std::move(reader)), depth_(depth), frame_(frame), frames_(frames),
          rate_(rate) {}

    std::shared_ptr<const HostImage> Frame(std::int64_t n) override {
        return PrepareInput(std::make_shared<const HostImage>(reader_->Read(n)), depth_, frame_);
    }
    std::optional<std::int64_t> Frames() const override { return frames_; }
    std::optional<FrameRate> Rate() const override { return rate_; }

private:
    std::unique_ptr<Movies::MovieReader> reader_;
    Standin::Depth depth_;
    Standin::FrameSettings frame_;
    std::int64_t frames_;
    std::optional<FrameRate> rate_;
};

class DroppingSource final : public Source {
public:
    // The base class is built before the members, so Layout() is still read from a valid pointer
    // before source_ takes it over.
    DroppingSource(std::unique_ptr<Source> source, FrameList dropped)
        : Source(source->Layout()), source_(std::move(source)), dropped_(std::move(dropped)) {}

    // Before frame n, asks the source for each dropped frame below n that has not been asked for
    // yet, and throws the images away. With 2, 3 and 7 dropped, Frame(5) first asks for 2 and 3,
    // Frame(6) for nothing more, and Frame(8) for 7. Dropped frames after the last wanted one are
    // not asked for.
    std::shared_ptr<const HostImage> Frame(std::int64_t n) override {
        {
            std::lock_guard lock(mutex_);
            // dropped_ has to ascend, as the loop stops at the first frame that is not below n.
            // The lock lets only one thread ask for a given dropped frame. next_ moves on only
            // after the call returns, so a frame whose read throws is asked for again next time.
            for (; next_ < dropped_.Count() && dropped_.At(next_) < n; ++next_) source_->Frame(dropped_.At(next_));
        }
        // Outside the lock, so that threads can wait for their wanted frames at the same time.
        return source_->Frame(n);
    }
    std::optional<std::int64_t> Frames() const override { return source_->Frames(); }
    std::optional<FrameRate> Rate() const override { return source_->Rate(); }

private:
    std::unique_ptr<Source> source_;
    FrameList dropped_;
    std::mutex mutex_;
    std::int64_t next_ = 0;  // the index in dropped_ of the next frame to let go
};

}  // namespace

// Takes over the source. The wrapper reports that source's own frame count, with the dropped
// frames still included.
std::unique_ptr<Source> DropFrames(std::unique_ptr<Source> source, FrameList dropped) {
    return std::make_unique<DroppingSource>(std::move(source), std::move(dropped));
}

std::unique_ptr<Source> MakeMoviePipeSource(std::unique_ptr<Movies::MovieReader> reader, Files::PixelLayout layout,
                                            Standin::Depth depth, const Standin::FrameSettings& frame,
                                            std::int64_t frames, std::optional<FrameRate> rate) {
    return std::make_unique<MoviePipeSource>(std::move(reader), std::move(layout), depth, frame, frames, rate);
}

// The image has to have been through PrepareInput already, for the depth and frame settings of
// this job.
std::unique_ptr<Source> MakeStillSource(std::shared_ptr<const HostImage> prepared, Files::PixelLayout layout) {
    return std::make_unique<StillSource>(std::move(prepared), std::move(layout));
}

std::unique_ptr<Source> MakeSequenceSource(FramePattern pattern, std::string name, Files::PixelLayout layout,
                                           Standin::Depth depth, const Standin::FrameSettings& frame,
                                           Console& console) {
    return std::make_unique<SequenceSource>(std::move(pattern), std::move(name), std::move(layout), depth, frame,
                                            console);
}

std::unique_ptr<Source> MakeMovieSource(std::unique_ptr<Files::FrameReader> reader, std::string name,
                                        Files::PixelLayout layout, Standin::Depth depth,
                                        const Standin::FrameSettings& frame, Console& console) {
    return std::make_unique<MovieSource>(std::move(reader), std::move(name), std::move(layout), depth, frame,
                                         console);
}

// Says nothing unless the loader marked the image as clipped, so callers can pass every image they
// load.
void NoteClipping(Console& console, const std::string& name, const Files::LoadedImage& loaded) {
    if (!loaded.Clipped) return;
    console.Note(fmt::format("{}: values outside 0..1 are clipped, since floating-point files render at 16 bits",
                             name));
}

}  // namespace Quivara::Cli

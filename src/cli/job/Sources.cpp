/*
 * Supplies the input picture of each frame, prepared for rendering, with the pixel layout its
 * output should follow. Sources that read frames one by one share the steps in ReadSource::Frame:
 * read, note what was lost, choose the depth, prepare; the derived classes supply only the reading
 * and the name. A still hands out one picture made beforehand, and piped movies use a layout and
 * depth fixed for the whole movie. DroppingSource wraps another source and reads unwanted frames
 * in passing. The reading sources add no lock of their own around a read.
 */
#include "cli/job/Sources.h"

#include "cli/job/Inputs.h"

#include <fmt/format.h>

#include <mutex>

namespace Quivara::Cli {
namespace {

using Standin::HostImage;

// Gives the same picture for any frame number. The returned copy shares the pixels through the
// shared pointer, and they are const, so renders side by side can use them.
class StillSource final : public Source {
public:
    StillSource(std::shared_ptr<const HostImage> image, Files::PixelLayout layout)
        : frame_{std::move(image), std::move(layout)} {}
    SourceFrame Frame(std::int64_t) override { return frame_; }

private:
    SourceFrame frame_;
};

// Each frame read when it renders, by the derived class, with the layout of its own file.
class ReadSource : public Source {
public:
    ReadSource(std::optional<Standin::Depth> depth, const Standin::FrameSettings& frame, Console& console)
        : depth_(depth), frame_(frame), console_(console) {}

    // Runs on the caller's thread and keeps nothing between calls, so a frame asked for twice is
    // read twice.
    SourceFrame Frame(std::int64_t n) override {
        Files::LoadedImage loaded = Read(n);
        const std::string name = Name(n);
        if (!loaded.ChannelNote.empty()) console_.Note(fmt::format("{}: {}", name, loaded.ChannelNote));
        // Both notes are made while `loaded` is still whole; its layout and pixels are moved out
        // below.
        NoteClipping(console_, name, loaded);
        SourceFrame out;
        out.Layout = std::move(loaded.Layout);
        // A depth given for the job wins; otherwise each file's own layout decides, so the depth
        // can differ from frame to frame.
        const Standin::Depth depth = depth_.value_or(out.Layout.RenderDepth());
        // With a given depth the layout's sample type must follow it, or it would still describe
        // the file's samples. A 16-bit file rendered at 8 bits becomes UInt8; without a given
        // depth the type stays as read.
        if (depth_) out.Layout.Type = depth == Standin::Depth::Bits8 ? Files::SampleType::UInt8 : Files::SampleType::UInt16;
        out.Image = PrepareInput(std::make_shared<const HostImage>(std::move(loaded.Pixels)), depth, frame_);
        return out;
    }

protected:
    Console& Notes() { return console_; }

private:
    virtual Files::LoadedImage Read(std::int64_t n) = 0;
    // Frame n's input as the notes name it.
    virtual std::string Name(std::int64_t n) const = 0;

    std::optional<Standin::Depth> depth_;
    Standin::FrameSettings frame_;
    Console& console_;
};

// The frame number goes into the pattern at each read, so no list of paths is held, however long
// the sequence.
class SequenceSource final : public ReadSource {
public:
    SequenceSource(FramePattern pattern, std::string name, std::optional<Standin::Depth> depth,
                   const Standin::FrameSettings& frame, const Files::ReadLimits& limits, Console& console)
        : ReadSource(depth, frame, console), pattern_(std::move(pattern)), name_(std::move(name)), limits_(limits) {}

private:
    Files::LoadedImage Read(std::int64_t n) override { return Files::ReadImage(pattern_.Expand(n), limits_); }
    // The pattern: one note for the sequence, not one per frame.
    std::string Name(std::int64_t) const override { return name_; }

    FramePattern pattern_;
    std::string name_;
    Files::ReadLimits limits_;
};

// Here n is an index into files_, not a number from a file name, and must be below the count of
// files.
class FilesSource final : public ReadSource {
public:
    FilesSource(std::vector<std::string> files, std::optional<Standin::Depth> depth,
                const Standin::FrameSettings& frame, const Files::ReadLimits& limits, Console& console)
        : ReadSource(depth, frame, console), files_(std::move(files)), limits_(limits) {}

private:
    Files::LoadedImage Read(std::int64_t n) override {
        const std::string& path = files_[std::size_t(n)];
        // Opened before it is read, so that the count of images in the header can be noted; the
        // pixels then come from the same open file.
        std::unique_ptr<Files::InputFile> file = Files::OpenImage(path, limits_);
        if (const int images = file->Info().Images; images > 1) {
            Notes().Note(fmt::format("{} holds {} images; rendering the first", path, images));
        }
        return file->Read();
    }
    std::string Name(std::int64_t n) const override { return files_[std::size_t(n)]; }

    std::vector<std::string> files_;
    Files::ReadLimits limits_;
};

// One reader serves all the frames, so its own rules on order and threads apply to the callers of
// Frame.
class MovieSource final : public ReadSource {
public:
    MovieSource(std::unique_ptr<Files::FrameReader> reader, std::string name, std::optional<Standin::Depth> depth,
                const Standin::FrameSettings& frame, Console& console)
        : ReadSource(depth, frame, console), reader_(std::move(reader)), name_(std::move(name)) {}

    std::optional<std::int64_t> Frames() const override { return reader_->Frames(); }

private:
    // The number is narrowed to int, so it must fit in one.
    Files::LoadedImage Read(std::int64_t n) override { return reader_->Read(int(n)); }
    std::string Name(std::int64_t) const override { return name_; }

    std::unique_ptr<Files::FrameReader> reader_;
    std::string name_;
};

// The layout, depth, frame count and rate are settled by whoever creates it and are not checked
// against what the reader delivers.
class MoviePipeSource final : public Source {
public:
    MoviePipeSource(std::unique_ptr<Movies::MovieReader> reader, Files::PixelLayout layout, Standin::Depth depth,
                    const Standin::FrameSettings& frame, std::int64_t frames, std::optional<FrameRate> rate)
        : reader_(std::move(reader)), layout_(std::move(layout)), depth_(depth), frame_(frame), frames_(frames),
          rate_(rate) {}

    SourceFrame Frame(std::int64_t n) override {
        return {PrepareInput(std::make_shared<const HostImage>(reader_->Read(n)), depth_, frame_), layout_};
    }
    std::optional<std::int64_t> Frames() const override { return frames_; }
    std::optional<FrameRate> Rate() const override { return rate_; }

private:
    std::unique_ptr<Movies::MovieReader> reader_;
    Files::PixelLayout layout_;
    Standin::Depth depth_;
    Standin::FrameSettings frame_;
    std::int64_t frames_;
    std::optional<FrameRate> rate_;
};

// Asks the inner source for the dropped frames too and throws the results away, so the source is
// still taken through them. `dropped_` must be in ascending order, because the loop in Frame stops
// at the first entry that is not below n.
class DroppingSource final : public Source {
public:
    DroppingSource(std::unique_ptr<Source> source, FrameList dropped)
        : source_(std::move(source)), dropped_(std::move(dropped)) {}

    SourceFrame Frame(std::int64_t n) override {
        {
            std::lock_guard lock(mutex_);
            // With 3, 4 and 9 dropped, a call for 5 first reads 3 and 4 and leaves next_ at 2; a
            // call for 10 then reads only 9. If a read throws, next_ has not moved, so the
            // following call tries that frame again. Dropped frames after the last one asked for
            // are never read.
            for (; next_ < dropped_.Count() && dropped_.At(next_) < n; ++next_) source_->Frame(dropped_.At(next_));
        }
        // Outside the lock, so that reading the wanted frame does not hold back other workers; the
        // mutex guards only next_ and the dropped reads.
        return source_->Frame(n);
    }
    // The inner source's own count, with the dropped frames still in it.
    std::optional<std::int64_t> Frames() const override { return source_->Frames(); }
    std::optional<FrameRate> Rate() const override { return source_->Rate(); }

private:
    std::unique_ptr<Source> source_;
    FrameList dropped_;
    std::mutex mutex_;
    std::int64_t next_ = 0;  // the index in dropped_ of the next frame to let go
};

}  // namespace

std::unique_ptr<Source> DropFrames(std::unique_ptr<Source> source, FrameList dropped) {
    return std::make_unique<DroppingSource>(std::move(source), std::move(dropped));
}

std::unique_ptr<Source> MakeMoviePipeSource(std::unique_ptr<Movies::MovieReader> reader, Files::PixelLayout layout,
                                            Standin::Depth depth, const Standin::FrameSettings& frame,
                                            std::int64_t frames, std::optional<FrameRate> rate) {
    return std::make_unique<MoviePipeSource>(std::move(reader), std::move(layout), depth, frame, frames, rate);
}

// `prepared` must already have been through PrepareInput or need none, since StillSource hands it
// out as it is.
std::unique_ptr<Source> MakeStillSource(std::shared_ptr<const HostImage> prepared, Files::PixelLayout layout) {
    return std::make_unique<StillSource>(std::move(prepared), std::move(layout));
}

// The source keeps a reference to `console`, which must outlive it, but its own copies of `frame`
// and `limits`; the same holds for the files source below.
std::unique_ptr<Source> MakeSequenceSource(FramePattern pattern, std::string name,
                                           std::optional<Standin::Depth> depth, const Standin::FrameSettings& frame,
                                           const Files::ReadLimits& limits, Console& console) {
    return std::make_unique<SequenceSource>(std::move(pattern), std::move(name), depth, frame, limits, console);
}

std::unique_ptr<Source> MakeFilesSource(std::vector<std::string> files, std::optional<Standin::Depth> depth,
                                        const Standin::FrameSettings& frame, const Files::ReadLimits& limits,
                                        Console& console) {
    return std::make_unique<FilesSource>(std::move(files), depth, frame, limits, console);
}

std::unique_ptr<Source> MakeMovieSource(std::unique_ptr<Files::FrameReader> reader, std::string name,
                                        std::optional<Standin::Depth> depth, const Standin::FrameSettings& frame,
                                        Console& console) {
    return std::make_unique<MovieSource>(std::move(reader), std::move(name), depth, frame, console);
}

// Stands outside the unnamed namespace so that code which loads a picture without a ReadSource can
// give the same note.
void NoteClipping(Console& console, const std::string& name, const Files::LoadedImage& loaded) {
    if (!loaded.Clipped) return;
    console.Note(fmt::format("{}: values outside 0..1 are clipped, since floating-point files render at 16 bits",
                             name));
}

}  // namespace Quivara::Cli

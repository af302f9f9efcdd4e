// Reading a movie: one ffmpeg decodes the frames asked for to raw RGBA on a pipe, straight
// into the host's rows (the host's pixels are RGBA, 8 or 16 bits little-endian, as
// ffmpeg's rgba and rgba64le are).
#include "MoviesInternal.h"

#include "cli/run/Errors.h"

#include <fmt/format.h>

#include <bit>
#include <map>
#include <mutex>

namespace Quivara::Cli::Movies {
namespace {

static_assert(std::endian::native == std::endian::little, "rgba64le is the host's 16-bit pixel only here");

class PipeMovieReader final : public MovieReader {
public:
    PipeMovieReader(std::string path, const MovieInfo& info, std::int64_t first, std::int64_t count,
                    Standin::Depth depth, const StopToken& stop, Console& console)
        : path_(std::move(path)), info_(info), first_(first), end_(first + count), depth_(depth), stop_(stop),
          console_(console), next_(first) {}

    Standin::HostImage Read(std::int64_t n) override {
        std::lock_guard lock(mutex_);
        if (!failure_.empty()) throw std::runtime_error(failure_);
        if (const auto kept = kept_.find(n); kept != kept_.end()) {
            Standin::HostImage image = std::move(kept->second);
            kept_.erase(kept);
            return image;
        }
        if (n < next_ || n >= end_) {
            throw std::logic_error(fmt::format("{}: frame {} asked for out of turn", path_, n));
        }
        try {
            if (!decoder_) Start(SeekPointOrNone());
            for (; next_ < n; ++next_) kept_.emplace(next_, ReadFrame());
            Standin::HostImage image = ReadFrame();
            if (++next_ == end_) Finish();
            return image;
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception& e) {
            failure_ = e.what();
            kept_.clear();
            if (decoder_) decoder_->Kill();
            throw;
        }
    }

private:
    // Where to seek to; none when the packets cannot say, and then the decode starts at
    // the first frame, as it always may.
    std::optional<SeekPoint> SeekPointOrNone() {
        try {
            return FindSeekPoint(path_, info_, first_, stop_);
        } catch (const Cancelled&) {
            throw;
        } catch (const std::runtime_error&) {
            return std::nullopt;
        }
    }

    // A decode that starts at frame F > 0 seeks to the key frame at or before F (on the
    // input side: the demuxer jumps there, nothing before it is read or decoded), with the
    // time stamps as the file has them (-copyts, -seek_timestamp), and lets no frame
    // before F's own time stamp through. So the frames are exactly those from F on, by the
    // decoder's count. Should the seek land past F after all (a demuxer whose seeking is
    // coarse), the first frame after it is later than F, and then no frame at all is let
    // through: the decode starts again from the first frame.
    void Start(const std::optional<SeekPoint>& seek) {
        seeking_ = seek.has_value();
        std::vector<std::string> argv{RequireProgram("ffmpeg"), "-nostdin", "-hide_banner", "-loglevel", "error"};
        if (seek) {
            argv.insert(argv.end(), {"-copyts", "-seek_timestamp", "1", "-noaccurate_seek", "-ss", seek->KeySeconds});
        }
        argv.insert(argv.end(), {"-i", FileUrl(path_), "-map", fmt::format("0:{}", info_.Stream), "-an", "-sn", "-dn"});
        if (seek) {
            // st(0) holds whether the first frame after the seek came at or before F.
            argv.insert(argv.end(), {"-vf", fmt::format("select='st(0,if(eq(n,0),lte(pts,{0}),ld(0)))*gte(pts,{0})'",
                                                        seek->FramePts)});
        } else if (first_ > 0) {
            // The frames before the first are decoded (a frame may depend on them) but go
            // no further.
            argv.insert(argv.end(), {"-vf", fmt::format("trim=start_frame={}", first_)});
        }
        // Every decoded frame once, as it comes: no frame dropped or repeated to fit a rate.
        argv.insert(argv.end(), {"-fps_mode", "passthrough", "-frames:v", fmt::format("{}", end_ - first_), "-f",
                                 "rawvideo", "-pix_fmt", depth_ == Standin::Depth::Bits8 ? "rgba" : "rgba64le",
                                 "pipe:1"});
        decoder_ = std::make_unique<ChildProcess>(std::move(argv), ChildProcess::Stream::None,
                                                  ChildProcess::Stream::Pipe);
    }

    Standin::HostImage ReadFrame() {
        Standin::HostImage image(info_.Width, info_.Height, depth_);
        const std::size_t rowBytes =
            std::size_t(info_.Width) * (depth_ == Standin::Depth::Bits8 ? sizeof(Pixel8) : sizeof(Pixel16));
        for (std::int32_t y = 0; y < info_.Height; ++y) {
            void* row = depth_ == Standin::Depth::Bits8 ? static_cast<void*>(image.Row<Pixel8>(y))
                                                       : static_cast<void*>(image.Row<Pixel16>(y));
            const std::size_t got = decoder_->Read(row, rowBytes, stop_);
            if (got == rowBytes) continue;
            // The decoder's output ended inside the frames it was asked for.
            const bool ok = decoder_->Wait(stop_);
            if (ok && seeking_ && next_ == first_ && y == 0 && got == 0) {
                decoder_.reset();
                Start(std::nullopt);
                return ReadFrame();
            }
            // The file is cut short or damaged where its index does not show it: name the
            // last frame that came, and what the file declares or the decoder's reason.
            const bool came = next_ > first_ || first_ == 0;
            if (!ok) {
                throw std::runtime_error(came && next_ > 0 ? fmt::format("{}: could not be read past frame {}: {}", path_,
                                                                         next_ - 1, decoder_->Failure())
                                                           : fmt::format("{}: could not be read: {}", path_,
                                                                         decoder_->Failure()));
            }
            const std::string declared =
                info_.Declared.empty() ? fmt::format("{} frames, 0 to {}", info_.Frames, info_.Frames - 1) : info_.Declared;
            const std::string end = !came        ? fmt::format("its video ends before frame {}", next_)
                                    : next_ == 0 ? std::string("no frame of its video decodes")
                                                 : fmt::format("its video ends at frame {}", next_ - 1);
            throw std::runtime_error(
                fmt::format("{}: could not be read: {}, though the file declares {}", path_, end, declared));
        }
        // What the decoder said of frames it decoded on the way from the key frame (those
        // shown before it, whose references lie before the seek) is not of these frames.
        if (seeking_ && next_ == first_) decoder_->ForgetErrors();
        return image;
    }

    // Every frame is in: the decoder ends by itself.
    void Finish() {
        if (!decoder_->Wait(stop_)) {
            throw std::runtime_error(fmt::format("{}: could not be read: {}", path_, decoder_->Failure()));
        }
        // A damaged stream is decoded as far as it goes, its gaps hidden; say so.
        if (const std::string line = decoder_->LastErrorLine(); !line.empty()) {
            console_.Note(fmt::format("{}: ffmpeg found damage while decoding it: {}", path_, line));
        }
    }

    std::string path_;
    MovieInfo info_;
    std::int64_t first_, end_;
    Standin::Depth depth_;
    const StopToken& stop_;
    Console& console_;
    std::mutex mutex_;
    std::unique_ptr<ChildProcess> decoder_;
    std::int64_t next_;  // the frame the pipe gives next
    bool seeking_ = false;  // the decoder started at a key frame before the first frame
    std::map<std::int64_t, Standin::HostImage> kept_;  // decoded on the way to a later one
    std::string failure_;
};

}  // namespace

std::unique_ptr<MovieReader> OpenMovie(const std::string& path, const MovieInfo& info, std::int64_t first,
                                       std::int64_t count, Standin::Depth depth, const StopToken& stop,
                                       Console& console) {
    return std::make_unique<PipeMovieReader>(path, info, first, count, depth, stop, console);
}

}  // namespace Quivara::Cli::Movies

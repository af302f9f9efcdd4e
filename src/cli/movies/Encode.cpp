// Writing a movie: the container from the extension, the codec and its quality from a
// closed list, and one ffmpeg encoding the frames it is given on a pipe into a temporary
// file that is renamed into place once it reads back whole.
#include "Containers.h"
#include "MoviesInternal.h"

#include "cli/run/Errors.h"
#include "cli/run/Names.h"
#include "cli/run/PendingFile.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <filesystem>

namespace Quivara::Cli::Movies {
namespace {

enum class QualityKind {
    None,  // lossless, or nothing to choose
    Crf,  // a constant rate factor, 0 (best) to MaxCrf
    ProResProfile,
};

struct Codec {
    const char* Name;  // --video-codec
    const char* Encoder;
    const char* Label;
    QualityKind Quality;
    int MaxCrf;
    const char* DefaultQuality;
};

constexpr std::array<Codec, 5> Codecs{{
    {"h264", "libx264", "H.264", QualityKind::Crf, 51, "18"},
    {"h265", "libx265", "H.265", QualityKind::Crf, 51, "20"},
    {"prores", "prores_ks", "ProRes", QualityKind::ProResProfile, 0, "4444"},
    {"ffv1", "ffv1", "FFV1", QualityKind::None, 0, ""},
    {"vp9", "libvpx-vp9", "VP9", QualityKind::Crf, 63, "31"},
}};

constexpr std::array<const char*, 6> ProResProfiles{"proxy", "lt", "standard", "hq", "4444", "4444xq"};

const Container* FindContainer(const std::string& path) {
    const Container* c = ContainerOf(path);
    return c != nullptr && c->Muxer != nullptr ? c : nullptr;
}

std::string JoinOr(const std::vector<std::string>& items) {
    std::string s;
    for (std::size_t i = 0; i < items.size(); ++i) {
        s += (i == 0 ? "" : i + 1 == items.size() ? " or " : ", ") + items[i];
    }
    return s;
}

// A whole number from 0 to `most`, written plainly: digits only, so nothing else can ride
// along into ffmpeg's arguments.
bool ParseCrf(const std::string& text, int most) {
    if (text.empty() || text.size() > 2 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    int v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v <= most;
}

}  // namespace

Encoding ChooseEncoding(const std::string& path, const std::string& codecText, const std::string& quality, bool alpha,
                        bool deep) {
    const Container* container = FindContainer(path);
    if (container == nullptr) throw UsageError(fmt::format("{}: not a movie this tool writes", path));
    Encoding e;
    e.Extension = container->Extension;
    e.Muxer = container->Muxer;
    if (std::string(container->Muxer) == "gif") {
        if (!codecText.empty() || !quality.empty()) {
            throw UsageError(fmt::format("{} \"{}\": a .gif is always GIF, with one palette made from its frames; "
                                         "--video-codec and --video-quality are for .mp4, .mov, .mkv and .webm",
                                         codecText.empty() ? "--video-quality" : "--video-codec",
                                         codecText.empty() ? quality : codecText));
        }
        e.Encoder = "gif";
        e.Label = "GIF";
        e.KeepsAlpha = true;  // one colour of the palette is transparent
        e.HoldsAudio = false;
        e.Palette = true;
        return e;
    }
    const std::string name = codecText.empty() ? container->DefaultCodec : Lower(codecText);
    const auto codec = std::find_if(Codecs.begin(), Codecs.end(), [&](const Codec& c) { return name == c.Name; });
    if (codec == Codecs.end()) {
        std::vector<std::string> names;
        for (const Codec& c : Codecs) names.push_back(c.Name);
        throw UsageError(fmt::format("--video-codec \"{}\": expected {}", codecText, JoinOr(names)));
    }
    if (std::find(container->Holds.begin(), container->Holds.end(), name) == container->Holds.end()) {
        throw UsageError(fmt::format("--video-codec \"{}\": a {} file does not hold {}; it holds {} (.mkv holds "
                                     "every one)",
                                     codecText, container->Extension, codec->Label, JoinOr(container->Holds)));
    }
    e.Encoder = codec->Encoder;
    e.Label = codec->Label;
    const std::string q = quality.empty() ? codec->DefaultQuality : Lower(quality);
    switch (codec->Quality) {
    case QualityKind::None:
        if (!quality.empty()) {
            throw UsageError(fmt::format("--video-quality \"{}\": {} is lossless and takes none", quality, codec->Label));
        }
        break;
    case QualityKind::Crf:
        if (!ParseCrf(q, codec->MaxCrf)) {
            throw UsageError(fmt::format("--video-quality \"{}\": expected {}'s constant rate factor, a whole number "
                                         "0 (best) to {} (default {})",
                                         quality, codec->Label, codec->MaxCrf, codec->DefaultQuality));
        }
        e.Options = {"-crf", q};
        break;
    case QualityKind::ProResProfile:
        if (std::find(ProResProfiles.begin(), ProResProfiles.end(), q) == ProResProfiles.end()) {
            throw UsageError(fmt::format("--video-quality \"{}\": expected a ProRes profile: proxy, lt, standard, hq, "
                                         "4444 or 4444xq (default 4444)",
                                         quality));
        }
        e.Options = {"-profile:v", q};
        break;
    }
    if (name == "h264") {
        e.Options.insert(e.Options.end(), {"-preset", "medium"});
        e.PixelFormat = "yuv420p";  // what every player decodes
        e.EvenSize = true;
    } else if (name == "h265") {
        // Tagged so that players that look for it find it; x265 says nothing but errors.
        e.Options.insert(e.Options.end(), {"-preset", "medium", "-tag:v", "hvc1", "-x265-params", "log-level=error"});
        e.PixelFormat = deep ? "yuv420p10le" : "yuv420p";
        e.KeepsDeep = true;
        e.EvenSize = true;
    } else if (name == "prores") {
        const bool full = q == "4444" || q == "4444xq";
        e.Label = full ? "ProRes " + q : "ProRes " + q + " (4:2:2)";
        e.KeepsAlpha = full;
        e.KeepsDeep = true;  // 10 bits
        e.PixelFormat = full ? (alpha ? "yuva444p10le" : "yuv444p10le") : "yuv422p10le";
        if (full && alpha) e.Options.insert(e.Options.end(), {"-alpha_bits", "16"});
        e.EvenSize = !full;
    } else if (name == "ffv1") {
        // RGB as rendered, every bit kept.
        e.Options = {"-level", "3", "-g", "1", "-slicecrc", "1"};
        e.PixelFormat = alpha ? (deep ? "rgba64le" : "bgra") : (deep ? "rgb48le" : "bgr0");
        e.KeepsAlpha = true;
        e.KeepsDeep = true;
    } else if (name == "vp9") {
        e.Options.insert(e.Options.end(), {"-b:v", "0", "-row-mt", "1", "-deadline", "good", "-cpu-used", "2"});
        e.PixelFormat = alpha ? "yuva420p" : "yuv420p";
        e.KeepsAlpha = true;
        e.EvenSize = true;
    }
    return e;
}

void CheckFrameSize(const std::string& path, const Encoding& encoding, std::int32_t width, std::int32_t height) {
    if (!encoding.EvenSize || (width % 2 == 0 && height % 2 == 0)) return;
    // ffmpeg would drop the odd row or column without a word.
    throw UsageError(fmt::format("{}: {} keeps colour at half resolution and needs an even width and height, and "
                                 "the frames are {}x{}; give an even --size or --downsample, or write .mkv or "
                                 ".mov, which keep every pixel",
                                 path, encoding.Label, width, height));
}

bool AudioFits(const std::string& path, const std::string& audioCodec) {
    const Container* c = FindContainer(path);
    if (c == nullptr || std::string(c->Muxer) == "gif") return false;
    return c->Audio.empty() || std::find(c->Audio.begin(), c->Audio.end(), audioCodec) != c->Audio.end();
}

namespace {

class PipeMovieWriter final : public MovieWriter {
public:
    PipeMovieWriter(const std::string& path, Encoding encoding, Rate rate, std::optional<AudioCopy> audio,
                    const StopToken& stop)
        : path_(path), encoding_(std::move(encoding)), rate_(rate), audio_(std::move(audio)), stop_(stop),
          file_(path) {}

    void Append(const Standin::HostImage& frame) override {
        if (!encoder_) Start(frame);
        if (frame.Width() != width_ || frame.Height() != height_ || frame.GetDepth() != depth_) {
            throw std::logic_error("the frames of one movie differ in size");
        }
        const std::size_t rowBytes =
            std::size_t(width_) * (depth_ == Standin::Depth::Bits8 ? sizeof(Pixel8) : sizeof(Pixel16));
        for (std::int32_t y = 0; y < height_; ++y) {
            const void* row = depth_ == Standin::Depth::Bits8 ? static_cast<const void*>(frame.Row<Pixel8>(y))
                                                             : static_cast<const void*>(frame.Row<Pixel16>(y));
            if (!encoder_->Write(row, rowBytes, stop_)) Fail();
        }
        ++frames_;
    }

    void Commit() override {
        if (!encoder_) throw std::logic_error("a movie of no frames");
        encoder_->CloseInput();
        if (!encoder_->Wait(stop_)) Fail();
        if (!encoding_.GifDelays.empty()) {
            try {
                SetGifDelays(file_.Temporary().string(), encoding_.GifDelays);
            } catch (const std::runtime_error& e) {
                throw std::runtime_error(fmt::format("{}: could not be written: {}", path_, e.what()));
            }
        }
        // As a file whose writer wrote it itself, it must read back before it counts: a
        // muxer may miss a failed write of the last packets.
        std::int64_t back = 0;
        try {
            back = CountFrames(file_.Temporary().string(), stop_);
        } catch (const std::runtime_error& e) {
            const std::string why = e.what();
            const auto reason = why.find(": not a readable movie: ");
            throw std::runtime_error(fmt::format("{}: could not be written: it does not read back: {}", path_,
                                                 reason == std::string::npos ? why : why.substr(reason + 24)));
        }
        if (back != frames_) {
            throw std::runtime_error(fmt::format("{}: could not be written: it reads back with {} of its {} frames",
                                                 path_, back, frames_));
        }
        file_.Commit(stop_);
    }

private:
    void Start(const Standin::HostImage& frame) {
        width_ = frame.Width();
        height_ = frame.Height();
        depth_ = frame.GetDepth();
        std::vector<std::string> argv{RequireProgram("ffmpeg"), "-nostdin", "-hide_banner", "-loglevel", "error",
                                      "-y"};
        // The audio of a range is cut from the input by the output's start and length:
        // a seek in the input would start a copied stream at the keyframe before, and
        // offset the frames to keep time with it. The frames are placed where the range
        // starts, and the cut begins half a frame early, so that no rounding drops the
        // first one.
        const double frameSeconds = double(rate_.Denominator) / double(rate_.Numerator);
        if (audio_ && audio_->Start > 0) argv.insert(argv.end(), {"-itsoffset", fmt::format("{:.6f}", audio_->Start)});
        argv.insert(argv.end(), {"-f", "rawvideo", "-pixel_format",
                                      depth_ == Standin::Depth::Bits8 ? "rgba" : "rgba64le", "-video_size",
                                      fmt::format("{}x{}", width_, height_), "-framerate",
                                      fmt::format("{}/{}", rate_.Numerator, rate_.Denominator), "-i", "pipe:0"});
        if (audio_) argv.insert(argv.end(), {"-i", FileUrl(audio_->From)});
        if (encoding_.Palette) {
            // One palette from every frame (so ffmpeg holds them until the last), one
            // colour kept for transparency.
            argv.insert(argv.end(), {"-filter_complex",
                                     "[0:v]split[a][b];[a]palettegen=reserve_transparent=1[p];[b][p]paletteuse[v]",
                                     "-map", "[v]", "-loop", "0"});
        } else {
            argv.insert(argv.end(), {"-map", "0:v"});
            if (audio_) argv.insert(argv.end(), {"-map", "1:a", "-c:a", "copy"});
        }
        argv.insert(argv.end(), {"-c:v", encoding_.Encoder});
        argv.insert(argv.end(), encoding_.Options.begin(), encoding_.Options.end());
        if (encoding_.PixelFormat.starts_with("yuv")) {
            // Rendered RGB as HD video holds it, and tagged so, so that players turn it
            // back with the same matrix.
            // The frames carry the tags (some encoders read them there), the stream too.
            argv.insert(argv.end(), {"-vf",
                                     "scale=out_color_matrix=bt709:out_range=tv,format=" + encoding_.PixelFormat +
                                         ",setparams=range=tv:colorspace=bt709:color_primaries=bt709:color_trc=bt709",
                                     "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"});
        } else if (!encoding_.PixelFormat.empty()) {
            argv.insert(argv.end(), {"-pix_fmt", encoding_.PixelFormat});
        }
        if (!encoding_.Note.empty()) argv.insert(argv.end(), {"-metadata", "comment=" + encoding_.Note});
        if (audio_ && audio_->Start > 0) {
            argv.insert(argv.end(), {"-ss", fmt::format("{:.6f}", std::max(0.0, audio_->Start - frameSeconds / 2))});
        }
        if (audio_ && audio_->Duration) {
            argv.insert(argv.end(), {"-t", fmt::format("{:.6f}", *audio_->Duration + frameSeconds / 2)});
        }
        if (encoding_.Muxer == "mp4" || encoding_.Muxer == "mov") {
            argv.insert(argv.end(), {"-movflags", "+faststart"});  // playable while it downloads
        }
        argv.insert(argv.end(), {"-f", encoding_.Muxer, FileUrl(file_.Temporary().string())});
        encoder_ = std::make_unique<ChildProcess>(std::move(argv), ChildProcess::Stream::Pipe,
                                                  ChildProcess::Stream::None);
    }

    [[noreturn]] void Fail() {
        // A child that stopped reading has ended or is about to: its status says why.
        encoder_->CloseInput();
        const bool ok = encoder_->Wait(stop_);
        std::string why = ok ? "ffmpeg stopped reading the frames" : encoder_->Failure();
        if (audio_ && !ok && encoder_->LastErrorLine().find("#1") != std::string::npos) {
            why += fmt::format(" (the audio of {} is copied; --no-audio leaves it out)", audio_->From);
        }
        throw std::runtime_error(fmt::format("{}: could not be written: {}", path_, why));
    }

    std::string path_;
    Encoding encoding_;
    Rate rate_;
    std::optional<AudioCopy> audio_;
    const StopToken& stop_;
    // Before the encoder: the encoder is stopped first, then its file goes.
    PendingFile file_;
    std::unique_ptr<ChildProcess> encoder_;
    std::int32_t width_ = 0, height_ = 0;
    Standin::Depth depth_ = Standin::Depth::Bits8;
    std::int64_t frames_ = 0;
};

}  // namespace

std::unique_ptr<MovieWriter> CreateMovieWriter(const std::string& path, const Encoding& encoding, Rate rate,
                                               std::optional<AudioCopy> audio, const StopToken& stop) {
    return std::make_unique<PipeMovieWriter>(path, encoding, rate, std::move(audio), stop);
}

}  // namespace Quivara::Cli::Movies

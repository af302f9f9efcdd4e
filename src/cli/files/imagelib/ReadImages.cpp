// Reading through the image library: the file opened once, its header described (the
// channels the host gets, windows, metadata), its pixels into the host's rows, and the
// frames of a movie or an animated file.
#include "Oiio.h"
#include "ReadChecks.h"
#include "cli/files/InputChecks.h"
#include "cli/files/Samples.h"
#include "cli/run/FatalSignals.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

namespace Quivara::Cli::Files {
namespace {

namespace fs = std::filesystem;

// Straight colour is what reaches the host: without this hint some readers premultiply.
OIIO::ImageSpec ReadConfig() {
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    return config;
}

// A call into the library, whose exceptions (a std::length_error from a damaged GIF
// header, an OpenEXR exception) become the file's own one-line error.
template <class Call>
auto Library(const std::string& path, Call call) -> decltype(call()) {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        throw std::runtime_error(fmt::format("{}: could not be read: the image library ran out of memory", path));
    } catch (const std::exception& e) {
        throw std::runtime_error(fmt::format("{}: not a readable image: {}", path, FirstLine(e.what())));
    }
}

// An input open in the library, with the file it reads through, which must outlive it.
struct OpenedFile {
    std::unique_ptr<WatchedFile> File;  // unused where the format reads the file itself
    std::unique_ptr<OIIO::ImageInput> In;
    std::uint64_t FileBytes = 0;  // 0 for a movie, whose frames share the file

    OIIO::ImageInput* operator->() const { return In.get(); }
    OIIO::ImageInput& operator*() const { return *In; }
};

OpenedFile OpenInput(const std::string& path, const ReadLimits& limits) {
    CheckFileForLibrary(path);
    // The library's own bounds, which its readers check as they open a file, before any
    // check of ours can run: no more pixel data than the memory limit allows, and no
    // more channels than real files have (an OpenEXR of many passes has hundreds). Set
    // here, not left to the library's defaults, so that another version keeps them.
    OIIO::attribute("limits:imagesize_MB", int(std::clamp<std::uint64_t>(limits.MemoryBytes >> 20, 1, INT32_MAX)));
    OIIO::attribute("limits:channels", 1024);
    OpenedFile open;
    const OIIO::ImageSpec config = ReadConfig();
    open.File = std::make_unique<WatchedFile>(path);
    open.In = Library(path, [&] { return OIIO::ImageInput::create(path, true, &config, open.File.get()); });
    if (!open.In) throw std::runtime_error(fmt::format("{}: not a readable image: {}", path, LibraryError()));
    CheckFormatReadable(path, open.In->format_name());
    std::error_code ec;
    const bool movie = open.In->spec().get_int_attribute("oiio:Movie", 0) != 0;
    open.FileBytes = movie ? 0 : fs::file_size(path, ec);
    return open;
}

ChannelPick PickChannels(const OIIO::ImageSpec& spec) {
    std::vector<std::string> names;
    for (int c = 0; c < spec.nchannels; ++c) names.push_back(spec.channel_name(c));
    return Files::PickChannels(names, spec.alpha_channel);
}

ImageFileInfo Describe(const std::string& path, const OIIO::ImageInput& in, const OIIO::ImageSpec& spec) {
    if (spec.width <= 0 || spec.height <= 0 || spec.nchannels <= 0) {
        throw std::runtime_error(fmt::format("{}: the image has no pixels", path));
    }
    if (!WithinSampleReach(spec.width, spec.height)) {
        throw std::runtime_error(fmt::format("{}: {}", path, SampleReachRefusal(spec.width, spec.height)));
    }
    if (spec.depth > 1) throw std::runtime_error(fmt::format("{}: volume images are not supported", path));
    if (spec.deep) throw std::runtime_error(fmt::format("{}: deep images are not supported", path));
    ImageFileInfo info;
    info.Movie = spec.get_int_attribute("oiio:Movie", 0) != 0;
    const ChannelPick pick = PickChannels(spec);
    info.ChannelNote = pick.Note;
    PixelLayout& l = info.Layout;
    l.Format = in.format_name();
    l.ColourNames.clear();
    for (int c : pick.Colour) l.ColourNames.push_back(spec.channel_name(c));
    l.AlphaName = pick.Alpha >= 0 ? spec.channel_name(pick.Alpha) : "";
    // With the hint given, a reader that kept straight colour says so; the others hold
    // premultiplied colour (OpenEXR always does).
    l.AssociatedAlpha = pick.Alpha >= 0 && spec.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0;
    l.TextSamples = l.Format == "pnm" && spec.get_int_attribute("pnm:binary", 1) == 0;
    l.Type = TypeOf(spec.format);
    l.Metadata = std::make_shared<FileMetadata>(ToRecord(spec.extra_attribs));
    l.Data = {spec.x, spec.y, spec.width, spec.height};
    l.Display = {spec.full_x, spec.full_y, spec.full_width, spec.full_height};
    return info;
}

// The delay of the image `in` is at, when its file gives one. The library gives a GIF's as
// its frames per second, 100 over the delay in hundredths, and none for a delay of 0.
std::optional<FrameDelay> DelayOf(const OIIO::ImageInput& in) {
    const OIIO::ImageSpec& spec = in.spec();
    const bool gif = std::string(in.format_name()) == "gif";
    const OIIO::ParamValue* fps = spec.find_attribute("FramesPerSecond", OIIO::TypeRational);
    if (fps == nullptr) return gif ? std::optional(FrameDelay{0, 100}) : std::nullopt;
    const int* rate = static_cast<const int*>(fps->data());
    if (rate[0] <= 0 || rate[1] < 0) return std::nullopt;
    return FrameDelay{std::uint32_t(rate[1]), std::uint32_t(rate[0])};
}

// How many images the file holds, and each one's delay when the file gives one for all.
int CountImages(const std::string& path, OIIO::ImageInput& in, std::vector<FrameDelay>* delays = nullptr) {
    const bool movie = in.spec().get_int_attribute("oiio:Movie", 0) != 0;
    std::vector<FrameDelay> found;
    bool everyDelay = true;
    const auto look = [&] {
        const std::optional<FrameDelay> delay = everyDelay ? DelayOf(in) : std::nullopt;
        everyDelay = delay.has_value();
        if (delay) found.push_back(*delay);
    };
    look();
    int n = 1;
    if (const int given = in.spec().get_int_attribute("oiio:subimages", 0); given > 0 && !movie) {
        n = given;
    } else {
        for (; Library(path, [&] { return in.seek_subimage(n, 0); }); ++n) look();
        (void)in.geterror();  // the failed seek past the last one is no error of the file
    }
    if (delays != nullptr && everyDelay && n > 1) *delays = std::move(found);
    return n;
}

// A few megabytes of rows at a time, whole tiles high for a tiled file.
std::int32_t ChunkRows(const OIIO::ImageSpec& spec, std::size_t bytesPerRow) {
    const std::size_t rows = std::max<std::size_t>(1, (std::size_t{4} << 20) / std::max<std::size_t>(bytesPerRow, 1));
    const std::int32_t tile = spec.tile_height > 0 ? spec.tile_height : 1;
    const std::size_t tiles = std::max<std::size_t>(1, rows / std::size_t(tile));
    return std::int32_t(std::min<std::size_t>(tiles * std::size_t(tile), std::size_t(spec.height)));
}

// How a channel of this type is stored, where the host can take it without the library
// converting it first.
std::optional<StoredSample> StoredOf(const OIIO::TypeDesc& t) {
    if (t == OIIO::TypeDesc::UINT8) return StoredSample::UInt8;
    if (t == OIIO::TypeDesc::UINT16) return StoredSample::UInt16;
    if (t == OIIO::TypeDesc::HALF) return StoredSample::Half;
    if (t == OIIO::TypeDesc::FLOAT) return StoredSample::Float;
    return std::nullopt;
}

// The file's samples straight into the host's rows where the host takes them as they are
// (its own integers, or halves), and otherwise every channel as floats, a chunk of rows at
// a time. False: the library failed.
bool ReadPixels(OIIO::ImageInput& in, int subimage, const OIIO::ImageSpec& spec, const ChannelPick& pick,
                bool associated, Standin::HostImage& image, bool& clipped) {
    std::vector<StoredSample> types;
    for (int c = 0; c < spec.nchannels; ++c) {
        if (const auto stored = StoredOf(spec.channelformat(c))) types.push_back(*stored);
    }
    if (int(types.size()) == spec.nchannels) {
        HostRowFiller fill(image, pick, types, associated, HostRowFiller::Strided);
        if (fill.InPlace()) {
            const int first = fill.FirstChannel();
            if (!in.read_image(subimage, 0, first, first + fill.ChannelCount(), spec.channelformat(first), fill.Row(0),
                               fill.PixelStride(), image.Buffer().RowBytes)) {
                return false;
            }
            for (std::int32_t y = 0; y < image.Height(); ++y) fill.Done(y);
            clipped = fill.Clipped();
            return true;
        }
    }
    HostRowFiller fill(image, pick, std::vector<StoredSample>(std::size_t(spec.nchannels), StoredSample::Float),
                       associated, HostRowFiller::Packed);
    const std::size_t rowFloats = std::size_t(spec.width) * std::size_t(spec.nchannels);
    const std::int32_t chunk = spec.tile_width > 0 ? spec.height : ChunkRows(spec, rowFloats * sizeof(float));
    std::vector<float> data(rowFloats * std::size_t(chunk));
    for (std::int32_t y0 = 0; y0 < spec.height; y0 += chunk) {
        const std::int32_t y1 = std::min(spec.height, y0 + chunk);
        // A tiled file is read whole: the library's scanline reading of tiles larger than
        // the picture divides by zero (a 7x5 TIFF of 16x16 tiles ended the tool by SIGFPE).
        const bool read = spec.tile_width > 0
                              ? in.read_image(subimage, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, data.data())
                              : in.read_scanlines(subimage, 0, spec.y + y0, spec.y + y1, 0, 0, spec.nchannels,
                                                  OIIO::TypeDesc::FLOAT, data.data());
        if (!read) return false;
        for (std::int32_t y = y0; y < y1; ++y) {
            std::memcpy(fill.Row(y), data.data() + std::size_t(y - y0) * rowFloats, rowFloats * sizeof(float));
            fill.Done(y);
        }
    }
    clipped = fill.Clipped();
    return true;
}

// What reading `spec` allocates: the host image, and up to a few megabytes of rows as
// floats (ChunkRows).
std::uint64_t ReadBytes(const OIIO::ImageSpec& spec, Standin::Depth depth) {
    const std::uint64_t pixels = std::uint64_t(spec.width) * std::uint64_t(spec.height);
    const std::uint64_t floats = pixels * std::uint64_t(std::max(spec.nchannels, 0)) * sizeof(float);
    const std::uint64_t chunk = spec.tile_width > 0 ? floats : std::min<std::uint64_t>(floats, std::uint64_t{4} << 20);
    return pixels * std::uint64_t(Standin::PixelSize(depth)) + chunk;
}

LoadedImage ReadFrom(const std::string& path, const OpenedFile& file, int subimage, const ReadLimits& limits) {
    OIIO::ImageInput& in = *file;
    if (!Library(path, [&] { return in.seek_subimage(subimage, 0); })) {
        throw std::runtime_error(fmt::format("{}: has no frame {}", path, subimage));
    }
    // Not copied: a copy takes every attribute with it (a DPX's user data, say).
    const OIIO::ImageSpec& spec = in.spec();
    const ImageFileInfo info = Describe(path, in, spec);
    const ChannelPick pick = PickChannels(spec);
    LoadedImage loaded;
    loaded.Layout = info.Layout;
    loaded.ChannelNote = info.ChannelNote;
    const Standin::Depth depth = info.Layout.RenderDepth();
    CheckPixelBudget(path, info.Layout.Format, spec, file.FileBytes, ReadBytes(spec, depth), limits);
    loaded.Pixels = Standin::HostImage(spec.width, spec.height, depth);
    const bool associated = info.Layout.AssociatedAlpha;
    const bool ok =
        Library(path, [&] { return ReadPixels(in, subimage, spec, pick, associated, loaded.Pixels, loaded.Clipped); });
    // A reader may fill what it could not read and only report it (a truncated JPEG), or
    // say nothing of a short read (10- and 12-bit DPX).
    CheckReadWhole(path, info.Layout.Format, file.File.get(),
                   ok && !in.has_error() ? std::string() : FirstLine(in.geterror()));
    return loaded;
}

class OiioInputFile final : public InputFile {
public:
    OiioInputFile(std::string path, const ReadLimits& limits) : path_(std::move(path)), limits_(limits) {
        const FileActivity reading(FileActivity::Reading, path_);
        input_ = OpenInput(path_, limits_);
        const OIIO::ImageSpec& spec = input_->spec();
        info_ = Describe(path_, *input_, spec);
        // A file that cannot be read is refused before anything renders.
        CheckPixelBudget(path_, info_.Layout.Format, spec, input_.FileBytes, ReadBytes(spec, info_.Layout.RenderDepth()),
                         limits_);
        info_.Images = CountImages(path_, *input_, &info_.Delays);
        if (info_.Layout.Format == "webp" && info_.Images > 1) {
            info_.Delays = WebpDelays(path_, std::size_t(info_.Images), limits_);
        }
    }
    const ImageFileInfo& Info() const override { return info_; }
    LoadedImage Read() override {
        const FileActivity reading(FileActivity::Reading, path_);
        return ReadFrom(path_, input_, 0, limits_);
    }

private:
    std::string path_;
    ReadLimits limits_;
    OpenedFile input_;
    ImageFileInfo info_;
};

class OiioFrameReader final : public FrameReader {
public:
    OiioFrameReader(std::string path, int first, const ReadLimits& limits)
        : path_(std::move(path)), first_(first), limits_(limits) {
        const FileActivity reading(FileActivity::Reading, path_);
        input_ = OpenInput(path_, limits_);
        frames_ = CountImages(path_, *input_);
        // Counting moved the reader through the file: start again at the first frame.
        input_ = OpenInput(path_, limits_);
        inOrder_ = std::string(input_->format_name()) == "gif";
    }

    int Frames() const override { return frames_; }

    LoadedImage Read(int frame) override {
        if (frame >= frames_) {
            throw std::runtime_error(fmt::format("{}: has {} frames, 0 to {}; frame {} is past its end", path_,
                                                 frames_, frames_ - 1, frame));
        }
        std::lock_guard lock(mutex_);
        const FileActivity reading(FileActivity::Reading, path_);
        if (!inOrder_) return ReadFrom(path_, input_, frame, limits_);
        if (const auto kept = kept_.find(frame); kept != kept_.end()) {
            LoadedImage image = std::move(kept->second);
            kept_.erase(kept);
            return image;
        }
        if (frame < next_) {  // asked again: start over
            input_ = OpenInput(path_, limits_);
            next_ = 0;
        }
        for (; next_ < frame; ++next_) {
            LoadedImage skipped = ReadFrom(path_, input_, next_, limits_);
            if (next_ >= first_) kept_.emplace(next_, std::move(skipped));
        }
        ++next_;
        return ReadFrom(path_, input_, frame, limits_);
    }

private:
    std::string path_;
    int first_ = 0;
    ReadLimits limits_;
    int frames_ = 0;
    OpenedFile input_;
    std::mutex mutex_;
    // An animated GIF's frames build on the ones before, and the reader composites them
    // correctly only when read in order; frames decoded on the way to a later one are
    // kept for the threads that will ask for them.
    bool inOrder_ = false;
    int next_ = 0;
    std::map<int, LoadedImage> kept_;
};

}  // namespace

std::unique_ptr<InputFile> OpenWithLibrary(const std::string& path, const ReadLimits& limits) {
    return std::make_unique<OiioInputFile>(path, limits);
}

std::unique_ptr<FrameReader> OpenFramesWithLibrary(const std::string& path, int first, const ReadLimits& limits) {
    return std::make_unique<OiioFrameReader>(path, first, limits);
}

}  // namespace Quivara::Cli::Files

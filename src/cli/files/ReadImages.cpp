// Reading: which channels reach the host, the windows and metadata kept for the output,
// and the frames of a movie or an animated file.
#include "Oiio.h"
#include "ReadChecks.h"
#include "cli/run/FatalSignals.h"

#include <Imath/half.h>
#include <fmt/format.h>

#include <fcntl.h>
#ifdef _WIN32
#  include <io.h>
#else
#  include <unistd.h>
#endif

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

// Some codec libraries under OpenImageIO (libpng) print their errors to standard error
// themselves, as well as reporting them; the tool reports them once, in its own line.
// While any file is being read, descriptor 2 goes nowhere; the last reader restores it.
// The tool's console writes through a descriptor of its own, so it is never silenced.
class QuietCodecs {
public:
    QuietCodecs() {
        std::lock_guard lock(Mutex());
        if (Count()++ > 0) return;
        std::fflush(stderr);
        Saved() = dup(STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDERR_FILENO);
            close(null);
        }
    }
    ~QuietCodecs() {
        std::lock_guard lock(Mutex());
        if (--Count() > 0) return;
        if (Saved() >= 0) {
            dup2(Saved(), STDERR_FILENO);
            close(Saved());
            Saved() = -1;
        }
    }
    QuietCodecs(const QuietCodecs&) = delete;
    QuietCodecs& operator=(const QuietCodecs&) = delete;

private:
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    static int& Count() {
        static int n = 0;
        return n;
    }
    static int& Saved() {
        static int fd = -1;
        return fd;
    }
};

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

OpenedFile OpenInput(const std::string& path) {
    CheckInputFile(path);
    OpenedFile open;
    const OIIO::ImageSpec config = ReadConfig();
    open.File = std::make_unique<WatchedFile>(path);
    QuietCodecs quiet;
    open.In = Library(path, [&] { return OIIO::ImageInput::create(path, true, &config, open.File.get()); });
    if (!open.In) throw std::runtime_error(fmt::format("{}: not a readable image: {}", path, LibraryError()));
    CheckFormatReadable(path, open.In->format_name());
    std::error_code ec;
    const bool movie = open.In->spec().get_int_attribute("oiio:Movie", 0) != 0;
    open.FileBytes = movie ? 0 : fs::file_size(path, ec);
    return open;
}

// The channels the host gets, as indices into the file's: colour (one or three), then alpha.
struct ChannelPick {
    std::vector<int> Colour;
    int Alpha = -1;
    std::string Note;
};

ChannelPick PickChannels(const OIIO::ImageSpec& spec) {
    ChannelPick pick;
    pick.Alpha = spec.alpha_channel >= 0 && spec.alpha_channel < spec.nchannels ? spec.alpha_channel : -1;
    for (int c = 0; c < spec.nchannels && pick.Alpha < 0; ++c) {
        // Some readers (GIF) name the channel without marking it.
        if (spec.channel_name(c) == "A" || spec.channel_name(c) == "Alpha") pick.Alpha = c;
    }
    std::vector<int> colour;
    for (int c = 0; c < spec.nchannels; ++c) {
        if (c != pick.Alpha) colour.push_back(c);
    }
    if (colour.empty()) {
        pick.Colour = {pick.Alpha};  // alpha alone: show it as grey
        pick.Alpha = -1;
        return pick;
    }
    // Named R, G, B win over position (an EXR may list its channels in any order).
    const auto named = [&](const char* n) {
        for (int c : colour) {
            if (spec.channel_name(c) == n) return c;
        }
        return -1;
    };
    if (const int r = named("R"), g = named("G"), b = named("B"); r >= 0 && g >= 0 && b >= 0) {
        pick.Colour = {r, g, b};
    } else if (colour.size() >= 3) {
        pick.Colour = {colour[0], colour[1], colour[2]};
    } else {
        pick.Colour = {colour[0]};
    }
    const std::size_t used = pick.Colour.size() + (pick.Alpha >= 0 ? 1 : 0);
    if (used < std::size_t(spec.nchannels)) {
        std::string all, chosen;
        for (int c = 0; c < spec.nchannels; ++c) all += fmt::format("{}{}", c ? ", " : "", spec.channel_name(c));
        for (int c : pick.Colour) chosen += fmt::format("{}{}", chosen.empty() ? "" : ", ", spec.channel_name(c));
        if (pick.Alpha >= 0) chosen += ", " + std::string(spec.channel_name(pick.Alpha));
        pick.Note = fmt::format("{} channels ({}); rendering {} and leaving out the rest", spec.nchannels, all, chosen);
    }
    return pick;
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
    auto meta = std::make_shared<FileMetadata>();
    meta->Attributes = spec.extra_attribs;
    l.Metadata = std::move(meta);
    l.Data = {spec.x, spec.y, spec.width, spec.height};
    l.Display = {spec.full_x, spec.full_y, spec.full_width, spec.full_height};
    return info;
}

int CountImages(const std::string& path, OIIO::ImageInput& in) {
    if (const int n = in.spec().get_int_attribute("oiio:subimages", 0); n > 0) return n;
    int n = 1;
    while (Library(path, [&] { return in.seek_subimage(n, 0); })) ++n;
    (void)in.geterror();  // the failed seek past the last one is no error of the file
    return n;
}

template <class T>
T ToHost(float v, bool& clipped) {
    constexpr float max = sizeof(T) == 1 ? 255.0f : 65535.0f;
    if (!(v >= 0.0f && v <= 1.0f)) {  // NaN too
        clipped = true;
        v = v > 1.0f ? 1.0f : 0.0f;
    }
    return static_cast<T>(v * max + 0.5f);
}

// What ToHost gives for every half, and whether it clipped: a table, built once.
struct HalfTable {
    std::uint16_t Value[65536];
    std::uint64_t Clipped[65536 / 64];
    bool Clips(std::uint16_t bits) const { return (Clipped[bits >> 6] >> (bits & 63)) & 1u; }
};

const HalfTable& Halves() {
    static const std::unique_ptr<HalfTable> table = [] {
        auto t = std::make_unique<HalfTable>();
        for (std::uint32_t b = 0; b < 65536; ++b) {
            bool clipped = false;
            t->Value[b] = ToHost<std::uint16_t>(float(Imath::half(Imath::half::FromBits, std::uint16_t(b))), clipped);
            if (b % 64 == 0) t->Clipped[b / 64] = 0;
            if (clipped) t->Clipped[b / 64] |= std::uint64_t{1} << (b % 64);
        }
        return t;
    }();
    return *table;
}

// Straight colour from samples read as floats: the path for every type the direct one
// does not take, exact for 8 and 16-bit integers (x / max * max rounds back to x).
template <class Pixel>
bool FillRows(Standin::HostImage& image, std::int32_t y0, std::int32_t y1, const float* data, int nchannels,
              const ChannelPick& pick, bool associated) {
    using Channel = decltype(Pixel::Red);
    bool clipped = false;
    const bool grey = pick.Colour.size() == 1;
    for (std::int32_t y = y0; y < y1; ++y) {
        Pixel* row = image.Row<Pixel>(y);
        const float* in = data + std::size_t(y - y0) * std::size_t(image.Width()) * std::size_t(nchannels);
        for (std::int32_t x = 0; x < image.Width(); ++x, in += nchannels) {
            float a = pick.Alpha >= 0 ? in[pick.Alpha] : 1.0f;
            float c[3] = {in[pick.Colour[0]], in[pick.Colour[grey ? 0 : 1]], in[pick.Colour[grey ? 0 : 2]]};
            if (associated) {
                for (float& v : c) v = a > 0 ? v / a : 0.0f;
            }
            row[x] = Pixel{ToHost<Channel>(c[0], clipped), ToHost<Channel>(c[1], clipped),
                           ToHost<Channel>(c[2], clipped), ToHost<Channel>(a, clipped)};
        }
    }
    return clipped;
}

// A few megabytes of rows at a time, whole tiles high for a tiled file.
std::int32_t ChunkRows(const OIIO::ImageSpec& spec, std::size_t bytesPerRow) {
    const std::size_t rows = std::max<std::size_t>(1, (std::size_t{4} << 20) / std::max<std::size_t>(bytesPerRow, 1));
    const std::int32_t tile = spec.tile_height > 0 ? spec.tile_height : 1;
    const std::size_t tiles = std::max<std::size_t>(1, rows / std::size_t(tile));
    return std::int32_t(std::min<std::size_t>(tiles * std::size_t(tile), std::size_t(spec.height)));
}

// Every channel as floats, a chunk of rows at a time, then picked and converted.
bool ReadConverted(OIIO::ImageInput& in, int subimage, const OIIO::ImageSpec& spec, const ChannelPick& pick,
                   bool associated, Standin::HostImage& image, bool& clipped) {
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
        clipped = (image.GetDepth() == Standin::Depth::Bits8
                       ? FillRows<Pixel8>(image, y0, y1, data.data(), spec.nchannels, pick, associated)
                       : FillRows<Pixel16>(image, y0, y1, data.data(), spec.nchannels, pick, associated)) ||
                  clipped;
    }
    return true;
}

// The channels the host gets, when they lie side by side in the file in the host's order
// (grey or R, G, B, then alpha): the first and how many. None: they must be picked.
std::optional<std::pair<int, int>> AdjacentChannels(const ChannelPick& pick) {
    const int first = pick.Colour[0];
    const int colours = int(pick.Colour.size());
    for (int k = 1; k < colours; ++k) {
        if (pick.Colour[std::size_t(k)] != first + k) return std::nullopt;
    }
    if (pick.Alpha >= 0 && pick.Alpha != first + colours) return std::nullopt;
    return std::pair{first, colours + (pick.Alpha >= 0 ? 1 : 0)};
}

// The file's samples of its own type straight into the host's rows, where they are the
// host's (8 and 16-bit integers) or as wide (half floats, converted in place after), then
// the grey spread and the alpha filled in. False: the other path must read it.
bool ReadDirect(OIIO::ImageInput& in, int subimage, const OIIO::ImageSpec& spec, const ChannelPick& pick,
                bool associated, Standin::HostImage& image, bool& clipped, bool& ok) {
    const auto channels = AdjacentChannels(pick);
    if (!channels) return false;
    const auto [first, count] = *channels;
    for (const OIIO::TypeDesc& t : spec.channelformats) {
        if (t != spec.format) return false;  // channels of several types
    }
    const bool eight = image.GetDepth() == Standin::Depth::Bits8;
    const auto type = spec.format.basetype;
    const bool half = type == OIIO::TypeDesc::HALF && !eight;
    // Integers unpremultiplied would need the library's own conversion to float first.
    const bool integers = !associated && ((type == OIIO::TypeDesc::UINT8 && eight) ||
                                          (type == OIIO::TypeDesc::UINT16 && !eight));
    if (!half && !integers) return false;
    const std::int32_t w = image.Width();
    ok = in.read_image(subimage, 0, first, first + count, spec.format, image.Row<std::uint8_t>(0),
                       Standin::PixelSize(image.GetDepth()), image.Buffer().RowBytes);
    if (!ok) return true;
    const bool grey = pick.Colour.size() == 1;
    const bool alpha = pick.Alpha >= 0;
    if (half && !associated) {
        // Straight colour: each half's 16-bit sample, from a table of all 65536.
        const HalfTable& table = Halves();
        for (std::int32_t y = 0; y < image.Height(); ++y) {
            Pixel16* row = image.Row<Pixel16>(y);
            for (std::int32_t x = 0; x < w; ++x) {
                std::uint16_t bits[4];
                std::memcpy(bits, &row[x], sizeof bits);
                const std::uint16_t a = alpha ? bits[count - 1] : Imath::half(1.0f).bits();
                const std::uint16_t c[3] = {bits[0], bits[grey ? 0 : 1], bits[grey ? 0 : 2]};
                for (const std::uint16_t b : {c[0], c[1], c[2], a}) clipped = clipped || table.Clips(b);
                row[x] = Pixel16{table.Value[c[0]], table.Value[c[1]], table.Value[c[2]], table.Value[a]};
            }
        }
        return true;
    }
    if (half) {
        for (std::int32_t y = 0; y < image.Height(); ++y) {
            Pixel16* row = image.Row<Pixel16>(y);
            for (std::int32_t x = 0; x < w; ++x) {
                std::uint16_t bits[4];
                std::memcpy(bits, &row[x], sizeof bits);
                float v[4];
                for (int c = 0; c < count; ++c) v[c] = float(Imath::half(Imath::half::FromBits, bits[c]));
                const float a = alpha ? v[count - 1] : 1.0f;
                float c[3] = {v[0], v[grey ? 0 : 1], v[grey ? 0 : 2]};
                if (associated) {
                    for (float& cv : c) cv = a > 0 ? cv / a : 0.0f;
                }
                row[x] = Pixel16{ToHost<std::uint16_t>(c[0], clipped), ToHost<std::uint16_t>(c[1], clipped),
                                 ToHost<std::uint16_t>(c[2], clipped), ToHost<std::uint16_t>(a, clipped)};
            }
        }
        return true;
    }
    if (count == 4) return true;  // R, G, B, A as they are
    const auto spread = [&](auto* row, auto max) {
        for (std::int32_t x = 0; x < w; ++x) {
            auto& p = row[x];
            if (grey) {
                p.Alpha = alpha ? p.Green : max;
                p.Green = p.Blue = p.Red;
            } else {
                p.Alpha = max;
            }
        }
    };
    for (std::int32_t y = 0; y < image.Height(); ++y) {
        if (eight) {
            spread(image.Row<Pixel8>(y), std::uint8_t{255});
        } else {
            spread(image.Row<Pixel16>(y), std::uint16_t{65535});
        }
    }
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

LoadedImage ReadFrom(const std::string& path, const OpenedFile& file, int subimage) {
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
    CheckPixelBudget(path, info.Layout.Format, spec, file.FileBytes, ReadBytes(spec, depth));
    loaded.Pixels = Standin::HostImage(spec.width, spec.height, depth);
    const bool associated = info.Layout.AssociatedAlpha;
    QuietCodecs quiet;
    bool ok = true;
    if (!Library(path, [&] { return ReadDirect(in, subimage, spec, pick, associated, loaded.Pixels, loaded.Clipped, ok); })) {
        ok = Library(path, [&] { return ReadConverted(in, subimage, spec, pick, associated, loaded.Pixels, loaded.Clipped); });
    }
    // A reader may fill what it could not read and only report it (a truncated JPEG), or
    // say nothing of a short read (10- and 12-bit DPX).
    CheckReadWhole(path, info.Layout.Format, file.File.get(),
                   ok && !in.has_error() ? std::string() : FirstLine(in.geterror()));
    return loaded;
}

class OiioInputFile final : public InputFile {
public:
    explicit OiioInputFile(std::string path) : path_(std::move(path)) {
        const FileActivity reading(FileActivity::Reading, path_);
        input_ = OpenInput(path_);
        const OIIO::ImageSpec& spec = input_->spec();
        info_ = Describe(path_, *input_, spec);
        // A file that cannot be read is refused before anything renders.
        CheckPixelBudget(path_, info_.Layout.Format, spec, input_.FileBytes, ReadBytes(spec, info_.Layout.RenderDepth()));
        info_.Images = CountImages(path_, *input_);
    }
    const ImageFileInfo& Info() const override { return info_; }
    LoadedImage Read() override {
        const FileActivity reading(FileActivity::Reading, path_);
        return ReadFrom(path_, input_, 0);
    }

private:
    std::string path_;
    OpenedFile input_;
    ImageFileInfo info_;
};

class OiioFrameReader final : public FrameReader {
public:
    OiioFrameReader(std::string path, int first) : path_(std::move(path)), first_(first) {
        const FileActivity reading(FileActivity::Reading, path_);
        input_ = OpenInput(path_);
        frames_ = CountImages(path_, *input_);
        // Counting moved the reader through the file: start again at the first frame.
        input_ = OpenInput(path_);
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
        if (!inOrder_) return ReadFrom(path_, input_, frame);
        if (const auto kept = kept_.find(frame); kept != kept_.end()) {
            LoadedImage image = std::move(kept->second);
            kept_.erase(kept);
            return image;
        }
        if (frame < next_) {  // asked again: start over
            input_ = OpenInput(path_);
            next_ = 0;
        }
        for (; next_ < frame; ++next_) {
            LoadedImage skipped = ReadFrom(path_, input_, next_);
            if (next_ >= first_) kept_.emplace(next_, std::move(skipped));
        }
        ++next_;
        return ReadFrom(path_, input_, frame);
    }

private:
    std::string path_;
    int first_ = 0;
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

std::unique_ptr<InputFile> OpenImage(const std::string& path) { return std::make_unique<OiioInputFile>(path); }

LoadedImage ReadImage(const std::string& path) {
    const FileActivity reading(FileActivity::Reading, path);
    return ReadFrom(path, OpenInput(path), 0);
}

std::unique_ptr<FrameReader> OpenFrames(const std::string& path, int first) {
    return std::make_unique<OiioFrameReader>(path, first);
}

Origin OriginOf(const std::string& path) {
    const FileActivity reading(FileActivity::Reading, path);
    const auto in = OIIO::ImageInput::open(path);
    if (in && std::string(in->spec().get_string_attribute("Software")).starts_with("Quivara (quivara ")) {
        return Origin::Quivara;
    }
    const std::string format = in ? in->format_name() : "";
    return format == "gif" || format == "bmp" || format == "webp" ? Origin::Unknown : Origin::Other;
}

}  // namespace Quivara::Cli::Files

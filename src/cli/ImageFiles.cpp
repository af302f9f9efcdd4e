/*
 * Reads image files into host pixels and writes host pixels back through OpenImageIO, or refuses
 * to when built without it. Reading runs from OpenInput through Describe, which checks the image
 * and records a PixelLayout, to FillHost, which fills 8 or 16-bit pixels. The layout carries
 * channel names, sample type, metadata and windows on to the writers, so the output can follow the
 * input. Writing goes through EncodedFile, which needs Open, the pixel writes, Close and then
 * Commit, in that order. PendingFile owns the temporary file and removes it unless Commit has
 * renamed it.
 */
#include "ImageFiles.h"

#include "Common.h"
#include "Progress.h"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>
#ifdef _WIN32
#  include <process.h>
#  define getpid _getpid
#else
#  include <unistd.h>
#endif

#ifdef QUIVARA_WITH_IMAGE_IO
#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#endif

namespace Quivara::Cli {

namespace fs = std::filesystem;

// ---- Temporary file, then rename ------------------------------------------------------

PendingFile::PendingFile(fs::path target) : target_(std::move(target)) {
    // A link keeps pointing where it did: the file it names is the one replaced.
    std::error_code ec;
    // symlink_status looks at the link itself, where status would follow it. If resolving fails,
    // target_ stays the path that was given.
    if (fs::is_symlink(fs::symlink_status(target_, ec))) {
        if (const fs::path real = fs::weakly_canonical(target_, ec); !ec) target_ = real;
    }
    // Shared by every PendingFile in the process, so two files made at once for one target still
    // differ: out.png in process 42 gives .out.png.quivara-42-0.tmp, then
    // .out.png.quivara-42-1.tmp.
    static std::atomic<unsigned> serial{0};
    // Hidden, beside the target (a rename within one folder is atomic), and unique per
    // process and per file, as frames are written concurrently.
    const std::string name = fmt::format(".{}.quivara-{}-{}.tmp", target_.filename().string(), getpid(), serial++);
    temporary_ = target_.parent_path() / name;
}

// Without a successful Commit the temporary file goes away. The error_code overload is used
// because a destructor must not throw, and because the file may not have been created yet.
PendingFile::~PendingFile() {
    if (committed_) return;
    std::error_code ignored;
    fs::remove(temporary_, ignored);
}

// Puts the temporary file in the target's place. The file must be completely written and closed by
// now. On a throw committed_ stays false, so the destructor still cleans up and the earlier target
// remains.
void PendingFile::Commit() {
    // A stop asked for while the file was being written still keeps the earlier one.
    if (Interrupted()) throw Cancelled();
    std::error_code ec;
    // The new file keeps the old one's permissions, as an edit in place would.
    if (const auto old = fs::status(target_, ec); !ec && fs::exists(old)) {
        // A failure to carry the permissions over is ignored: the rename sets ec afresh, and only
        // its result is checked.
        fs::permissions(temporary_, old.permissions(), ec);
    }
    fs::rename(temporary_, target_, ec);
    if (ec) throw std::runtime_error(fmt::format("{}: could not be written: {}", target_.string(), ec.message()));
    committed_ = true;
}

#ifndef QUIVARA_WITH_IMAGE_IO

namespace {
// Being noreturn lets the stubs below that have a return type consist of this call alone.
[[noreturn]] void NoImageIo(const std::string& path) {
    throw UsageError(fmt::format("{}: this quivara was built without image file support; "
                                 "use builtin:testcard with --checksum",
                                 path));
}
}  // namespace

struct FileMetadata {};
// The defaulted destructors below need Impl to be a complete type, although the constructors throw
// before one is ever made.
struct FrameReader::Impl {};
struct FramesWriter::Impl {};

ImageFileInfo ProbeImage(const std::string& path) { NoImageIo(path); }
int CountSubimages(const std::string& path) { NoImageIo(path); }
LoadedImage ReadImage(const std::string& path, int) { NoImageIo(path); }
FrameReader::FrameReader(std::string path, int) : path_(std::move(path)) { NoImageIo(path_); }
FrameReader::~FrameReader() = default;
LoadedImage FrameReader::Read(int) { NoImageIo(path_); }
std::string CheckOutputPath(const std::string& path) { NoImageIo(path); }
// Nothing needs protecting in this build, as WriteImage and FramesWriter throw before they touch a
// file.
void CheckTestCardTarget(const std::string&, const std::string&) {}
bool CanWriteFrames(const std::string&) { return false; }
PixelLayout OutputLayout(const PixelLayout& input, const std::optional<SampleType>&) { return input; }
void WriteImage(const std::string& path, const Standin::HostImage&, const PixelLayout&) { NoImageIo(path); }
FramesWriter::FramesWriter(const std::string& path, double, PixelLayout) { NoImageIo(path); }
FramesWriter::~FramesWriter() = default;
void FramesWriter::Append(const Standin::HostImage&) {}
void FramesWriter::Commit() {}

#else  // QUIVARA_WITH_IMAGE_IO

namespace OIIO = OIIO_NAMESPACE;

// Keeps the input's attributes for OutputSpec to copy. The build without OpenImageIO defines an
// empty struct of the same name, so code that passes a layout along compiles either way.
struct FileMetadata {
    OIIO::ParamValueList Attributes;
};

namespace {

// OpenImageIO's messages may run over several lines; ours are one.
std::string FirstLine(std::string text) {
    if (const auto nl = text.find('\n'); nl != std::string::npos) text.erase(nl);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
    return text.empty() ? "unknown error" : text;
}

// For failures of open and create, where there is no reader or writer object to ask. Errors on an
// open file come from that object's own geterror().
std::string LibraryError() { return FirstLine(OIIO::geterror()); }

// Some codec libraries under OpenImageIO (libpng) print their errors to standard error
// themselves, as well as reporting them; the tool reports them once, in its own line.
// While any file is being read, standard error goes nowhere; the last reader restores it.
class QuietCodecs {
public:
    // The first guard alive redirects the descriptor and later ones only raise the count. stderr
    // is flushed first so that text already buffered still reaches its real destination.
    QuietCodecs() {
        std::lock_guard lock(Mutex());
        if (Count()++ > 0) return;
        std::fflush(stderr);
        Saved() = dup(STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            // Replacing the descriptor itself also catches codec libraries that print through
            // their own C code, which redirecting a C++ stream would miss.
            dup2(null, STDERR_FILENO);
            close(null);
        }
    }
    ~QuietCodecs() {
        std::lock_guard lock(Mutex());
        // Only the guard that brings the count to zero restores. With two overlapping readers the
        // count goes 1, 2, 1, 0, whichever finishes first.
        if (--Count() > 0) return;
        if (Saved() >= 0) {
            dup2(Saved(), STDERR_FILENO);
            close(Saved());
            Saved() = -1;
        }
    }
    // A copy would lower the count a second time for one increase and bring standard error back
    // too early.
    QuietCodecs(const QuietCodecs&) = delete;
    QuietCodecs& operator=(const QuietCodecs&) = delete;

private:
    // Function-local statics give the process one mutex, one count and one saved descriptor, each
    // created on first use.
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
    // Describe looks at the same attribute on the opened file to learn whether the reader really
    // kept straight colour.
    config.attribute("oiio:UnassociatedAlpha", 1);
    return config;
}

// Gives common failures a plain message before OpenImageIO sees the path. The builtin: test
// applies only to a path that does not exist, so a real file with such a name can still be opened.
void CheckReadable(const std::string& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (!fs::exists(status)) {
        if (path.rfind("builtin:", 0) == 0) {
            throw UsageError(fmt::format("{}: no such built-in input; the one there is builtin:testcard", path));
        }
        throw std::runtime_error(fmt::format("{}: no such file", path));
    }
    if (fs::is_directory(status)) throw std::runtime_error(fmt::format("{}: is a folder, not an image file", path));
    // Size is asked only of a regular file, since for a pipe or device it says nothing about the
    // contents.
    if (fs::is_regular_file(status) && fs::file_size(path, ec) == 0) {
        throw std::runtime_error(fmt::format("{}: the file is empty", path));
    }
    if (access(path.c_str(), R_OK) != 0) {
        throw std::runtime_error(fmt::format("{}: cannot be read: {}", path, std::generic_category().message(errno)));
    }
}

// Returns an open reader or throws, never null. The quiet guard covers only the opening; ReadFrom
// takes its own for the decoding.
std::unique_ptr<OIIO::ImageInput> OpenInput(const std::string& path) {
    CheckReadable(path);
    const OIIO::ImageSpec config = ReadConfig();
    QuietCodecs quiet;
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in) throw std::runtime_error(fmt::format("{}: not a readable image: {}", path, LibraryError()));
    return in;
}

// Types with no exact counterpart go to a close one: signed 8-bit becomes UInt8, double becomes
// Float, and 32-bit integers reach UInt16 through the default.
SampleType TypeOf(const OIIO::TypeDesc& t) {
    switch (t.basetype) {
    case OIIO::TypeDesc::UINT8:
    case OIIO::TypeDesc::INT8: return SampleType::UInt8;
    case OIIO::TypeDesc::HALF: return SampleType::Half;
    case OIIO::TypeDesc::FLOAT:
    case OIIO::TypeDesc::DOUBLE: return SampleType::Float;
    default: return SampleType::UInt16;
    }
}

OIIO::TypeDesc TypeDescOf(SampleType t) {
    switch (t) {
    case SampleType::UInt8: return OIIO::TypeDesc::UINT8;
    case SampleType::UInt16: return OIIO::TypeDesc::UINT16;
    case SampleType::Half: return OIIO::TypeDesc::HALF;
    case SampleType::Float: return OIIO::TypeDesc::FLOAT;
    }
    // Reached only by a value outside the enumeration. As the switch has no default, a compiler
    // can warn when a new SampleType is left unhandled.
    return OIIO::TypeDesc::UINT8;
}

// The channels the host gets, as indices into the file's: colour (one or three), then alpha.
struct ChannelPick {
    std::vector<int> Colour;
    int Alpha = -1;
    std::string Note;
};

// Describe and ReadFrom both call this with the same spec, so the names in the layout and the
// samples taken from the data agree. The result must therefore depend on the spec alone.
ChannelPick PickChannels(const std::string& path, const OIIO::ImageSpec& spec) {
    ChannelPick pick;
    // An index outside the channel range counts as no mark, so the search by name still runs.
    pick.Alpha = spec.alpha_channel >= 0 && spec.alpha_channel < spec.nchannels ? spec.alpha_channel : -1;
    for (int c = 0; c < spec.nchannels && pick.Alpha < 0; ++c) {
        // Some readers (GIF) name the channel without marking it.
        if (spec.channel_name(c) == "A" || spec.channel_name(c) == "Alpha") pick.Alpha = c;
    }
    std::vector<int> colour;
    for (int c = 0; c < spec.nchannels; ++c) {
        if (c != pick.Alpha) colour.push_back(c);
    }
    // Describe has refused images with no channels, so an empty list means that alpha is the only
    // one.
    if (colour.empty()) {
        pick.Colour = {pick.Alpha};  // alpha alone: show it as grey
        // With no alpha index left, FillHost makes every pixel opaque.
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
    // All three names must be there. Channels listed as B, G, R give {2, 1, 0}; if one name is
    // missing, position decides.
    if (const int r = named("R"), g = named("G"), b = named("B"); r >= 0 && g >= 0 && b >= 0) {
        pick.Colour = {r, g, b};
    } else if (colour.size() >= 3) {
        pick.Colour = {colour[0], colour[1], colour[2]};
    } else {
        // One or two colour channels become grey from the first; a second one is mentioned in the
        // note.
        pick.Colour = {colour[0]};
    }
    // For R, G, B, A, Z with alpha at 3, Colour is {0, 1, 2} and used is 4 of 5, so the note lists
    // all five and says that R, G, B, A are rendered.
    const std::size_t used = pick.Colour.size() + (pick.Alpha >= 0 ? 1 : 0);
    if (used < std::size_t(spec.nchannels)) {
        std::string all, chosen;
        for (int c = 0; c < spec.nchannels; ++c) all += fmt::format("{}{}", c ? ", " : "", spec.channel_name(c));
        for (int c : pick.Colour) chosen += fmt::format("{}{}", chosen.empty() ? "" : ", ", spec.channel_name(c));
        if (pick.Alpha >= 0) chosen += ", " + std::string(spec.channel_name(pick.Alpha));
        pick.Note = fmt::format("{}: {} channels ({}); rendering {} and leaving out the rest", path, spec.nchannels,
                                all, chosen);
    }
    return pick;
}

// Turns a spec into the facts the rest of the tool works with, and throws for images it cannot
// take. ReadFrom calls it before allocating the sample buffer, so a refused size costs no memory.
// The spec must belong to the subimage being described.
ImageFileInfo Describe(const std::string& path, const OIIO::ImageInput& in, const OIIO::ImageSpec& spec) {
    if (spec.width <= 0 || spec.height <= 0 || spec.nchannels <= 0) {
        throw std::runtime_error(fmt::format("{}: the image has no pixels", path));
    }
    if (spec.width > MaxImageSide || spec.height > MaxImageSide) {
        throw std::runtime_error(fmt::format("{}: {}x{} pixels is too large: the host's 16.16 sample positions reach "
                                             "{} pixels a side",
                                             path, spec.width, spec.height, MaxImageSide));
    }
    if (spec.depth > 1) throw std::runtime_error(fmt::format("{}: volume images are not supported", path));
    if (spec.deep) throw std::runtime_error(fmt::format("{}: deep images are not supported", path));
    ImageFileInfo info;
    info.Width = spec.width;
    info.Height = spec.height;
    info.Movie = spec.get_int_attribute("oiio:Movie", 0) != 0;
    const ChannelPick pick = PickChannels(path, spec);
    info.ChannelNote = pick.Note;
    PixelLayout& l = info.Layout;
    l.Format = in.format_name();
    // Any default names would otherwise stay in front of the file's and raise the channel count
    // that OutputSpec takes from this list.
    l.ColourNames.clear();
    for (int c : pick.Colour) l.ColourNames.push_back(spec.channel_name(c));
    l.AlphaName = pick.Alpha >= 0 ? spec.channel_name(pick.Alpha) : "";
    // With the hint given, a reader that kept straight colour says so; the others hold
    // premultiplied colour (OpenEXR always does).
    l.AssociatedAlpha = pick.Alpha >= 0 && spec.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0;
    l.Type = TypeOf(spec.format);
    // Held by a shared pointer, so copies of the layout refer to one attribute list instead of
    // duplicating it.
    auto meta = std::make_shared<FileMetadata>();
    meta->Attributes = spec.extra_attribs;
    l.Metadata = std::move(meta);
    // Data is where the stored pixels lie and Display the full frame around them: a cropped EXR
    // may start at 100,50 inside a 1920x1080 frame. OutputSpec restores both when the size is
    // unchanged.
    l.Data = {spec.x, spec.y, spec.width, spec.height};
    l.Display = {spec.full_x, spec.full_y, spec.full_width, spec.full_height};
    return info;
}

// Rounds to the nearest step: 0.5 in 8 bits is 0.5 * 255 + 0.5 = 128. Values out of range go to
// the nearer end and set clipped, which is not cleared here, so one flag gathers a whole image.
template <class T>
T ToHost(float v, bool& clipped) {
    constexpr float max = sizeof(T) == 1 ? 255.0f : 65535.0f;
    // A negated range test, because comparisons with NaN are false. NaN then also fails v > 1.0f
    // and ends as 0.
    if (!(v >= 0.0f && v <= 1.0f)) {  // NaN too
        clipped = true;
        v = v > 1.0f ? 1.0f : 0.0f;
    }
    return static_cast<T>(v * max + 0.5f);
}

// Straight colour from the file's samples, read as floats: one path for every type, exact
// for 8 and 16-bit integers (x / max * max rounds back to x).
template <class Pixel>
bool FillHost(Standin::HostImage& image, const std::vector<float>& data, int nchannels, const ChannelPick& pick,
              bool associated) {
    using Channel = decltype(Pixel::Red);
    bool clipped = false;
    const bool grey = pick.Colour.size() == 1;
    for (std::int32_t y = 0; y < image.Height(); ++y) {
        Pixel* row = image.Row<Pixel>(y);
        // The samples are interleaved without padding. The product is formed in size_t because it
        // can exceed an int: 30000 x 30000 x 4 is 3.6 billion.
        const float* in = data.data() + std::size_t(y) * std::size_t(image.Width()) * std::size_t(nchannels);
        for (std::int32_t x = 0; x < image.Width(); ++x, in += nchannels) {
            float a = pick.Alpha >= 0 ? in[pick.Alpha] : 1.0f;
            float c[3] = {in[pick.Colour[0]], in[pick.Colour[grey ? 0 : 1]], in[pick.Colour[grey ? 0 : 2]]};
            if (associated) {
                // Undoes premultiplication: 0.25 stored at alpha 0.5 becomes 0.5. At alpha 0 there
                // is no colour to recover and dividing would give NaN or infinity, so black is
                // used. A colour stored above its alpha comes out over 1 and counts as clipped.
                for (float& v : c) v = a > 0 ? v / a : 0.0f;
            }
            row[x] = Pixel{ToHost<Channel>(c[0], clipped), ToHost<Channel>(c[1], clipped),
                           ToHost<Channel>(c[2], clipped), ToHost<Channel>(a, clipped)};
        }
    }
    return clipped;
}

// Decodes one subimage into host pixels. Seeking and reading change the reader's position, so
// calls on one ImageInput must not overlap; FrameReader ensures this with its mutex.
LoadedImage ReadFrom(const std::string& path, OIIO::ImageInput& in, int subimage) {
    if (!in.seek_subimage(subimage, 0)) {
        throw std::runtime_error(fmt::format("{}: has no frame {}", path, subimage));
    }
    // A copy, since spec() returns a reference into the reader, whose contents change with the
    // subimage.
    const OIIO::ImageSpec spec = in.spec();
    const ImageFileInfo info = Describe(path, in, spec);
    const ChannelPick pick = PickChannels(path, spec);
    const std::size_t count = std::size_t(spec.width) * std::size_t(spec.height) * std::size_t(spec.nchannels);
    std::vector<float> data(count);
    QuietCodecs quiet;
    // A reader may fill what it could not read and only report it (a truncated JPEG).
    if (!in.read_image(subimage, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, data.data()) || in.has_error()) {
        throw std::runtime_error(fmt::format("{}: could not be read: {}", path, FirstLine(in.geterror())));
    }
    LoadedImage loaded;
    loaded.Layout = info.Layout;
    // Whatever the file's type, the pixels end up as 8 or 16-bit integers. A float sample of 1.5
    // is stored as full scale and reported through Clipped.
    const Standin::Depth depth = info.Layout.RenderDepth();
    loaded.Pixels = Standin::HostImage(spec.width, spec.height, depth);
    const bool associated = info.Layout.AssociatedAlpha;
    loaded.Clipped = depth == Standin::Depth::Bits8
                         ? FillHost<Pixel8>(loaded.Pixels, data, spec.nchannels, pick, associated)
                         : FillHost<Pixel16>(loaded.Pixels, data, spec.nchannels, pick, associated);
    return loaded;
}

// Attribute prefixes that belong to one file format ("png:", "tiff:", ...).
const std::set<std::string>& FormatNames() {
    // Built on first use. Initialising a local static is synchronised by the language, and the set
    // is only read afterwards, so frames written concurrently can share it.
    static const std::set<std::string> names = [] {
        std::set<std::string> s;
        std::string list;
        OIIO::getattribute("format_list", list);
        // Splits at commas and skips empty names. For "tiff,png" at is 0, then 5, then 9, which is
        // past the size of 8 and ends the loop.
        for (std::size_t at = 0; at <= list.size();) {
            const auto comma = std::min(list.find(',', at), list.size());
            if (comma > at) s.insert(list.substr(at, comma - at));
            at = comma + 1;
        }
        // Attribute prefixes need not match the name a format is listed under, so these are added
        // by hand.
        for (const char* extra : {"ffmpeg", "FFmpeg", "exr", "jpeg2000", "Exif:CompressedBitsPerPixel"}) s.insert(extra);
        return s;
    }();
    return names;
}

// Describes the file to write: the layout's channels and sample type, the input's metadata as far
// as it still applies, and its placement. The layout must already have been through ForFormat,
// because its type is used as it stands.
OIIO::ImageSpec OutputSpec(const Standin::HostImage& pixels, const PixelLayout& layout, const std::string& format,
                           bool withAlpha) {
    const int nchannels = int(layout.ColourNames.size()) + (withAlpha ? 1 : 0);
    OIIO::ImageSpec spec(pixels.Width(), pixels.Height(), nchannels, TypeDescOf(layout.Type));
    spec.channelnames = layout.ColourNames;
    if (withAlpha) {
        // Alpha goes last because Samples emits it after the colours of each pixel.
        spec.channelnames.push_back(layout.AlphaName);
        spec.alpha_channel = nchannels - 1;
    }
    const bool sameFormat = format == layout.Format;
    if (layout.Metadata) {
        for (const OIIO::ParamValue& p : layout.Metadata->Attributes) {
            const std::string name = p.name().string();
            const auto colon = name.find(':');
            // "tiff:Compression" gives tiff, while a plain name such as "Make" gives an empty
            // prefix. FormatNames holds no empty name, so plain names are kept unless they are
            // listed below.
            const std::string prefix = colon == std::string::npos ? "" : name.substr(0, colon);
            if (prefix == "oiio") {
                // How the reader saw the file; only the colour space, and the bit depth of
                // an unchanged format (10-bit DPX), describe the pixels themselves.
                const bool keep = name == "oiio:ColorSpace" || name == "oiio:Gamma" ||
                                  (name == "oiio:BitsPerSample" && sameFormat && layout.Type == TypeOf(spec.format));
                if (!keep) continue;
            } else if (!sameFormat && (FormatNames().count(prefix) != 0 || name == "compression" ||
                                       name == "Compression" || name == "CompressionQuality")) {
                continue;  // another format's settings
            }
            spec.attribute(p.name(), p.type(), p.data());
        }
    }
    // An empty Format means the pixels came from no file. CheckTestCardTarget recognises its own
    // earlier output by the start of this text, so the two strings must change together.
    if (layout.Format.empty()) spec.attribute("Software", "Quivara (quivara render)");
    // By default the frame is just the pixels. The input's offset and frame are restored below
    // only if the size is the same, as they would not fit a resized image.
    spec.full_width = spec.width;
    spec.full_height = spec.height;
    if (pixels.Width() == layout.Data.Width && pixels.Height() == layout.Data.Height) {
        spec.x = layout.Data.X;
        spec.y = layout.Data.Y;
        spec.full_x = layout.Display.X;
        spec.full_y = layout.Display.Y;
        spec.full_width = layout.Display.Width;
        spec.full_height = layout.Display.Height;
    }
    return spec;
}

// Floating-point samples where the format holds them as its readers expect; elsewhere 16
// bits (a format of fewer bits takes those the rest of the way), not its 8-bit default.
PixelLayout ForFormat(const PixelLayout& layout, const std::string& format) {
    const bool floats = layout.Type == SampleType::Half || layout.Type == SampleType::Float;
    // A half-float EXR written as PNG becomes UInt16, written as TIFF it stays Half, and integer
    // layouts pass unchanged.
    if (!floats || format == layout.Format || format == "openexr" || format == "tiff") return layout;
    PixelLayout l = layout;
    l.Type = SampleType::UInt16;
    return l;
}

// Whether the written file stores colour premultiplied by alpha.
bool WritesAssociated(const std::string& format, const PixelLayout& layout) {
    if (format == "openexr") return true;  // by definition of the format
    // A file of the input's own format keeps the input's convention; a change of format gives
    // straight colour.
    return format == layout.Format && layout.AssociatedAlpha;
}

// The host's pixels as the output's samples: floats for half and float files (exact enough
// for 16 bits), the host's own integers otherwise.
template <class Pixel, class Sample>
std::vector<Sample> Samples(const Standin::HostImage& pixels, int colours, bool withAlpha, bool associated) {
    // Four channels of one byte make a pixel of 4 bytes, which tells the 8-bit pixel from the
    // 16-bit one.
    constexpr double hostMax = sizeof(Pixel) == 4 ? 255.0 : 65535.0;
    const int nchannels = colours + (withAlpha ? 1 : 0);
    std::vector<Sample> out(std::size_t(pixels.Width()) * std::size_t(pixels.Height()) * std::size_t(nchannels));
    Sample* o = out.data();
    for (std::int32_t y = 0; y < pixels.Height(); ++y) {
        const Pixel* row = pixels.Row<Pixel>(y);
        for (std::int32_t x = 0; x < pixels.Width(); ++x) {
            const Pixel& p = row[x];
            const decltype(p.Red) c[3] = {p.Red, p.Green, p.Blue};
            // A grey layout has one colour name, so only red is written; FillHost gave all three
            // channels the same value.
            for (int k = 0; k < colours; ++k) {
                // The integer branch multiplies by alpha and rounds to nearest: 200 at alpha 128
                // is (25600 + 127.5) / 255 = 100.9, cut to 100. The 32-bit product cannot
                // overflow, since 65535 * 65535 is just under 2^32.
                if constexpr (std::is_floating_point_v<Sample>) {
                    const double v = c[k] / hostMax;
                    *o++ = Sample(associated ? v * (p.Alpha / hostMax) : v);
                } else {
                    *o++ = associated ? Sample((std::uint32_t(c[k]) * p.Alpha + hostMax / 2) / hostMax) : Sample(c[k]);
                }
            }
            if (withAlpha) {
                if constexpr (std::is_floating_point_v<Sample>) {
                    *o++ = Sample(p.Alpha / hostMax);
                } else {
                    *o++ = Sample(p.Alpha);
                }
            }
        }
    }
    return out;
}

// The type passed to write_image describes the buffer, not the file. Half output is handed over as
// float, and 16-bit host pixels for an 8-bit file as UINT16; OpenImageIO converts to the type in
// the spec the file was opened with.
void WriteSubimage(OIIO::ImageOutput& out, const std::string& target, const Standin::HostImage& pixels,
                   const PixelLayout& layout, bool withAlpha, bool associated) {
    const int colours = int(layout.ColourNames.size());
    const bool floats = layout.Type == SampleType::Half || layout.Type == SampleType::Float;
    bool ok;
    if (floats) {
        const auto data = pixels.GetDepth() == Standin::Depth::Bits8
                              ? Samples<Pixel8, float>(pixels, colours, withAlpha, associated)
                              : Samples<Pixel16, float>(pixels, colours, withAlpha, associated);
        ok = out.write_image(OIIO::TypeDesc::FLOAT, data.data());
    } else if (pixels.GetDepth() == Standin::Depth::Bits8) {
        const auto data = Samples<Pixel8, std::uint8_t>(pixels, colours, withAlpha, associated);
        ok = out.write_image(OIIO::TypeDesc::UINT8, data.data());
    } else {
        const auto data = Samples<Pixel16, std::uint16_t>(pixels, colours, withAlpha, associated);
        ok = out.write_image(OIIO::TypeDesc::UINT16, data.data());
    }
    if (!ok) throw std::runtime_error(fmt::format("{}: could not be written: {}", target, FirstLine(out.geterror())));
}

// Chooses the writer by extension without creating a file, so CheckOutputPath can call it merely
// to test a name.
std::unique_ptr<OIIO::ImageOutput> CreateOutput(const std::string& path) {
    auto out = OIIO::ImageOutput::create(path);
    if (!out) {
        const std::string ext = fs::path(path).extension().string();
        throw UsageError(fmt::format("{}: no image format writes \"{}\" files; try .png, .tif, .exr, .jpg, .dpx or .gif",
                                     path, ext.empty() ? "(no extension)" : ext));
    }
    return out;
}

// An output file being encoded. Where the format allows, it is encoded into memory and
// reaches the disk in one checked write: some writers ignore a full disk (a truncated PNG
// would be renamed into place as if complete), and one ends the process on it.
class EncodedFile {
public:
    // out_ is declared before file_, so an extension that no writer takes throws before there is a
    // pending file.
    explicit EncodedFile(const std::string& path) : out_(CreateOutput(path)), file_(path) {
        if (out_->supports("ioproxy")) {
            memory_ = std::make_unique<OIIO::Filesystem::IOVecOutput>();
            proxy_ = memory_.get();
        }
    }

    OIIO::ImageOutput& Output() { return *out_; }
    std::string Target() const { return file_.Target().string(); }

    // Called once for a still and once per frame for an animation. The writer was already chosen
    // from the real path, so the .tmp ending of the name given here does not matter.
    void Open(const OIIO::ImageSpec& spec, OIIO::ImageOutput::OpenMode mode) {
        // Works on a copy, so the caller's spec does not pick up a pointer that belongs to this
        // object.
        OIIO::ImageSpec config = spec;
        if (memory_) config.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &proxy_);
        if (!out_->open(file_.Temporary().string(), config, mode)) Fail(FirstLine(out_->geterror()));
    }

    // Finishes the encoding and writes the temporary file.
    void Close() {
        // A writer may still emit data while closing, so the buffer is complete only after this.
        if (!out_->close()) Fail(FirstLine(out_->geterror()));
        if (!memory_) return ReadBack();
        const std::vector<unsigned char>& bytes = memory_->buffer();
        std::FILE* f = std::fopen(file_.Temporary().string().c_str(), "wb");
        if (f == nullptr) Fail(std::generic_category().message(errno));
        // fwrite can succeed with data still in the stream's buffer; flushing brings a full disk
        // to light here.
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0;
        // Saved at once because fclose may overwrite errno. The message uses this value if the
        // write failed, and the one from fclose otherwise.
        const int error = errno;
        // fclose stands first in the condition so that the stream is closed even after a failed
        // write.
        if (std::fclose(f) != 0 || !written) Fail(std::generic_category().message(written ? errno : error));
    }

    void Commit() { file_.Commit(); }

private:
    // A writer that wrote the file itself may have missed a failed write: the file must
    // read back whole before it replaces anything. A write that seeks past the end leaves
    // a hole that reads back as black, so a disk left with no free space fails it too.
    void ReadBack() const {
        std::error_code ec;
        // A bare file name has an empty parent path, and the query needs a real folder, hence ".".
        const fs::space_info space = fs::space(file_.Temporary().parent_path().empty() ? fs::path(".")
                                                                                       : file_.Temporary().parent_path(),
                                               ec);
        if (!ec && space.free == 0) Fail(std::generic_category().message(ENOSPC));
        // The temporary name ends in .tmp, so the format has to be recognised from the contents.
        const auto in = OIIO::ImageInput::open(file_.Temporary().string());
        if (!in) Fail("it does not read back: " + FirstLine(OIIO::geterror()));
        const OIIO::ImageSpec& spec = in->spec();
        // Reads all samples of the first subimage, since opening a file looks at little more than
        // its header.
        std::vector<float> pixels(spec.image_pixels() * std::size_t(spec.nchannels));
        if (!in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, pixels.data()) || in->has_error()) {
            Fail("it does not read back: " + FirstLine(in->geterror()));
        }
    }

    [[noreturn]] void Fail(const std::string& why) const {
        throw std::runtime_error(fmt::format("{}: could not be written: {}", Target(), why));
    }

    // Declared first, so the memory outlives a writer that is left open by an error and
    // closes on destruction.
    std::unique_ptr<OIIO::Filesystem::IOVecOutput> memory_;  // null: the writer writes the file itself
    OIIO::Filesystem::IOProxy* proxy_ = nullptr;  // the attribute holds its address
    std::unique_ptr<OIIO::ImageOutput> out_;
    PendingFile file_;
};

}  // namespace


// Describes the first subimage without reading its samples. It throws for whatever Describe
// refuses, with the same messages as a full read.
ImageFileInfo ProbeImage(const std::string& path) {
    auto in = OpenInput(path);
    return Describe(path, *in, in->spec());
}

int CountSubimages(const std::string& path) {
    auto in = OpenInput(path);
    // Some readers report the count; otherwise subimages are tried until a seek fails. With three,
    // seeks to 1 and 2 work, 3 fails, and n is 3.
    if (const int n = in->spec().get_int_attribute("oiio:subimages", 0); n > 0) return n;
    int n = 1;
    while (in->seek_subimage(n, 0)) ++n;
    return n;
}

LoadedImage ReadImage(const std::string& path, int subimage) {
    auto in = OpenInput(path);
    return ReadFrom(path, *in, subimage);
}

struct FrameReader::Impl {
    std::unique_ptr<OIIO::ImageInput> Input;
    // An animated GIF's frames build on the ones before, and the reader composites them
    // correctly only when read in order; frames decoded on the way to a later one are
    // kept for the threads that will ask for them.
    bool InOrder = false;
    // The subimage to decode next. Those below it have been passed since the file was last opened.
    int Next = 0;
    // Frames decoded on the way to a later one and not asked for yet; Read removes an entry when
    // it hands it out.
    std::map<int, LoadedImage> Kept;
};

FrameReader::FrameReader(std::string path, int first)
    : path_(std::move(path)), impl_(std::make_unique<Impl>()), first_(first) {
    // Counting uses a reader of its own, so its seeks do not disturb the one opened next.
    frames_ = CountSubimages(path_);
    impl_->Input = OpenInput(path_);
    impl_->InOrder = std::string(impl_->Input->format_name()) == "gif";
}

FrameReader::~FrameReader() = default;

// May be called from several threads. The mutex is held while decoding, so reads through one
// FrameReader run one at a time, and frames may be requested in any order.
LoadedImage FrameReader::Read(int frame) {
    if (frame >= frames_) {
        throw std::runtime_error(fmt::format("{}: has {} frames, 0 to {}; frame {} is past its end", path_, frames_,
                                             frames_ - 1, frame));
    }
    std::lock_guard lock(mutex_);
    Impl& r = *impl_;
    // Other formats seek straight to the frame and leave Next and Kept alone.
    if (!r.InOrder) return ReadFrom(path_, *r.Input, frame);
    if (const auto kept = r.Kept.find(frame); kept != r.Kept.end()) {
        // Moved out and erased to free the memory. Asking for this frame again takes the restart
        // below.
        LoadedImage image = std::move(kept->second);
        r.Kept.erase(kept);
        return image;
    }
    if (frame < r.Next) {  // asked again: start over
        r.Input = OpenInput(path_);
        // Kept is not cleared: frames waiting there are still good, and emplace leaves an existing
        // entry as it is.
        r.Next = 0;
    }
    // With first_ at 2 and frame 4 asked for first, frames 0 to 3 are decoded, 2 and 3 are kept,
    // and 4 is returned with Next at 5. Frames before first_ are decoded only because later ones
    // build on them.
    for (; r.Next < frame; ++r.Next) {
        LoadedImage skipped = ReadFrom(path_, *r.Input, r.Next);
        if (r.Next >= first_) r.Kept.emplace(r.Next, std::move(skipped));
    }
    // Raised before the read, so if that throws, asking for the frame again starts over with a
    // fresh reader.
    ++r.Next;
    return ReadFrom(path_, *r.Input, frame);
}

// Returns the name of the format the extension picks, or throws. The folder has to be writable,
// not just an existing file, because the temporary file is created beside the target and renamed.
std::string CheckOutputPath(const std::string& path) {
    const fs::path p(path);
    std::error_code ec;
    const fs::path folder = p.has_parent_path() ? p.parent_path() : fs::path(".");
    const auto folderStatus = fs::status(folder, ec);
    if (!fs::exists(folderStatus)) throw std::runtime_error(fmt::format("{}: no such folder: {}", path, folder.string()));
    if (!fs::is_directory(folderStatus)) throw std::runtime_error(fmt::format("{}: {} is not a folder", path, folder.string()));
    if (fs::is_directory(fs::status(p, ec))) throw std::runtime_error(fmt::format("{}: is a folder", path));
    if (access(folder.c_str(), W_OK) != 0) {
        throw std::runtime_error(fmt::format("{}: the folder {} is not writable", path, folder.string()));
    }
    return CreateOutput(path)->format_name();
}

// A single file argument means OUTPUT, so this stops the test card from replacing a picture meant
// as INPUT. It returns if the path is free or the file carries this tool's Software note, and
// throws UsageError otherwise, also for a file that is not a readable image.
void CheckTestCardTarget(const std::string& command, const std::string& path) {
    std::error_code ec;
    // symlink_status makes a link that points nowhere count as existing.
    if (!fs::exists(fs::symlink_status(path, ec))) return;
    const auto in = OIIO::ImageInput::open(path);
    if (in && std::string(in->spec().get_string_attribute("Software")).starts_with("Quivara (quivara ")) return;
    const std::string format = in ? in->format_name() : "";
    if (format == "gif" || format == "bmp" || format == "webp") {
        throw UsageError(fmt::format("\"{0}\" exists, and its format keeps no note of what made it: to replace it "
                                     "with the test card, name builtin:testcard first (quivara {1} builtin:testcard "
                                     "{0}); to render it, give an OUTPUT too",
                                     path, command));
    }
    throw UsageError(fmt::format("\"{0}\" exists: a single file names the OUTPUT, and the test card would replace "
                                 "it. To render {0}, give an OUTPUT too (quivara {1} {0} OUTPUT); to replace it, name "
                                 "builtin:testcard first",
                                 path, command));
}

bool CanWriteFrames(const std::string& path) {
    const auto out = OIIO::ImageOutput::create(path);
    // Append does not know how many frames will follow, so the format must accept subimages one at
    // a time, not merely hold several.
    return out && out->supports("multiimage") && out->supports("appendsubimage");
}

// Changes only the sample type. ForFormat may still turn a float type into UInt16 when the file is
// written.
PixelLayout OutputLayout(const PixelLayout& input, const std::optional<SampleType>& type) {
    PixelLayout l = input;
    if (type) l.Type = *type;
    return l;
}

// The layout is fitted to the format before the alpha decisions and the spec are drawn from it.
// The target is replaced only by the final Commit, so a throw before that leaves it as it was.
void WriteImage(const std::string& path, const Standin::HostImage& pixels, const PixelLayout& given) {
    EncodedFile file(path);
    const std::string format = file.Output().format_name();
    const PixelLayout layout = ForFormat(given, format);
    // For a format without alpha, such as JPEG, alpha is dropped and the colour is written as it
    // stands, not multiplied.
    const bool withAlpha = layout.Alpha() && file.Output().supports("alpha");
    const bool associated = withAlpha && WritesAssociated(format, layout);
    OIIO::ImageSpec spec = OutputSpec(pixels, layout, format, withAlpha);
    if (withAlpha && !associated) spec.attribute("oiio:UnassociatedAlpha", 1);  // already straight: keep it so
    file.Open(spec, OIIO::ImageOutput::Create);
    WriteSubimage(file.Output(), path, pixels, layout, withAlpha, associated);
    file.Close();
    file.Commit();
}

void WriteImageBuf(const std::string& path, const OIIO::ImageBuf& image, OIIO::TypeDesc type) {
    EncodedFile file(path);
    OIIO::ImageSpec spec = image.spec();
    // Sets the sample type of the file only; image.write converts from the buffer's own type.
    spec.set_format(type);
    file.Open(spec, OIIO::ImageOutput::Create);
    if (!image.write(&file.Output())) {
        throw std::runtime_error(fmt::format("{}: could not be written: {}", path, FirstLine(image.geterror())));
    }
    file.Close();
    file.Commit();
}

struct FramesWriter::Impl {
    // Must stay ahead of Layout, whose initialiser asks File for the format name.
    EncodedFile File;
    PixelLayout Layout;
    double Fps;
    std::string Path;
    // Above zero means that the writer is open and the destructor has to close it.
    std::int64_t Written = 0;
    Impl(const std::string& path, double fps, PixelLayout layout)
        : File(path), Layout(ForFormat(layout, File.Output().format_name())), Fps(fps), Path(path) {}
};

FramesWriter::FramesWriter(const std::string& path, double fps, PixelLayout layout)
    : impl_(std::make_unique<Impl>(path, fps, std::move(layout))) {
    // Impl is built first, so an unknown extension gets the message from CreateOutput and this one
    // is left for formats that hold a single image. The writer is not opened until the first
    // Append.
    if (!CanWriteFrames(path)) {
        throw UsageError(fmt::format("{}: this format holds one image; give a frame-number pattern like shot.####.png",
                                     path));
    }
}

FramesWriter::~FramesWriter() {
    if (impl_ && impl_->Written > 0) impl_->File.Output().close();  // before the temporary file goes
}

void FramesWriter::Append(const Standin::HostImage& pixels) {
    Impl& w = *impl_;
    OIIO::ImageOutput& out = w.File.Output();
    const bool withAlpha = w.Layout.Alpha() && out.supports("alpha");
    OIIO::ImageSpec spec = OutputSpec(pixels, w.Layout, out.format_name(), withAlpha);
    // The colour goes out straight, as the false passed to WriteSubimage says, and this tells the
    // writer so.
    if (withAlpha) spec.attribute("oiio:UnassociatedAlpha", 1);
    // Frame timing as a rational, frames per second; GIF delays are in hundredths.
    const int rate[2] = {static_cast<int>(std::lround(w.Fps * 1000)), 1000};
    // 23.976 frames per second becomes 23976/1000, and 25 becomes 25000/1000.
    spec.attribute("FramesPerSecond", OIIO::TypeRational, rate);
    spec.attribute("gif:LoopCount", 0);  // loop for ever
    // The first frame creates the file; each later one adds a subimage to the writer that is still
    // open.
    w.File.Open(spec, w.Written == 0 ? OIIO::ImageOutput::Create : OIIO::ImageOutput::AppendSubimage);
    WriteSubimage(out, w.Path, pixels, w.Layout, withAlpha, false);
    ++w.Written;
}

void FramesWriter::Commit() {
    Impl& w = *impl_;
    w.File.Close();
    // The writer is closed by now, so the count is cleared before the rename: if that throws, the
    // destructor must not close it again.
    w.Written = 0;
    w.File.Commit();
}

#endif  // QUIVARA_WITH_IMAGE_IO

}  // namespace Quivara::Cli

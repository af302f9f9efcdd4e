// Writing: the output's spec and which of the input's metadata it keeps, the host's
// pixels as the file's samples, the encoding into memory with one checked write (or the
// read-back where the writer writes the file itself), and animated files frame by frame.
#include "Oiio.h"
#include "Pnm.h"
#include "cli/run/FatalSignals.h"

#include <Imath/half.h>
#include <OpenImageIO/strutil.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>
#include <type_traits>
#include <utility>

namespace Quivara::Cli::Files {
namespace {


// Attribute prefixes that belong to one file format ("png:", "tiff:", ...).
const std::set<std::string>& FormatNames() {
    static const std::set<std::string> names = [] {
        std::set<std::string> s;
        std::string list;
        OIIO::getattribute("format_list", list);
        for (std::size_t at = 0; at <= list.size();) {
            const auto comma = std::min(list.find(',', at), list.size());
            if (comma > at) s.insert(list.substr(at, comma - at));
            at = comma + 1;
        }
        for (const char* extra : {"ffmpeg", "FFmpeg", "exr", "jpeg2000", "Exif:CompressedBitsPerPixel"}) s.insert(extra);
        return s;
    }();
    return names;
}

constexpr const char* NoteAttribute = "QuivaraRender";
constexpr const char* DpxUserData = "dpx:UserData";

bool StartsWithNote(const char* data, std::size_t size) {
    return size >= NotePrefix.size() && std::string_view(data, NotePrefix.size()) == NotePrefix;
}

bool IsNote(const OIIO::ParamValue& p) {
    if (p.name() == NoteAttribute) return true;
    return p.name() == DpxUserData && StartsWithNote(static_cast<const char*>(p.data()), p.type().size());
}

// The input's own DPX user data, which the output keeps.
bool HasForeignUserData(const PixelLayout& layout) {
    if (!layout.Metadata || layout.Format != "dpx") return false;
    for (const OIIO::ParamValue& p : layout.Metadata->Attributes) {
        if (p.name() == DpxUserData && !IsNote(p)) return true;
    }
    return false;
}

void AddNote(OIIO::ImageSpec& spec, const std::string& format, const std::string& note) {
    if (format == "dpx") {
        spec.attribute(DpxUserData, OIIO::TypeDesc(OIIO::TypeDesc::UINT8, int(note.size())), note.data());
    } else {
        spec.attribute(NoteAttribute, note);
    }
}

bool FormatHoldsNote(const std::string& format) { return format == "openexr" || format == "png" || format == "dpx"; }

bool NoteFits(const std::string& format, const PixelLayout& layout) {
    return FormatHoldsNote(format) && !(format == "dpx" && HasForeignUserData(layout));
}

OIIO::ImageSpec OutputSpec(const Standin::HostImage& pixels, const PixelLayout& layout, const std::string& format,
                           bool withAlpha) {
    const int nchannels = int(layout.ColourNames.size()) + (withAlpha ? 1 : 0);
    OIIO::ImageSpec spec(pixels.Width(), pixels.Height(), nchannels, TypeDescOf(layout.Type));
    spec.channelnames = layout.ColourNames;
    if (withAlpha) {
        spec.channelnames.push_back(layout.AlphaName);
        spec.alpha_channel = nchannels - 1;
    }
    const bool sameFormat = format == layout.Format;
    if (layout.Metadata) {
        for (const OIIO::ParamValue& p : layout.Metadata->Attributes) {
            const std::string name = p.name().string();
            const auto colon = name.find(':');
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
            if (IsNote(p)) continue;  // what made the input is not what makes this file
            spec.attribute(p.name(), p.type(), p.data());
        }
    }
    if (layout.Format.empty()) spec.attribute("Software", "Quivara (quivara render)");
    // A PGM or PPM the tool read itself carries what the library's reader would have said
    // of its colour, as far as another format keeps it.
    if (layout.Format == "pnm" && !layout.Metadata && !sameFormat) spec.attribute("oiio:ColorSpace", "Rec709");
    SetEncoderDefaults(format, spec);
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
// DPX holds grey, RGB or RGBA: grey with alpha goes as RGBA (its writer aborts the
// process on two channels).
PixelLayout ForFormat(const PixelLayout& layout, const std::string& format) {
    PixelLayout l = layout;
    const bool floats = layout.Type == SampleType::Half || layout.Type == SampleType::Float;
    if (floats && format != layout.Format && format != "openexr" && format != "tiff") l.Type = SampleType::UInt16;
    if (format == "dpx" && l.ColourNames.size() == 1 && l.Alpha()) l.ColourNames = {"R", "G", "B"};
    return l;
}

// Whether the written file stores colour premultiplied by alpha.
bool WritesAssociated(const std::string& format, const PixelLayout& layout) {
    if (format == "openexr") return true;  // by definition of the format
    return format == layout.Format && layout.AssociatedAlpha;
}

// The host's pixels of rows y0..y1 as the output's samples: floats for half and float
// files (exact enough for 16 bits), the host's own integers otherwise.
// Half floats are made from the same floats the library would be given, by the same
// rounding: the file's bits are those of a float buffer handed to the writer.
template <class Sample>
constexpr bool FloatingSample = std::is_floating_point_v<Sample> || std::is_same_v<Sample, Imath::half>;

template <class Pixel, class Sample>
void Samples(const Standin::HostImage& pixels, std::int32_t y0, std::int32_t y1, int colours, bool withAlpha,
             bool associated, Sample* o) {
    constexpr double hostMax = sizeof(Pixel) == 4 ? 255.0 : 65535.0;
    for (std::int32_t y = y0; y < y1; ++y) {
        const Pixel* row = pixels.Row<Pixel>(y);
        for (std::int32_t x = 0; x < pixels.Width(); ++x) {
            const Pixel& p = row[x];
            const decltype(p.Red) c[3] = {p.Red, p.Green, p.Blue};
            for (int k = 0; k < colours; ++k) {
                if constexpr (FloatingSample<Sample>) {
                    const double v = c[k] / hostMax;
                    *o++ = Sample(float(associated ? v * (p.Alpha / hostMax) : v));
                } else {
                    *o++ = associated ? Sample((std::uint32_t(c[k]) * p.Alpha + hostMax / 2) / hostMax) : Sample(c[k]);
                }
            }
            if (withAlpha) {
                if constexpr (FloatingSample<Sample>) {
                    *o++ = Sample(float(p.Alpha / hostMax));
                } else {
                    *o++ = Sample(p.Alpha);
                }
            }
        }
    }
}

// Every 16-bit sample as the half the float path makes of it (straight colour), built once.
const std::uint16_t* HalvesOf16() {
    static const std::unique_ptr<std::uint16_t[]> table = [] {
        auto t = std::make_unique<std::uint16_t[]>(65536);
        for (std::uint32_t c = 0; c < 65536; ++c) t[c] = Imath::half(float(c / 65535.0)).bits();
        return t;
    }();
    return table.get();
}

// Straight 16-bit rows y0..y1 as halves, through the table.
void HalfSamples(const Standin::HostImage& pixels, std::int32_t y0, std::int32_t y1, int colours, bool withAlpha,
                 Imath::half* o) {
    const std::uint16_t* halves = HalvesOf16();
    for (std::int32_t y = y0; y < y1; ++y) {
        const Pixel16* row = pixels.Row<Pixel16>(y);
        for (std::int32_t x = 0; x < pixels.Width(); ++x) {
            const Pixel16& p = row[x];
            const std::uint16_t c[4] = {p.Red, p.Green, p.Blue, p.Alpha};
            for (int k = 0; k < colours; ++k) o++->setBits(halves[c[k]]);
            if (withAlpha) o++->setBits(halves[p.Alpha]);
        }
    }
}

// Rows converted sixteen megabytes at a time and handed to the writer as scanlines: enough
// rows for OpenEXR to compress many blocks of them at once on its threads.
template <class Pixel, class Sample>
bool WriteConverted(OIIO::ImageOutput& out, const Standin::HostImage& pixels, int colours, bool withAlpha,
                    bool associated, OIIO::TypeDesc type) {
    const std::size_t rowSamples = std::size_t(pixels.Width()) * std::size_t(colours + (withAlpha ? 1 : 0));
    const std::int32_t chunk = std::int32_t(std::clamp<std::size_t>(
        (std::size_t{16} << 20) / std::max<std::size_t>(rowSamples * sizeof(Sample), 1), 1, std::size_t(pixels.Height())));
    std::vector<Sample> data(rowSamples * std::size_t(chunk));
    const int top = out.spec().y;
    for (std::int32_t y0 = 0; y0 < pixels.Height(); y0 += chunk) {
        const std::int32_t y1 = std::min(pixels.Height(), y0 + chunk);
        if constexpr (std::is_same_v<Sample, Imath::half> && std::is_same_v<Pixel, Pixel16>) {
            if (!associated) {
                HalfSamples(pixels, y0, y1, colours, withAlpha, data.data());
            } else {
                Samples<Pixel, Sample>(pixels, y0, y1, colours, withAlpha, associated, data.data());
            }
        } else {
            Samples<Pixel, Sample>(pixels, y0, y1, colours, withAlpha, associated, data.data());
        }
        if (!out.write_scanlines(top + y0, top + y1, 0, type, data.data())) return false;
    }
    return true;
}

}  // namespace

// The writer's own stdio file, with every write checked. A failed write is kept here and
// reported by Finish(); the writer is told that all went well and its further writes are
// dropped, exactly as if it wrote into memory.
class EncodedFile::CheckedOutput final : public OIIO::Filesystem::IOFile {
public:
    explicit CheckedOutput(std::FILE* file) : IOFile(file, Write), file_(file) {
        std::setvbuf(file_, nullptr, _IOFBF, std::size_t{1} << 20);
    }
    ~CheckedOutput() override {
        if (file_ != nullptr) std::fclose(file_);
    }
    // Not "file": writers take a file proxy's FILE* and write to it themselves.
    const char* proxytype() const override { return "checked file"; }

    std::size_t write(const void* buf, std::size_t size) override {
        if (error_ == 0 && IOFile::write(buf, size) != size) error_ = errno != 0 ? errno : EIO;
        if (error_ != 0) m_pos += std::int64_t(size);
        return size;
    }
    std::size_t pwrite(const void* buf, std::size_t size, std::int64_t offset) override {
        if (error_ == 0 && IOFile::pwrite(buf, size, offset) != size) error_ = errno != 0 ? errno : EIO;
        return size;
    }

    // Flushes and closes the file; the first error, or 0.
    int Finish() {
        std::FILE* file = std::exchange(file_, nullptr);
        if (error_ == 0 && std::fflush(file) != 0) error_ = errno;
        if (std::fclose(file) != 0 && error_ == 0) error_ = errno;
        return error_;
    }

private:
    std::FILE* file_;
    int error_ = 0;
};

void WriteSubimage(OIIO::ImageOutput& out, const std::string& target, const Standin::HostImage& pixels,
                   const PixelLayout& layout, bool withAlpha, bool associated) {
    const int colours = int(layout.ColourNames.size());
    const bool floats = layout.Type == SampleType::Half || layout.Type == SampleType::Float;
    const bool eight = pixels.GetDepth() == Standin::Depth::Bits8;
    const bool hostSamples = !floats && !associated && (layout.Type == SampleType::UInt8) == eight;
    bool ok;
    if (hostSamples && (colours == 3 || !withAlpha)) {
        // R, G, B (and A), or grey as R: the file's channels are the first of each pixel.
        // Two megabytes of rows at a time: given the whole image, the TIFF writer
        // compresses it all at once, holding it several times over (430 MB for a 4K RGBA).
        const OIIO::TypeDesc type = eight ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::UINT16;
        const std::size_t rowBytes = std::size_t(pixels.Buffer().RowBytes);
        const std::int32_t chunk = std::int32_t(std::clamp<std::size_t>(
            ((std::size_t{2} << 20) / std::max<std::size_t>(rowBytes, 1) + 31) / 32 * 32, 1, std::size_t(pixels.Height())));
        const int top = out.spec().y;
        ok = true;
        for (std::int32_t y0 = 0; ok && y0 < pixels.Height(); y0 += chunk) {
            const std::int32_t y1 = std::min(pixels.Height(), y0 + chunk);
            ok = out.write_scanlines(top + y0, top + y1, 0, type, pixels.Row<std::uint8_t>(y0),
                                     Standin::PixelSize(pixels.GetDepth()), pixels.Buffer().RowBytes);
        }
    } else if (floats) {
        if (layout.Type == SampleType::Half) {
            ok = eight ? WriteConverted<Pixel8, Imath::half>(out, pixels, colours, withAlpha, associated,
                                                             OIIO::TypeDesc::HALF)
                       : WriteConverted<Pixel16, Imath::half>(out, pixels, colours, withAlpha, associated,
                                                              OIIO::TypeDesc::HALF);
        } else {
            ok = eight ? WriteConverted<Pixel8, float>(out, pixels, colours, withAlpha, associated, OIIO::TypeDesc::FLOAT)
                       : WriteConverted<Pixel16, float>(out, pixels, colours, withAlpha, associated,
                                                        OIIO::TypeDesc::FLOAT);
        }
    } else if (eight) {
        ok = WriteConverted<Pixel8, std::uint8_t>(out, pixels, colours, withAlpha, associated, OIIO::TypeDesc::UINT8);
    } else {
        ok = WriteConverted<Pixel16, std::uint16_t>(out, pixels, colours, withAlpha, associated,
                                                    OIIO::TypeDesc::UINT16);
    }
    if (!ok) throw std::runtime_error(fmt::format("{}: could not be written: {}", target, FirstLine(out.geterror())));
}

namespace {

std::unique_ptr<OIIO::ImageOutput> CreateOutput(const std::string& path) {
    auto out = OIIO::ImageOutput::create(path);
    if (!out) throw std::runtime_error(fmt::format("{}: no image format writes this file's extension", path));
    return out;
}

}  // namespace

EncodedFile::EncodedFile(const std::string& path, const StopToken& stop)
    : out_(CreateOutput(path)), file_(path), stop_(stop) {}

EncodedFile::~EncodedFile() {
    // A writer left open by an error closes before its file goes.
    out_.reset();
}

namespace {

bool IsTiff(const OIIO::ImageOutput& out) { return std::string(out.format_name()) == "tiff"; }

// The TIFF writer given a proxy writes a file whose first directory lacks the image's
// size when it adds an Exif directory (for a photo's Exif attributes, or to say sRGB):
// then it writes the file itself.
bool ProxyBreaks(const OIIO::ImageOutput& out, const OIIO::ImageSpec& spec) {
    if (!IsTiff(out)) return false;
    if (OIIO::Strutil::iequals(spec.get_string_attribute("oiio:ColorSpace"), "sRGB")) return true;
    return std::any_of(spec.extra_attribs.begin(), spec.extra_attribs.end(),
                       [](const OIIO::ParamValue& p) { return p.name().string().starts_with("Exif:"); });
}

}  // namespace

void EncodedFile::Open(const OIIO::ImageSpec& spec, OIIO::ImageOutput::OpenMode mode) {
    OIIO::ImageSpec config = spec;
    if (mode == OIIO::ImageOutput::Create && !proxy_) streams_ = out_->supports("ioproxy") && !ProxyBreaks(*out_, spec);
    if (streams_) {
        if (!proxy_) {
            std::FILE* f = std::fopen(file_.Temporary().string().c_str(), "wb");
            if (f == nullptr) Fail(std::generic_category().message(errno));
            proxy_ = std::make_unique<CheckedOutput>(f);
            proxyAddress_ = proxy_.get();
        }
        config.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &proxyAddress_);
    }
    if (!out_->open(file_.Temporary().string(), config, mode)) Fail(FirstLine(out_->geterror()));
}

void EncodedFile::Close() {
    if (!out_->close()) Fail(FirstLine(out_->geterror()));
    if (!streams_) return ReadBack();
    if (const int error = proxy_ ? proxy_->Finish() : 0; error != 0) Fail(std::generic_category().message(error));
    // Should another attribute than those known send the TIFF writer astray, the file
    // fails here rather than replace anything: its first directory is read back.
    if (IsTiff(*out_)) {
        const auto in = OIIO::ImageInput::open(file_.Temporary().string());
        if (!in) Fail("it does not read back: " + FirstLine(OIIO::geterror()));
    }
}

// A writer that wrote the file itself may have missed a failed write: the file must read
// back whole before it replaces anything. A write that seeks past the end leaves a hole
// that reads back as black, so a disk left with no free space fails it too.
void EncodedFile::ReadBack() const {
    std::error_code ec;
    const fs::space_info space = fs::space(file_.Temporary().parent_path().empty() ? fs::path(".")
                                                                                   : file_.Temporary().parent_path(),
                                           ec);
    if (!ec && space.free == 0) Fail(std::generic_category().message(ENOSPC));
    const auto in = OIIO::ImageInput::open(file_.Temporary().string());
    if (!in) Fail("it does not read back: " + FirstLine(OIIO::geterror()));
    const OIIO::ImageSpec& spec = in->spec();
    // A few megabytes at a time, whole tiles high.
    const std::size_t rowBytes = std::size_t(std::max(spec.width, 1)) * std::size_t(std::max(spec.nchannels, 1)) * 4;
    const int tile = std::max(spec.tile_height, 1);
    const int chunk = int(std::max<std::size_t>(1, (std::size_t{4} << 20) / rowBytes / std::size_t(tile))) * tile;
    std::vector<float> pixels(rowBytes / 4 * std::size_t(chunk));
    for (int y = 0; y < spec.height; y += chunk) {
        const int end = std::min(spec.height, y + chunk);
        if (!in->read_scanlines(0, 0, spec.y + y, spec.y + end, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT,
                                pixels.data()) ||
            in->has_error()) {
            Fail("it does not read back: " + FirstLine(in->geterror()));
        }
    }
}

void EncodedFile::Fail(const std::string& why) const {
    throw std::runtime_error(fmt::format("{}: could not be written: {}", Target(), why));
}

std::optional<OutputFormat> FindOutputFormat(const std::string& path) {
    const auto out = OIIO::ImageOutput::create(path);
    if (!out) return std::nullopt;
    return OutputFormat{out->format_name(), out->supports("multiimage") && out->supports("appendsubimage"),
                        FormatHoldsNote(out->format_name())};
}

bool KeepsNote(const OutputFormat& format, const PixelLayout& layout) {
    return NoteFits(format.Name, layout);
}

std::string ReadNote(const std::string& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return {};
    const auto in = OIIO::ImageInput::open(path);
    if (!in) {
        OIIO::geterror();  // not an image: no note, and no error left for the next caller
        return {};
    }
    const OIIO::ImageSpec& spec = in->spec();
    if (const OIIO::ParamValue* p = spec.find_attribute(NoteAttribute, OIIO::TypeDesc::STRING)) return p->get_string();
    if (const OIIO::ParamValue* p = spec.find_attribute(DpxUserData); p && IsNote(*p)) {
        return std::string(static_cast<const char*>(p->data()), p->type().size());
    }
    return {};
}

void WriteImage(const std::string& path, const Standin::HostImage& pixels, const PixelLayout& given,
                const StopToken& stop, const std::string& note) {
    if (WritesPnm(path)) return WritePnm(path, pixels, given, stop);
    const FileActivity writing(FileActivity::Writing, path);
    EncodedFile file(path, stop);
    const std::string format = file.Output().format_name();
    const PixelLayout layout = ForFormat(given, format);
    const bool withAlpha = layout.Alpha() && file.Output().supports("alpha");
    const bool associated = withAlpha && WritesAssociated(format, layout);
    OIIO::ImageSpec spec = OutputSpec(pixels, layout, format, withAlpha);
    if (withAlpha && !associated) spec.attribute("oiio:UnassociatedAlpha", 1);  // already straight: keep it so
    if (!note.empty() && NoteFits(format, layout)) AddNote(spec, format, note);
    file.Open(spec, OIIO::ImageOutput::Create);
    WriteSubimage(file.Output(), path, pixels, layout, withAlpha, associated);
    file.Close();
    file.Commit();
}

namespace {

class OiioFramesWriter final : public FramesWriter {
public:
    OiioFramesWriter(const std::string& path, double fps, const PixelLayout& layout, const StopToken& stop)
        : file_(path, stop), layout_(ForFormat(layout, file_.Output().format_name())), fps_(fps), path_(path) {}

    ~OiioFramesWriter() override {
        if (written_ > 0) file_.Output().close();  // before the temporary file goes
    }

    void Append(const Standin::HostImage& pixels) override {
        const FileActivity writing(FileActivity::Writing, path_);
        OIIO::ImageOutput& out = file_.Output();
        const bool withAlpha = layout_.Alpha() && out.supports("alpha");
        OIIO::ImageSpec spec = OutputSpec(pixels, layout_, out.format_name(), withAlpha);
        if (withAlpha) spec.attribute("oiio:UnassociatedAlpha", 1);
        // Frame timing as a rational of 32-bit integers. The GIF writer truncates 100 * D / N
        // to its delay in hundredths, so it is given the delay itself; other formats get
        // thousandths of a frame per second, within what the integers hold.
        int rate[2];
        if (std::string(out.format_name()) == "gif") {
            rate[0] = 100;
            rate[1] = static_cast<int>(std::clamp<long>(std::lround(100 / fps_), 1, 65535));
        } else {
            rate[0] = static_cast<int>(std::lround(std::clamp(fps_, 0.001, 2.0e6) * 1000));
            rate[1] = 1000;
        }
        spec.attribute("FramesPerSecond", OIIO::TypeRational, rate);
        spec.attribute("gif:LoopCount", 0);  // loop for ever
        file_.Open(spec, written_ == 0 ? OIIO::ImageOutput::Create : OIIO::ImageOutput::AppendSubimage);
        WriteSubimage(out, path_, pixels, layout_, withAlpha, false);
        ++written_;
    }

    void Commit() override {
        const FileActivity writing(FileActivity::Writing, path_);
        file_.Close();
        written_ = 0;
        file_.Commit();
    }

private:
    EncodedFile file_;
    PixelLayout layout_;
    double fps_;
    std::string path_;
    std::int64_t written_ = 0;
};

}  // namespace

std::unique_ptr<FramesWriter> CreateFramesWriter(const std::string& path, double fps, const PixelLayout& layout,
                                                 const StopToken& stop) {
    return std::make_unique<OiioFramesWriter>(path, fps, layout, stop);
}

}  // namespace Quivara::Cli::Files

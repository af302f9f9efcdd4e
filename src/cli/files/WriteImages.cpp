// Writing: the output's spec and which of the input's metadata it keeps, the host's
// pixels as the file's samples, the encoding into memory with one checked write (or the
// read-back where the writer writes the file itself), and animated files frame by frame.
#include "Oiio.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>

namespace Quivara::Cli::Files {
namespace {

namespace fs = std::filesystem;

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
    if (!floats || format == layout.Format || format == "openexr" || format == "tiff") return layout;
    PixelLayout l = layout;
    l.Type = SampleType::UInt16;
    return l;
}

// Whether the written file stores colour premultiplied by alpha.
bool WritesAssociated(const std::string& format, const PixelLayout& layout) {
    if (format == "openexr") return true;  // by definition of the format
    return format == layout.Format && layout.AssociatedAlpha;
}

// The host's pixels as the output's samples: floats for half and float files (exact enough
// for 16 bits), the host's own integers otherwise.
template <class Pixel, class Sample>
std::vector<Sample> Samples(const Standin::HostImage& pixels, int colours, bool withAlpha, bool associated) {
    constexpr double hostMax = sizeof(Pixel) == 4 ? 255.0 : 65535.0;
    const int nchannels = colours + (withAlpha ? 1 : 0);
    std::vector<Sample> out(std::size_t(pixels.Width()) * std::size_t(pixels.Height()) * std::size_t(nchannels));
    Sample* o = out.data();
    for (std::int32_t y = 0; y < pixels.Height(); ++y) {
        const Pixel* row = pixels.Row<Pixel>(y);
        for (std::int32_t x = 0; x < pixels.Width(); ++x) {
            const Pixel& p = row[x];
            const decltype(p.Red) c[3] = {p.Red, p.Green, p.Blue};
            for (int k = 0; k < colours; ++k) {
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

std::unique_ptr<OIIO::ImageOutput> CreateOutput(const std::string& path) {
    auto out = OIIO::ImageOutput::create(path);
    if (!out) throw std::runtime_error(fmt::format("{}: no image format writes this file's extension", path));
    return out;
}

}  // namespace

EncodedFile::EncodedFile(const std::string& path, const StopToken& stop)
    : out_(CreateOutput(path)), file_(path), stop_(stop) {
    if (out_->supports("ioproxy")) {
        memory_ = std::make_unique<OIIO::Filesystem::IOVecOutput>();
        proxy_ = memory_.get();
    }
}

void EncodedFile::Open(const OIIO::ImageSpec& spec, OIIO::ImageOutput::OpenMode mode) {
    OIIO::ImageSpec config = spec;
    if (memory_) config.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &proxy_);
    if (!out_->open(file_.Temporary().string(), config, mode)) Fail(FirstLine(out_->geterror()));
}

void EncodedFile::Close() {
    if (!out_->close()) Fail(FirstLine(out_->geterror()));
    if (!memory_) return ReadBack();
    const std::vector<unsigned char>& bytes = memory_->buffer();
    std::FILE* f = std::fopen(file_.Temporary().string().c_str(), "wb");
    if (f == nullptr) Fail(std::generic_category().message(errno));
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0;
    const int error = errno;
    if (std::fclose(f) != 0 || !written) Fail(std::generic_category().message(written ? errno : error));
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
    std::vector<float> pixels(spec.image_pixels() * std::size_t(spec.nchannels));
    if (!in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, pixels.data()) || in->has_error()) {
        Fail("it does not read back: " + FirstLine(in->geterror()));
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
        OIIO::ImageOutput& out = file_.Output();
        const bool withAlpha = layout_.Alpha() && out.supports("alpha");
        OIIO::ImageSpec spec = OutputSpec(pixels, layout_, out.format_name(), withAlpha);
        if (withAlpha) spec.attribute("oiio:UnassociatedAlpha", 1);
        // Frame timing as a rational, frames per second; GIF delays are in hundredths.
        const int rate[2] = {static_cast<int>(std::lround(fps_ * 1000)), 1000};
        spec.attribute("FramesPerSecond", OIIO::TypeRational, rate);
        spec.attribute("gif:LoopCount", 0);  // loop for ever
        file_.Open(spec, written_ == 0 ? OIIO::ImageOutput::Create : OIIO::ImageOutput::AppendSubimage);
        WriteSubimage(out, path_, pixels, layout_, withAlpha, false);
        ++written_;
    }

    void Commit() override {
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

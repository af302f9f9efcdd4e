// Writing through the image library: the output's spec with the metadata it keeps, the
// host's pixels as the file's samples, every write checked through a proxy (or the file
// read back where the writer writes it itself), and files of several frames.
#include "Oiio.h"
#include "cli/files/JpegQuality.h"
#include "cli/files/Note.h"
#include "cli/files/Samples.h"
#include "cli/run/FatalSignals.h"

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


OIIO::ImageSpec OutputSpec(const Standin::HostImage& pixels, const PixelLayout& layout, const std::string& format,
                           bool withAlpha, const std::string& note = {}) {
    const int nchannels = int(layout.ColourNames.size()) + (withAlpha ? 1 : 0);
    OIIO::ImageSpec spec(pixels.Width(), pixels.Height(), nchannels, TypeDescOf(layout.Type));
    spec.channelnames = layout.ColourNames;
    if (withAlpha) {
        spec.channelnames.push_back(layout.AlphaName);
        spec.alpha_channel = nchannels - 1;
    }
    FileMetadata kept = CarriedMetadata(layout, format, TypeOf(spec.format));
    if (!note.empty() && NoteFits(format, layout)) AddNote(kept, format, note);
    AddToSpec(kept, spec);
    SetEncoderDefaults(format, spec);
    // The quality as the tool's own writer takes it, whatever another JPEG's settings said.
    if (format == "jpeg") {
        spec.erase_attribute("CompressionQuality");
        spec.attribute("Compression", fmt::format("jpeg:{}", JpegQualityOf(layout)));
    }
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

// Rows converted sixteen megabytes at a time and handed to the writer as scanlines: enough
// rows for OpenEXR to compress many blocks of them at once on its threads.
bool WriteConverted(OIIO::ImageOutput& out, const Standin::HostImage& pixels, const WrittenSamples& as) {
    const bool eight = pixels.GetDepth() == Standin::Depth::Bits8;
    const OIIO::TypeDesc type = as.Type == SampleType::Half    ? OIIO::TypeDesc::HALF
                                : as.Type == SampleType::Float ? OIIO::TypeDesc::FLOAT
                                : eight                         ? OIIO::TypeDesc::UINT8
                                                                : OIIO::TypeDesc::UINT16;
    const std::size_t rowBytes = std::size_t(pixels.Width()) * std::size_t(as.Channels()) * type.size();
    const std::int32_t chunk = std::int32_t(std::clamp<std::size_t>(
        (std::size_t{16} << 20) / std::max<std::size_t>(rowBytes, 1), 1, std::size_t(pixels.Height())));
    std::vector<std::uint8_t> data(rowBytes * std::size_t(chunk));
    const int top = out.spec().y;
    for (std::int32_t y0 = 0; y0 < pixels.Height(); y0 += chunk) {
        const std::int32_t y1 = std::min(pixels.Height(), y0 + chunk);
        for (std::int32_t y = y0; y < y1; ++y) FileRow(pixels, y, as, data.data() + std::size_t(y - y0) * rowBytes);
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
    } else {
        ok = WriteConverted(out, pixels, WrittenSamples{colours, withAlpha, layout.Type, associated});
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

void WriteWithLibrary(const std::string& path, const Standin::HostImage& pixels, const PixelLayout& given,
                      const StopToken& stop, const std::string& note) {
    const FileActivity writing(FileActivity::Writing, path);
    EncodedFile file(path, stop);
    const std::string format = file.Output().format_name();
    const PixelLayout layout = LayoutForFormat(given, format);
    const bool withAlpha = layout.Alpha() && file.Output().supports("alpha");
    const bool associated = withAlpha && WritesAssociated(format, layout);
    OIIO::ImageSpec spec = OutputSpec(pixels, layout, format, withAlpha, note);
    if (withAlpha && !associated) spec.attribute("oiio:UnassociatedAlpha", 1);  // already straight: keep it so
    file.Open(spec, OIIO::ImageOutput::Create);
    WriteSubimage(file.Output(), path, pixels, layout, withAlpha, associated);
    file.Close();
    file.Commit();
}

namespace {

class OiioFramesWriter final : public FramesWriter {
public:
    OiioFramesWriter(const std::string& path, double fps, const PixelLayout& layout, const StopToken& stop)
        : file_(path, stop), layout_(LayoutForFormat(layout, file_.Output().format_name())), fps_(fps), path_(path) {}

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

std::unique_ptr<FramesWriter> CreateFramesWriterWithLibrary(const std::string& path, double fps,
                                                            const PixelLayout& layout, const StopToken& stop) {
    return std::make_unique<OiioFramesWriter>(path, fps, layout, stop);
}

}  // namespace Quivara::Cli::Files

#include "Pnm.h"

#include "InputChecks.h"
#include "Formats.h"
#include "OutputFile.h"
#include "cli/run/FatalSignals.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

namespace Quivara::Cli::Files {
namespace {

namespace fs = std::filesystem;

// The header: magic, width, height and maximum value, separated by white space and
// comments ('#' to the end of the line); one white space character ends it.
struct PnmHeader {
    int Colours = 0;  // 1 (PGM) or 3 (PPM)
    bool Plain = false;  // samples as decimal numbers (P2, P3)
    std::int64_t Width = 0, Height = 0;
    std::uint32_t MaxValue = 0;
    std::size_t Bytes = 0;  // the header's length
};

// The header at the start of `data`, if it is one this reader takes.
std::optional<PnmHeader> ParseHeader(const unsigned char* data, std::size_t size) {
    if (size < 3 || data[0] != 'P') return std::nullopt;
    PnmHeader h;
    switch (data[1]) {
    case '2': h = {1, true}; break;
    case '3': h = {3, true}; break;
    case '5': h = {1, false}; break;
    case '6': h = {3, false}; break;
    default: return std::nullopt;  // bitmaps, PAM, float maps: the library's
    }
    std::size_t at = 2;
    std::int64_t fields[3];
    for (std::int64_t& field : fields) {
        // White space and comments before each number; at least one separator.
        const std::size_t start = at;
        // Loops because a comment may be followed by more white space or by another comment.
        for (;;) {
            while (at < size && std::isspace(data[at])) ++at;
            if (at < size && data[at] == '#') {
                while (at < size && data[at] != '\n' && data[at] != '\r') ++at;
                continue;
            }
            break;
        }
        // An unmoved position means no separator: "P5640" is declined here and not taken as width
        // 640.
        if (at == start || at >= size || !std::isdigit(data[at])) return std::nullopt;
        field = 0;
        for (; at < size && std::isdigit(data[at]); ++at) {
            field = field * 10 + (data[at] - '0');
            // Stopping past 2^32 keeps the multiplication by ten well inside 64 bits, however many
            // digits the header holds.
            if (field > (std::int64_t{1} << 32)) return std::nullopt;
        }
    }
    // Running out of data right after the last digit is declined too, as the number might continue
    // beyond what was read.
    if (at >= size || !std::isspace(data[at])) return std::nullopt;
    h.Width = fields[0];
    h.Height = fields[1];
    // Other maximum values are scaled to the full range by the library, as before.
    if (fields[2] != 255 && fields[2] != 65535) return std::nullopt;
    h.MaxValue = std::uint32_t(fields[2]);
    // Exactly one character is skipped, since in a raw file the next byte may be a sample that
    // looks like white space. For "P5\n640 480\n255\n" the last newline is at 14, so the samples
    // start at byte 15.
    h.Bytes = at + 1;
    return h;
}

class PnmFile final : public InputFile {
public:
    PnmFile(std::string path, std::FILE* file, const PnmHeader& header, std::uint64_t fileBytes,
            const ReadLimits& limits)
        : path_(std::move(path)), file_(file), header_(header), fileBytes_(fileBytes), limits_(limits) {
        PixelLayout& l = info_.Layout;
        l.Format = "pnm";
        l.ColourNames = header.Colours == 1 ? std::vector<std::string>{"Y"} : std::vector<std::string>{"R", "G", "B"};
        l.AlphaName.clear();
        l.Type = header.MaxValue == 255 ? SampleType::UInt8 : SampleType::UInt16;
        l.TextSamples = header.Plain;
        l.Data = l.Display = {0, 0, std::int32_t(header.Width), std::int32_t(header.Height)};
    }
    ~PnmFile() override { std::fclose(file_); }
    PnmFile(const PnmFile&) = delete;
    PnmFile& operator=(const PnmFile&) = delete;

    const ImageFileInfo& Info() const override { return info_; }

    LoadedImage Read() override {
        const PnmHeader& h = header_;
        if (h.Width <= 0 || h.Height <= 0) Fail("the image has no pixels");
        if (!WithinSampleReach(h.Width, h.Height)) {
            throw std::runtime_error(fmt::format("{}: {}", path_, SampleReachRefusal(h.Width, h.Height)));
        }
        // What the header declares must be in the file before anything is allocated for it:
        // a sample takes one or two bytes, or at least a digit and a separator as text.
        const std::uint64_t samples = std::uint64_t(h.Width) * std::uint64_t(h.Height) * std::uint64_t(h.Colours);
        const std::uint64_t least = h.Plain ? samples * 2 - 1 : samples * (h.MaxValue > 255 ? 2 : 1);
        if (fileBytes_ - h.Bytes < least) {
            Fail(fmt::format("its header declares {}x{} pixels, which take {} bytes, but the file holds {}", h.Width,
                             h.Height, least, fileBytes_ - h.Bytes));
        }
        // The host image is all this reader allocates (its row buffer is one row).
        const std::uint64_t pixelBytes = info_.Layout.RenderDepth() == Standin::Depth::Bits16 ? 8 : 4;
        CheckReadMemory(path_, h.Width, h.Height, std::uint64_t(h.Width) * std::uint64_t(h.Height) * pixelBytes,
                        limits_);
        LoadedImage loaded;
        loaded.Layout = info_.Layout;
        loaded.Pixels = Standin::HostImage(std::int32_t(h.Width), std::int32_t(h.Height),
                                           loaded.Layout.RenderDepth());
        if (std::fseek(file_, long(h.Bytes), SEEK_SET) != 0) Fail(std::generic_category().message(errno));
        if (h.MaxValue == 255) {
            h.Plain ? ReadText<Pixel8>(loaded.Pixels) : ReadRaw<Pixel8>(loaded.Pixels);
        } else {
            h.Plain ? ReadText<Pixel16>(loaded.Pixels) : ReadRaw<Pixel16>(loaded.Pixels);
        }
        return loaded;
    }

private:
    [[noreturn]] void Fail(const std::string& why) const {
        throw std::runtime_error(fmt::format("{}: could not be read: {}", path_, why));
    }

    template <class Pixel>
    static void Put(Pixel& p, int colours, const std::uint32_t* v) {
        using Channel = decltype(Pixel::Red);
        // Alpha is filled with the channel's maximum, making every pixel opaque, and a grey sample
        // is repeated in all three colours.
        constexpr Channel max = sizeof(Channel) == 1 ? 255 : 65535;
        if (colours == 1) {
            p = Pixel{Channel(v[0]), Channel(v[0]), Channel(v[0]), max};
        } else {
            p = Pixel{Channel(v[0]), Channel(v[1]), Channel(v[2]), max};
        }
    }

    // Rows of one or two bytes a sample, most significant first, straight into the host's.
    template <class Pixel>
    void ReadRaw(Standin::HostImage& image) {
        const int colours = header_.Colours;
        const std::size_t sampleBytes = sizeof(Pixel) == 4 ? 1 : 2;
        // Holds one whole row without padding, so a short fread can only mean a truncated file or
        // a read error.
        std::vector<unsigned char> row(std::size_t(image.Width()) * std::size_t(colours) * sampleBytes);
        for (std::int32_t y = 0; y < image.Height(); ++y) {
            if (std::fread(row.data(), 1, row.size(), file_) != row.size()) Fail("the file ends before its last row");
            Pixel* out = image.Row<Pixel>(y);
            const unsigned char* in = row.data();
            for (std::int32_t x = 0; x < image.Width(); ++x) {
                std::uint32_t v[3];
                for (int c = 0; c < colours; ++c, in += sampleBytes) {
                    // The bytes 0x12 0x34 become 0x1234, or 4660, whatever the machine's own byte
                    // order.
                    v[c] = sampleBytes == 1 ? in[0] : (std::uint32_t(in[0]) << 8 | in[1]);
                }
                Put(out[x], colours, v);
            }
        }
    }

    // Decimal numbers separated by white space (and comments, which some writers put there).
    template <class Pixel>
    void ReadText(Standin::HostImage& image) {
        const int colours = header_.Colours;
        // Returns the next sample of the stream, carrying on across line ends, as line breaks in a
        // plain file need not match the image's rows.
        const auto next = [&]() -> std::uint32_t {
            int c = std::fgetc(file_);
            for (;;) {
                while (c != EOF && std::isspace(c)) c = std::fgetc(file_);
                if (c != '#') break;
                while (c != EOF && c != '\n' && c != '\r') c = std::fgetc(file_);
            }
            if (c == EOF) Fail("the file ends before its last sample");
            if (!std::isdigit(c)) Fail(fmt::format("'{}' where a sample should be", char(c)));
            std::uint32_t v = 0;
            for (; c != EOF && std::isdigit(c); c = std::fgetc(file_)) {
                v = v * 10 + std::uint32_t(c - '0');
                // Checked at each digit, so v never gets beyond 655359 before it is refused and a
                // long run of digits cannot wrap around.
                if (v > header_.MaxValue) Fail(fmt::format("a sample exceeds the maximum value {}", header_.MaxValue));
            }
            return v;
        };
        for (std::int32_t y = 0; y < image.Height(); ++y) {
            Pixel* out = image.Row<Pixel>(y);
            for (std::int32_t x = 0; x < image.Width(); ++x) {
                std::uint32_t v[3];
                for (int c = 0; c < colours; ++c) v[c] = next();
                Put(out[x], colours, v);
            }
        }
    }

    std::string path_;
    std::FILE* file_;
    PnmHeader header_;
    std::uint64_t fileBytes_;
    ReadLimits limits_;
    ImageFileInfo info_;
};

// How a row's colour becomes a file's: as it is, or colour made grey (a PGM), as netpbm's
// ppmtopgm makes it: 0.299 R + 0.587 G + 0.114 B, rounded.
enum class Colours { Grey, Rgb, RgbToGrey };

template <class Pixel>
std::uint32_t Luma(const Pixel& p) {
    return (299u * p.Red + 587u * p.Green + 114u * p.Blue + 500u) / 1000u;
}

// The samples of a row of the file: bytes for a raw file, text for a plain one.
template <class Pixel>
void EncodeRow(const Pixel* row, std::int32_t width, Colours colours, bool plain, std::vector<char>& out) {
    out.clear();
    const auto sample = [&](std::uint32_t v, bool lineEnd) {
        if (plain) {
            char text[8];
            const int n = std::snprintf(text, sizeof text, "%u%c", unsigned(v), lineEnd ? '\n' : ' ');
            out.insert(out.end(), text, text + n);
        } else if constexpr (sizeof(Pixel) == 8) {
            out.push_back(char(v >> 8));
            out.push_back(char(v & 0xff));
        } else {
            out.push_back(char(v));
        }
    };
    for (std::int32_t x = 0; x < width; ++x) {
        const Pixel& p = row[x];
        // Plain files keep their lines under 70 characters: a line per few pixels.
        const bool lineEnd = x + 1 == width || (x + 1) % (colours == Colours::Rgb ? 3 : 10) == 0;
        if (colours == Colours::Grey) {
            sample(p.Red, lineEnd);
        } else if (colours == Colours::RgbToGrey) {
            sample(Luma(p), lineEnd);
        } else {
            sample(p.Red, false);
            sample(p.Green, false);
            sample(p.Blue, lineEnd);
        }
    }
}

template <class Pixel>
void WriteRows(OutputFile& file, const Standin::HostImage& pixels, Colours colours, bool plain) {
    std::vector<char> row;
    const std::size_t samples = colours == Colours::Rgb ? 3 : 1;
    row.reserve(std::size_t(pixels.Width()) * samples * (plain ? 6 : sizeof(Pixel) / 4) + 16);
    for (std::int32_t y = 0; y < pixels.Height() && !file.Failed(); ++y) {
        EncodeRow(pixels.Row<Pixel>(y), pixels.Width(), colours, plain, row);
        file.Write(row.data(), row.size());
    }
}

class Pnm final : public FileFormat {
public:
    std::string_view Name() const override { return "pnm"; }

    bool Claims(std::span<const std::uint8_t> head) const override {
        return head.size() >= 2 && head[0] == 'P' && (head[1] == '2' || head[1] == '3' || head[1] == '5' || head[1] == '6');
    }

    std::unique_ptr<InputFile> Open(const std::string& path, const ReadLimits& limits) const override {
        std::uint64_t bytes = 0;
        std::FILE* f = OpenToRead(path, bytes, std::size_t{1} << 20);
        if (f == nullptr) return nullptr;  // the image library says why
        unsigned char start[4096];
        const std::size_t got = std::fread(start, 1, sizeof start, f);
        const auto header = ParseHeader(start, got);
        if (!header) {
            std::fclose(f);
            return nullptr;
        }
        return std::make_unique<PnmFile>(path, f, *header, bytes, limits);
    }

    bool Writes(std::string_view extension) const override {
        return extension == "ppm" || extension == "pgm" || extension == "pnm";
    }
    OutputFormat Output(std::string_view extension) const override {
        OutputFormat f{"pnm", false, false};
        f.HoldsAlpha = false;
        f.HoldsColour = extension != "pgm";
        return f;
    }

    void Write(const std::string& path, const Standin::HostImage& pixels, const PixelLayout& layout,
               const StopToken& stop, const std::string&) const override {
        const FileActivity writing(FileActivity::Writing, path);
        OutputFile file(path, stop);
        // A .pgm is grey and a .ppm colour, as their names say; a .pnm is the input's.
        const std::string extension = ExtensionOf(path);
        const bool grey = extension == "pgm" || (extension != "ppm" && layout.ColourNames.size() == 1);
        const Colours colours = !grey ? Colours::Rgb : layout.ColourNames.size() == 1 ? Colours::Grey : Colours::RgbToGrey;
        const bool sixteen = pixels.GetDepth() == Standin::Depth::Bits16;
        const bool plain = layout.TextSamples;
        const std::string header = fmt::format("P{}\n{} {}\n{}\n", (grey ? 2 : 3) + (plain ? 0 : 3),
                                               pixels.Width(), pixels.Height(), sixteen ? 65535 : 255);
        file.Write(header.data(), header.size());
        if (sixteen) {
            WriteRows<Pixel16>(file, pixels, colours, plain);
        } else {
            WriteRows<Pixel8>(file, pixels, colours, plain);
        }
        file.Commit();
    }
};

}  // namespace

const FileFormat& PnmFormat() {
    static const Pnm format;
    return format;
}

}  // namespace Quivara::Cli::Files

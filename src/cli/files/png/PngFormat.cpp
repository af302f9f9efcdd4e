#include "PngFormat.h"

#include "cli/files/Exif.h"
#include "cli/files/Formats.h"
#include "cli/files/FormatNames.h"
#include "cli/files/IccProfile.h"
#include "cli/files/InputChecks.h"
#include "cli/files/Metadata.h"
#include "cli/files/Note.h"
#include "cli/files/OutputFile.h"
#include "cli/files/Samples.h"
#include "cli/files/Xmp.h"
#include "cli/run/FatalSignals.h"

#include <fmt/format.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace Quivara::Cli::Files {
namespace {

namespace fs = std::filesystem;

// libpng reports errors by a longjmp out of its own frames. Every frame such a jump can
// cross is C's or one of the functions below marked "jump target", which hold nothing
// with a destructor: what must be freed lives in the caller, which turns the message kept
// here into an exception once the jump has landed.
struct Codec {
    std::jmp_buf Jump;
    char Message[256] = {};
    std::FILE* File = nullptr;     // reading
    OutputFile* Output = nullptr;  // writing
    bool ShortRead = false;
};

[[noreturn]] void OnError(png_structp png, png_const_charp message) {
    auto* codec = static_cast<Codec*>(png_get_error_ptr(png));
    std::snprintf(codec->Message, sizeof codec->Message, "%s", message != nullptr ? message : "libpng failed");
    std::longjmp(codec->Jump, 1);
}

void OnWarning(png_structp, png_const_charp) {}  // what the library's reader also ignores

void ReadBytes(png_structp png, png_bytep data, png_size_t size) {
    auto* codec = static_cast<Codec*>(png_get_io_ptr(png));
    if (std::fread(data, 1, size, codec->File) != size) {
        codec->ShortRead = true;
        png_error(png, "the file ends early");
    }
}

void WriteBytes(png_structp png, png_bytep data, png_size_t size) {
    // A failed write is kept by the file and reported when it closes.
    static_cast<Codec*>(png_get_io_ptr(png))->Output->Write(data, size);
}

void FlushNothing(png_structp) {}

std::uint32_t Big32(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// ---- Reading ----------------------------------------------------------------------------

// What the chunks before the pixels say, before libpng reads them: a chunk announcing more
// bytes than the file has is refused as the library's back-end refuses it (libpng would
// allocate it first), and a file this reader leaves to the library is found.
enum class Scan { Read, Library };

Scan ScanChunks(const std::string& path, std::FILE* f, std::uint64_t fileBytes) {
    std::uint64_t at = 8;
    for (int n = 0; n < 4096 && at + 12 <= fileBytes; ++n) {
        unsigned char chunk[8 + 18];
        if (std::fseek(f, long(at), SEEK_SET) != 0) break;
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, f);
        if (got < 8) break;
        const std::uint64_t length = Big32(chunk);
        const std::string type(reinterpret_cast<const char*>(chunk + 4), 4);
        if (!std::all_of(type.begin(), type.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); })) {
            break;  // not a chunk: libpng says what is wrong
        }
        if (type == "IDAT" || type == "IEND") break;
        if (length > fileBytes - at - 12) {
            throw std::runtime_error(fmt::format("{}: its PNG chunk {} announces {} bytes at byte {} of a file of {} "
                                                 "bytes: the file is damaged or truncated",
                                                 path, type, length, at, fileBytes));
        }
        at += 12 + length;
    }
    std::rewind(f);
    return Scan::Read;
}

// The header as read, once libpng has applied the library's transforms.
struct Header {
    png_uint_32 Width = 0, Height = 0;
    int Channels = 0, Bits = 0, Interlace = 0;
};

// Jump target: the header and everything before the pixels, with the library's
// transforms set. False: libpng failed (codec.Message says why).
bool ReadInfo(png_structp png, png_infop info, Codec& codec, Header& h) {
    if (setjmp(codec.Jump) != 0) return false;
    png_set_read_fn(png, &codec, ReadBytes);
    // Its own limits, set before the header is read: sides, ancillary chunks and the
    // memory one chunk may take (libpng's defaults, which the library keeps too).
    png_set_user_limits(png, PNG_USER_WIDTH_MAX, PNG_USER_HEIGHT_MAX);
    png_set_chunk_cache_max(png, PNG_USER_CHUNK_CACHE_MAX);
    png_set_chunk_malloc_max(png, PNG_USER_CHUNK_MALLOC_MAX);
    png_read_info(png, info);
    // As the library: 1, 2 and 4 bits to 8, palette to RGB, tRNS to alpha; 16 bits in the
    // machine's order.
    png_set_expand(png);
    if (std::endian::native == std::endian::little) png_set_swap(png);
    h.Interlace = png_set_interlace_handling(png) > 1 ? 1 : 0;
    png_read_update_info(png, info);
    h.Width = png_get_image_width(png, info);
    h.Height = png_get_image_height(png, info);
    h.Channels = png_get_channels(png, info);
    h.Bits = png_get_bit_depth(png, info);
    return true;
}

// Jump target: the pixels, row by row into the host's rows (an interlaced file pass by
// pass into the same rows, converted once the last pass is in).
bool ReadRows(png_structp png, Codec& codec, const Header& h, HostRowFiller& fill) {
    if (setjmp(codec.Jump) != 0) return false;
    const int passes = h.Interlace ? 7 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < h.Height; ++y) {
            png_read_row(png, fill.Row(std::int32_t(y)), nullptr);
            if (passes == 1) fill.Done(std::int32_t(y));
        }
    }
    if (passes > 1) {
        for (png_uint_32 y = 0; y < h.Height; ++y) fill.Done(std::int32_t(y));
    }
    return true;
}

// The values the library's reader gives, in its order.
FileMetadata ReadMetadata(png_structp png, png_infop info, bool& libraryOnly) {
    FileMetadata m;
    int intent = 0;
    double gamma = 0.0;
    if (png_get_sRGB(png, info, &intent)) {
        m.SetString("oiio:ColorSpace", "sRGB");
    } else if (png_get_gAMA(png, info, &gamma) && gamma > 0.0) {
        // Rounded to hundredths, as the library does: 2.2, not 2.19998.
        float g = float(1.0 / gamma);
        g = roundf(100.0 * g) / 100.0f;
        m.SetFloat("oiio:Gamma", g);
        char name[32];
        std::snprintf(name, sizeof name, "Gamma%.2g", double(g));
        m.SetString("oiio:ColorSpace", g == 1.0f ? "linear" : name);
    } else {
        m.SetString("oiio:ColorSpace", "sRGB");
    }
    png_charp profileName = nullptr;
    png_bytep profile = nullptr;
    png_uint_32 profileBytes = 0;
    int compression = 0;
    if (png_get_iCCP(png, info, &profileName, &compression, &profile, &profileBytes) && profileBytes > 0 && profile) {
        if (!AddIccProfile(std::span<const std::uint8_t>(profile, profileBytes), m)) libraryOnly = true;
    }
    png_timep time = nullptr;
    if (png_get_tIME(png, info, &time) && time != nullptr) {
        m.SetString("DateTime", fmt::format("{:4}:{:02}:{:02} {:02}:{:02}:{:02}", time->year, time->month, time->day,
                                            time->hour, time->minute, time->second));
    }
    bool sawXmp = false;
    png_textp text = nullptr;
    const int texts = png_get_text(png, info, &text, nullptr);
    for (int i = 0; i < texts; ++i) {
        const std::string key = text[i].key, value = text[i].text != nullptr ? text[i].text : "";
        // Set as the library sets them, in the place of a value of the name in any case.
        const auto set = [&](std::string name, std::string v) {
            SetIgnoringCase(m, MetaValue{std::move(name), ValueType{ValueType::Base::String}, {}, {std::move(v)}});
        };
        if (EqualsIgnoringCase(key, "Description")) {
            set("ImageDescription", value);
        } else if (EqualsIgnoringCase(key, "Author")) {
            set("Artist", value);
        } else if (EqualsIgnoringCase(key, "Title")) {
            set("DocumentName", value);
        } else if (EqualsIgnoringCase(key, QUIVARA_PNG_XMP_KEYWORD)) {
            // The library decodes the text as a C string, up to its first NUL.
            if (Xmp::Decode(value, m).LibraryOnly) libraryOnly = true;
            m.SetBlob(std::string(XmpPacketName), std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
            sawXmp = true;
        } else if (EqualsIgnoringCase(key, "Raw profile type exif")) {
            // An Exif block's values meeting a packet's are the library's to settle.
            if (sawXmp) libraryOnly = true;
            // The Exif block as ImageMagick keeps it: "exif", its length, then hex digits.
            std::string_view raw(value);
            const auto skip = [&] {
                while (!raw.empty() && std::isspace(static_cast<unsigned char>(raw.front()))) raw.remove_prefix(1);
            };
            skip();
            if (!raw.starts_with("exif")) continue;
            raw.remove_prefix(4);
            skip();
            std::size_t declared = 0, digits = 0;
            while (!raw.empty() && std::isdigit(static_cast<unsigned char>(raw.front())) && digits < 10) {
                declared = declared * 10 + std::size_t(raw.front() - '0');
                raw.remove_prefix(1);
                ++digits;
            }
            if (declared == 0) continue;
            std::vector<std::uint8_t> bytes;
            int half = -1;
            for (const char c : raw) {
                if (std::isspace(static_cast<unsigned char>(c))) continue;
                if (!std::isxdigit(static_cast<unsigned char>(c))) break;
                const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
                if (half < 0) {
                    half = v;
                } else {
                    bytes.push_back(std::uint8_t(half << 4 | v));
                    half = -1;
                }
            }
            if (bytes.size() < 6 || std::memcmp(bytes.data(), "Exif\0\0", 6) != 0) {
                libraryOnly = true;  // a form of it this reader does not know
                continue;
            }
            const std::span<const std::uint8_t> block(bytes.data() + 6, bytes.size() - 6);
            if (Exif::Decode(block, m).LibraryOnly) libraryOnly = true;
            m.SetBlob(std::string(ExifBlockName), block);
        } else {
            set(key, value);
        }
    }
    // What the steps below set by their exact names, the library sets whatever the case: a
    // packet's value of such a name in another case is the library's to settle.
    if (sawXmp) {
        constexpr std::string_view exact[] = {"ResolutionUnit", "XResolution", "YResolution", "PixelAspectRatio",
                                              "oiio:UnassociatedAlpha", "oiio:ColorSpace", "oiio:Gamma", "DateTime",
                                              ExifBlockName, IccProfileName};
        for (const MetaValue& v : m.Values) {
            for (const std::string_view n : exact) {
                if (v.Name != n && EqualsIgnoringCase(v.Name, n)) libraryOnly = true;
            }
            if (v.Name.size() >= 11 && EqualsIgnoringCase(std::string_view(v.Name).substr(0, 11), "ICCProfile:")) {
                libraryOnly = true;
            }
        }
    }
    int unit = 0;
    png_uint_32 resx = 0, resy = 0;
    if (png_get_pHYs(png, info, &resx, &resy, &unit)) {
        float scale = 1;
        if (unit == PNG_RESOLUTION_METER) {
            scale = 2.54 / 100.0;  // per inch, as most formats say
            m.SetString("ResolutionUnit", "inch");
        } else {
            m.SetString("ResolutionUnit", "none");
        }
        m.SetFloat("XResolution", float(resx) * scale);
        m.SetFloat("YResolution", float(resy) * scale);
    }
    const float aspect = png_get_pixel_aspect_ratio(png, info);
    if (aspect != 0 && aspect != 1) m.SetFloat("PixelAspectRatio", aspect);
    png_bytep exif = nullptr;
    png_uint_32 exifBytes = 0;
    if (png_get_eXIf_1(png, info, &exifBytes, &exif) && exif != nullptr) {
        if (sawXmp) libraryOnly = true;
        const std::span<const std::uint8_t> block(exif, exifBytes);
        if (Exif::Decode(block, m).LibraryOnly) libraryOnly = true;
        m.SetBlob(std::string(ExifBlockName), block);
    }
    m.SetInt("oiio:UnassociatedAlpha", 1);
    return m;
}

class PngFile final : public InputFile {
public:
    PngFile(std::string path, std::FILE* file, std::uint64_t fileBytes, const ReadLimits& limits)
        : path_(std::move(path)), fileBytes_(fileBytes), limits_(limits) {
        codec_.File = file;
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &codec_, OnError, OnWarning);
        if (png_ != nullptr) pngInfo_ = png_create_info_struct(png_);
        if (png_ == nullptr || pngInfo_ == nullptr) throw std::bad_alloc();
    }
    ~PngFile() override {
        png_destroy_read_struct(&png_, &pngInfo_, nullptr);
        std::fclose(codec_.File);
    }
    PngFile(const PngFile&) = delete;
    PngFile& operator=(const PngFile&) = delete;

    // False: a file for the library to read.
    bool Open() {
        if (!ReadInfo(png_, pngInfo_, codec_, header_)) {
            throw std::runtime_error(fmt::format("{}: not a readable image: {}", path_, codec_.Message));
        }
        const Header& h = header_;
        bool libraryOnly = false;
        auto metadata = std::make_shared<FileMetadata>(ReadMetadata(png_, pngInfo_, libraryOnly));
        if (libraryOnly) return false;
        if (h.Width == 0 || h.Height == 0) throw std::runtime_error(fmt::format("{}: the image has no pixels", path_));
        if (!WithinSampleReach(h.Width, h.Height)) {
            throw std::runtime_error(fmt::format("{}: {}", path_, SampleReachRefusal(h.Width, h.Height)));
        }
        static const std::vector<std::string> names[] = {{"Y"}, {"Y", "A"}, {"R", "G", "B"}, {"R", "G", "B", "A"}};
        std::vector<std::string> channels = names[std::clamp(h.Channels, 1, 4) - 1];
        const ChannelPick pick = PickChannels(channels, h.Channels == 2 ? 1 : h.Channels == 4 ? 3 : -1);
        PixelLayout& l = info_.Layout;
        l.Format = "png";
        l.ColourNames.clear();
        for (const int c : pick.Colour) l.ColourNames.push_back(channels[std::size_t(c)]);
        l.AlphaName = pick.Alpha >= 0 ? channels[std::size_t(pick.Alpha)] : "";
        l.AssociatedAlpha = false;  // PNG is straight, and the reader keeps it so
        l.Type = h.Bits == 16 ? SampleType::UInt16 : SampleType::UInt8;
        const png_int_32 x = png_get_x_offset_pixels(png_, pngInfo_), y = png_get_y_offset_pixels(png_, pngInfo_);
        l.Data = {x, y, std::int32_t(h.Width), std::int32_t(h.Height)};
        l.Display = {0, 0, std::int32_t(h.Width), std::int32_t(h.Height)};
        l.Metadata = std::move(metadata);
        pick_ = pick;
        CheckDeclaredPixels(path_, DeclaredPixels{h.Width, h.Height, h.Channels, h.Bits}, Packing::Compressed, fileBytes_,
                            ReadBytes(), limits_);
        return true;
    }

    const ImageFileInfo& Info() const override { return info_; }

    LoadedImage Read() override {
        const Header& h = header_;
        CheckReadMemory(path_, h.Width, h.Height, ReadBytes(), limits_);
        LoadedImage loaded;
        loaded.Layout = info_.Layout;
        loaded.Pixels = Standin::HostImage(std::int32_t(h.Width), std::int32_t(h.Height), loaded.Layout.RenderDepth());
        const StoredSample type = h.Bits == 16 ? StoredSample::UInt16 : StoredSample::UInt8;
        HostRowFiller fill(loaded.Pixels, pick_, std::vector<StoredSample>(std::size_t(h.Channels), type), false,
                           HostRowFiller::Packed);
        // Every PNG layout decodes into the host's own rows, which an interlaced file needs.
        if (!fill.InPlace()) throw std::logic_error("a PNG layout that does not decode in place");
        if (!ReadRows(png_, codec_, h, fill)) {
            if (codec_.ShortRead) {
                throw std::runtime_error(fmt::format("{}: the file ends before its pixels do: it is truncated", path_));
            }
            throw std::runtime_error(fmt::format("{}: could not be read: {}", path_, codec_.Message));
        }
        return loaded;
    }

private:
    // The host image, libpng's two rows and its inflater (its window and state).
    std::uint64_t ReadBytes() const {
        const Header& h = header_;
        const std::uint64_t pixel = h.Bits == 16 ? 8 : 4;
        const std::uint64_t row = std::uint64_t(h.Width) * std::uint64_t(h.Channels) * std::uint64_t(h.Bits / 8) + 1;
        return std::uint64_t(h.Width) * h.Height * pixel + 2 * row + (std::uint64_t{48} << 10);
    }

    std::string path_;
    std::uint64_t fileBytes_;
    ReadLimits limits_;
    Codec codec_;
    png_structp png_ = nullptr;
    png_infop pngInfo_ = nullptr;
    Header header_;
    ChannelPick pick_;
    ImageFileInfo info_;
};

// ---- Writing ----------------------------------------------------------------------------

// What the library's writer does with a render's values, in its order: the colour space
// as gAMA or sRGB, the profile, oFFs, pHYs, the time, and every string as a tEXt chunk
// (Artist as Author, DocumentName as Title, ImageDescription as Description).
struct WrittenInfo {
    std::vector<std::string> Keys, Texts;
    std::vector<png_text> Chunks;
};

void SetInfo(png_structp png, png_infop info, const FileMetadata& kept, std::int32_t x, std::int32_t y,
             WrittenInfo& written) {
    png_set_oFFs(png, info, x, y, PNG_OFFSET_PIXEL);
    float gamma = kept.Float("oiio:Gamma").value_or(1.0f);
    const std::string colourSpace = kept.String("oiio:ColorSpace").value_or("");
    const auto gammaAfter = [&](std::size_t prefix) {
        const float g = std::strtof(colourSpace.c_str() + prefix, nullptr);
        if (g >= 0.01f && g <= 10.0f) gamma = g;
        png_set_gAMA(png, info, 1.0f / gamma);
    };
    const auto startsWith = [&](std::string_view prefix) {
        return colourSpace.size() >= prefix.size() && EqualsIgnoringCase(colourSpace.substr(0, prefix.size()), prefix);
    };
    if (EqualsIgnoringCase(colourSpace, "Linear")) {
        png_set_gAMA(png, info, 1.0);
    } else if (startsWith("GammaCorrected")) {
        gammaAfter(14);
    } else if (startsWith("Gamma")) {
        gammaAfter(5);
    } else if (EqualsIgnoringCase(colourSpace, "sRGB")) {
        png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_ABSOLUTE);
    }
    if (const auto profile = kept.Blob(IccProfileName); profile && !profile->empty()) {
        png_set_iCCP(png, info, "Embedded Profile", 0, profile->data(), png_uint_32(profile->size()));
    }
    float xres = kept.Float("XResolution").value_or(0.0f);
    float yres = kept.Float("YResolution").value_or(xres);
    const float aspect = kept.Float("PixelAspectRatio").value_or(0.0f);
    // A pixel aspect ratio sets the vertical resolution from the horizontal one, 100 where
    // there is none (an OpenEXR or a DPX, which keep no resolution), as the library does.
    if (aspect > 0) {
        if (xres <= 0) xres = 100;
        yres = xres * aspect;
    }
    if (xres != 0 || yres != 0 || aspect != 0) {
        int unit = PNG_RESOLUTION_UNKNOWN;
        float scale = 1;
        const std::string resunit = kept.String("ResolutionUnit").value_or("");
        if (EqualsIgnoringCase(resunit, "inch") || EqualsIgnoringCase(resunit, "in")) {
            unit = PNG_RESOLUTION_METER;
            scale = 100.0 / 2.54;
        } else if (EqualsIgnoringCase(resunit, "cm")) {
            unit = PNG_RESOLUTION_METER;
            scale = 100;
        }
        png_set_pHYs(png, info, png_uint_32(xres * scale), png_uint_32(yres * scale), unit);
    }
    for (const MetaValue& v : kept.Values) {
        if (v.Type.Element != ValueType::Base::String || v.Strings.empty()) continue;
        std::string name = v.Name;
        if (EqualsIgnoringCase(name, "planarconfig") || EqualsIgnoringCase(name, "ResolutionUnit")) continue;
        if (EqualsIgnoringCase(name, "Artist")) name = "Author";
        if (EqualsIgnoringCase(name, "name") || EqualsIgnoringCase(name, "DocumentName")) name = "Title";
        if (EqualsIgnoringCase(name, "description") || EqualsIgnoringCase(name, "ImageDescription")) name = "Description";
        if (EqualsIgnoringCase(name, "DateTime")) {
            png_time t{};
            int year, month, day, hour, minute, second;
            if (std::sscanf(v.Strings[0].c_str(), "%4d:%02d:%02d %02d:%02d:%02d", &year, &month, &day, &hour, &minute,
                            &second) == 6) {
                t.year = png_uint_16(year);
                t.month = png_byte(month);
                t.day = png_byte(day);
                t.hour = png_byte(hour);
                t.minute = png_byte(minute);
                t.second = png_byte(second);
                png_set_tIME(png, info, &t);
                continue;
            }
        }
        written.Keys.push_back(name);
        written.Texts.push_back(v.Strings[0]);
    }
    for (std::size_t i = 0; i < written.Keys.size(); ++i) {
        png_text t{};
        t.compression = PNG_TEXT_COMPRESSION_NONE;
        t.key = written.Keys[i].data();
        t.text = written.Texts[i].data();
        t.text_length = written.Texts[i].size();
        written.Chunks.push_back(t);
    }
    if (!written.Chunks.empty()) png_set_text(png, info, written.Chunks.data(), int(written.Chunks.size()));
}

struct WriteJob {
    const Standin::HostImage* Pixels;
    WrittenSamples As;
    const FileMetadata* Kept;
    std::int32_t X, Y;
    WrittenInfo* Written;
    std::uint8_t* Scratch;  // a row of the file's samples, where the host's row is not one
    const StopToken* Stop;
};

// Jump target: the file from its header to its end.
bool WritePng(png_structp png, png_infop info, Codec& codec, const WriteJob& job) {
    if (setjmp(codec.Jump) != 0) return false;
    png_set_write_fn(png, &codec, WriteBytes, FlushNothing);
    const Standin::HostImage& pixels = *job.Pixels;
    const int type = job.As.Colours == 1 ? (job.As.Alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                                         : (job.As.Alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
    const bool sixteen = job.As.Type == SampleType::UInt16;
    png_set_IHDR(png, info, png_uint_32(pixels.Width()), png_uint_32(pixels.Height()), sixteen ? 16 : 8, type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    SetInfo(png, info, *job.Kept, job.X, job.Y, *job.Written);
    // Level 4 with libpng's adaptive filters: a 4K photograph about four times faster than
    // the default level 6, a few per cent larger.
    png_set_compression_level(png, 4);
    png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);  // as the library's writer, not libpng's Z_FILTERED
    png_write_info(png, info);
    if (sixteen && std::endian::native == std::endian::little) png_set_swap(png);
    for (std::int32_t y = 0; y < pixels.Height(); ++y) {
        const void* row = HostRowAsFile(pixels, y, job.As);
        if (row == nullptr) {
            FileRow(pixels, y, job.As, job.Scratch);
            row = job.Scratch;
        }
        png_write_row(png, static_cast<png_const_bytep>(row));
        if (codec.Output->Failed() || job.Stop->Requested()) break;  // reported by the file
    }
    if (!codec.Output->Failed() && !job.Stop->Requested()) png_write_end(png, nullptr);
    return true;
}

class Png final : public FileFormat {
public:
    std::string_view Name() const override { return "png"; }

    bool Claims(std::span<const std::uint8_t> head) const override {
        return head.size() >= 8 && std::memcmp(head.data(), "\x89PNG\r\n\x1a\n", 8) == 0;
    }

    std::unique_ptr<InputFile> Open(const std::string& path, const ReadLimits& limits) const override {
        std::uint64_t bytes = 0;
        std::FILE* f = OpenToRead(path, bytes, std::size_t{1} << 16);
        if (f == nullptr) return nullptr;  // the image library says why
        try {
            if (ScanChunks(path, f, bytes) == Scan::Library) {
                std::fclose(f);
                return nullptr;
            }
        } catch (...) {
            std::fclose(f);
            throw;
        }
        auto file = std::make_unique<PngFile>(path, f, bytes, limits);
        if (!file->Open()) return nullptr;
        return file;
    }

    bool Writes(std::string_view extension) const override { return extension == "png"; }
    OutputFormat Output(std::string_view) const override { return OutputFormat{"png", false, true}; }

    void Write(const std::string& path, const Standin::HostImage& pixels, const PixelLayout& given,
               const StopToken& stop, const std::string& note) const override {
        const PixelLayout layout = LayoutForFormat(given, "png");
        const bool eight = pixels.GetDepth() == Standin::Depth::Bits8;
        // Samples of another depth than the host's are converted by the library's own rules.
        if ((layout.Type == SampleType::UInt8) != eight) return TheImageLibrary().Write(path, pixels, given, stop, note);
        const FileActivity writing(FileActivity::Writing, path);
        const bool alpha = layout.Alpha();
        const WrittenSamples as{int(layout.ColourNames.size()) == 1 ? 1 : 3, alpha, layout.Type,
                                alpha && WritesAssociated("png", layout)};
        FileMetadata kept = CarriedMetadata(layout, "png", layout.Type);
        if (!note.empty() && NoteFits("png", layout)) AddNote(kept, "png", note);
        const bool sameSize = pixels.Width() == layout.Data.Width && pixels.Height() == layout.Data.Height;
        OutputFile file(path, stop);
        Codec codec;
        codec.Output = &file;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &codec, OnError, OnWarning);
        png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
        if (info == nullptr) {
            png_destroy_write_struct(&png, nullptr);
            file.Fail("out of memory");
        }
        WrittenInfo written;
        std::vector<std::uint8_t> scratch(std::size_t(pixels.Width()) * as.PixelBytes());
        const WriteJob job{&pixels, as, &kept, sameSize ? layout.Data.X : 0, sameSize ? layout.Data.Y : 0, &written,
                           scratch.data(), &stop};
        const bool ok = WritePng(png, info, codec, job);
        png_destroy_write_struct(&png, &info);
        if (!ok) file.Fail(codec.Message);
        file.Commit();
    }
};

}  // namespace

const FileFormat& PngFormat() {
    static const Png format;
    return format;
}

}  // namespace Quivara::Cli::Files

// The JPEG back-end against the image library's: a corpus of every JPEG layout (grey,
// YCbCr at each subsampling, progressive, arithmetic coded, restart intervals, CMYK and
// YCCK) and of the markers the library reads, made here with libjpeg, decoded by both and
// compared sample for sample, layout and values too; damaged files, whose outcome must be
// the library's; files written by both, compared byte for byte.
#include "Scratch.h"
#include "XmpCorpus.h"
#include "cli/files/Exif.h"
#include "cli/files/FormatNames.h"
#include "cli/files/Formats.h"
#include "cli/files/Metadata.h"
#include "cli/files/jpeg/JpegFormat.h"
#include "cli/files/JpegQuality.h"
#include "cli/run/Stop.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <jpeglib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace Quivara::Cli::Files {
namespace {

namespace fs = std::filesystem;

using Quivara::Testing::ReadFile;
using Quivara::Testing::Scratch;
using Quivara::Testing::WriteFile;

// ---- Files made with libjpeg ----------------------------------------------------------------

enum class Kind { Grey, Rgb, Cmyk, Ycck };

// Code is the whole marker number in libjpeg's terms, JPEG_COM or JPEG_APP0 plus n. Data is the
// payload without the length field, which jpeg_write_marker adds, so a payload can hold at most
// 65533 bytes.
struct Marker {
    int Code;
    std::string Data;
};

// The recipe for one test file. The defaults alone give a baseline colour file at 4:2:0, and the
// tests change single fields from there. Neither 13 nor 7 is a multiple of 8, so the default
// picture also has partly filled blocks at its right and bottom edges.
struct Made {
    int W = 13, H = 7;
    Kind Colour = Kind::Rgb;
    // Just three rows: the fourth component of a CMYK or YCCK file keeps the factors libjpeg gives
    // it, 1x1 for CMYK and 2x2 for YCCK. Grey files ignore the table.
    int Sampling[3][2] = {{2, 2}, {1, 1}, {1, 1}};  // horizontal, vertical, per component
    bool Progressive = false, Arithmetic = false, Optimize = false;
    int Restart = 0;  // MCUs between restart markers; 0: none
    int Quality = 90;
    // The density below is stored in the JFIF header and nowhere else, so with this off Unit,
    // XDensity and YDensity leave no trace in the file.
    bool Jfif = true;
    // JFIF's units: 0 means the two densities are a bare aspect ratio, 1 dots per inch, 2 dots per
    // centimetre. The values are written unchecked, so a test can also ask for a unit of 3 or a
    // density of 0.
    int Unit = 0, XDensity = 1, YDensity = 1;
    std::vector<Marker> Markers;  // written after the header
};

// Samples that vary in every direction at every scale, so that upsampling, smoothing and
// the colour conversion all show in the pixels.
std::uint8_t Sample(int x, int y, int k) { return std::uint8_t((x * 37 + y * 91 + k * 53 + (x * y) % 17) & 255); }

// Encodes Sample's pattern as the recipe asks, in memory. The standard error handler installed
// here prints a message and exits the process on a fatal error, so a recipe libjpeg refuses ends
// the whole test run instead of failing one test.
std::string MakeJpeg(const Made& m) {
    jpeg_compress_struct c{};
    jpeg_error_mgr e{};
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    // A null buffer with size 0 makes jpeg_mem_dest allocate its own and grow it as needed. The
    // two variables hold the final buffer and length once jpeg_finish_compress has run, and the
    // buffer then belongs to this function.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(m.W);
    c.image_height = JDIMENSION(m.H);
    // Grey has one sample a pixel, Rgb three, and both Cmyk and Ycck four: a YCCK file is fed CMYK
    // samples and libjpeg converts them.
    const int n = m.Colour == Kind::Grey ? 1 : m.Colour == Kind::Rgb ? 3 : 4;
    c.input_components = n;
    c.in_color_space = n == 1 ? JCS_GRAYSCALE : n == 3 ? JCS_RGB : JCS_CMYK;
    // This reads the input colour space, so that must be set before, and it resets the other
    // parameters, so every setting of the recipe must come after it.
    jpeg_set_defaults(&c);
    // The defaults would keep CMYK input as CMYK in the file. The colour space has to change
    // before the sampling loop and the scan script, since it rewrites the component table both
    // depend on.
    if (m.Colour == Kind::Ycck) jpeg_set_colorspace(&c, JCS_YCCK);
    // TRUE limits the quantization values to 255, what a baseline file can hold, which matters at
    // very low qualities.
    jpeg_set_quality(&c, m.Quality, TRUE);
    if (n > 1) {
        for (int k = 0; k < 3; ++k) {
            c.comp_info[k].h_samp_factor = m.Sampling[k][0];
            c.comp_info[k].v_samp_factor = m.Sampling[k][1];
        }
    }
    // The scan script is built from the number of components and the file's colour space, so both
    // must be final by now.
    if (m.Progressive) jpeg_simple_progression(&c);
    c.arith_code = m.Arithmetic ? TRUE : FALSE;
    // For a progressive Huffman file libjpeg turns optimised tables on by itself, so leaving
    // Optimize false makes no difference there.
    c.optimize_coding = m.Optimize ? TRUE : FALSE;
    c.restart_interval = unsigned(m.Restart);
    c.write_JFIF_header = m.Jfif ? TRUE : FALSE;
    c.density_unit = UINT8(m.Unit);
    c.X_density = UINT16(m.XDensity);
    c.Y_density = UINT16(m.YDensity);
    // TRUE writes all the tables, giving a complete file. The JFIF header goes out here, and
    // libjpeg accepts extra markers just between this call and the first scanline, which fixes the
    // place of the marker loop.
    jpeg_start_compress(&c, TRUE);
    for (const Marker& k : m.Markers) {
        jpeg_write_marker(&c, k.Code, reinterpret_cast<const JOCTET*>(k.Data.data()), unsigned(k.Data.size()));
    }
    // One row of interleaved samples, reused for each scanline: pixel x starts at x * n, so in an
    // RGB row pixel 2 has its red at index 6.
    std::vector<JSAMPLE> row(std::size_t(m.W * n));
    while (c.next_scanline < c.image_height) {
        const int y = int(c.next_scanline);
        for (int x = 0; x < m.W; ++x) {
            for (int k = 0; k < n; ++k) row[std::size_t(x * n + k)] = Sample(x, y, k);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    // The length is passed explicitly because JPEG data is full of zero bytes. The copy must be
    // taken after finishing, which flushes the last bytes, and before the buffer is freed.
    std::string bytes(reinterpret_cast<const char*>(out), size);
    jpeg_destroy_compress(&c);
    // Destroying the compressor does not release a buffer that jpeg_mem_dest allocated; it comes
    // from malloc and is the caller's to free.
    std::free(out);
    return bytes;
}

// `jpeg` with `bytes` put just before its `n`th scan (0: the first).
std::string BeforeScan(const std::string& jpeg, int n, const std::string& bytes) {
    // Scans are found by their start marker FF DA. Inside coded pixels an FF byte is followed by
    // 00 or a restart marker, so the pair cannot turn up there, but it could in a marker's
    // payload: use this on files without such payloads and with more than n scans.
    std::size_t at = jpeg.find("\xff\xda");
    for (int k = 0; k < n; ++k) at = jpeg.find("\xff\xda", at + 2);
    return jpeg.substr(0, at) + bytes + jpeg.substr(at);
}

// The raw bytes of a marker for splicing into a finished file, where libjpeg can no longer write
// it. The length is big-endian and counts its own two bytes: a comment "late" becomes FF FE 00 06
// and the four letters.
std::string MarkerBytes(int code, const std::string& data) {
    const std::size_t n = data.size() + 2;
    return std::string{'\xff', char(code), char(n >> 8), char(n & 0xff)} + data;
}

// A little-endian Exif block of IFD0 entries and, when given, an Exif directory.
struct Entry {
    // Type is TIFF's number for the value's kind: the tests use 2 for text, 3 for 16-bit and 4 for
    // 32-bit integers, 5 for rationals and 7 for undefined bytes.
    std::uint16_t Tag, Type;
    // Counts values, not bytes: one rational has Count 1 and eight bytes of Data, while text
    // counts its characters and the closing NUL. Nothing checks Count against Data, so the caller
    // must keep them in step.
    std::uint32_t Count;
    std::string Data;  // its bytes, little-endian
};

// Low byte first, whatever the machine's own order, to match the "II" header that ExifBlock
// writes: U16(6) is 06 00.
std::string U16(std::uint16_t v) { return {char(v & 0xff), char(v >> 8)}; }
std::string U32(std::uint32_t v) { return {char(v & 0xff), char(v >> 8), char(v >> 16), char(v >> 24)}; }
// TIFF's unsigned rational, numerator first, eight bytes in all. That is too long for an entry's
// value field, so Directory stores it after the entries.
std::string Rational(std::uint32_t n, std::uint32_t d) { return U32(n) + U32(d); }

// Lays out one TIFF directory: the entry count, the 12-byte entries, the offset of the next
// directory, then the values too long for their entry. The parameter at is where the directory
// will stand, counted from the TIFF header, because long values are referred to by offsets from
// there. Entries keep the caller's order, and TIFF wants them by ascending tag.
std::string Directory(std::vector<Entry> entries, std::uint32_t at) {
    std::string head = U16(std::uint16_t(entries.size())), data;
    // Where the long values start: after the 2-byte count, the entries and the 4-byte link. Six
    // entries at offset 8 put it at 8 + 2 + 72 + 4 = 86.
    const std::uint32_t dataAt = at + 2 + 12 * std::uint32_t(entries.size()) + 4;
    for (const Entry& e : entries) {
        head += U16(e.Tag) + U16(e.Type) + U32(e.Count);
        // A value of up to four bytes sits in the entry itself, at the start of the field, padded
        // with zeros; an offset there would be read as the value.
        if (e.Data.size() <= 4) {
            head += e.Data + std::string(4 - e.Data.size(), '\0');
        } else {
            // The offset is taken before the value is appended, so it points at the value's first
            // byte. With values starting at 86, a first text of 5 bytes is at 86 and the next
            // value at 92.
            head += U32(dataAt + std::uint32_t(data.size()));
            // An odd length gets one padding byte, since TIFF wants values at even offsets. The
            // entry's Count is not changed by it.
            data += e.Data + (e.Data.size() % 2 ? std::string(1, '\0') : "");
        }
    }
    // A link of 0 says that no directory follows in the chain. The Exif and GPS directories are
    // reached through pointer entries instead.
    return head + U32(0) + data;
}

// Builds the block in two passes, because IFD0 must hold the offsets of directories that follow
// it. Pointer entries with a zero value go in first, so IFD0 has its final size when the offsets
// are worked out, and the real offsets then replace the zeros. The order in the block is IFD0,
// Exif, GPS.
std::string ExifBlock(std::vector<Entry> ifd0, std::optional<std::vector<Entry>> exif = std::nullopt,
                      std::optional<std::vector<Entry>> gps = std::nullopt) {
    // The 8-byte TIFF header: "II" for little-endian, the number 42 (the asterisk and a zero
    // byte), and the offset of IFD0, directly after the header. The explicit length keeps the NUL.
    std::string block = std::string("II*\0", 4) + U32(8);
    // 34665 is the tag that points to the Exif directory and 34853 the one for GPS. They are
    // appended at the end, so the entries stay in ascending order as long as the caller's tags are
    // smaller.
    if (exif) ifd0.push_back({34665, 4, 1, U32(0)});
    if (gps) ifd0.push_back({34853, 4, 1, U32(0)});
    const std::uint32_t exifAt = 8 + std::uint32_t(Directory(ifd0, 8).size());
    // Without an Exif directory this equals exifAt, and the GPS directory follows IFD0 directly. A
    // directory's size does not depend on its offset, so measuring it this way is exact.
    const std::uint32_t gpsAt = exifAt + (exif ? std::uint32_t(Directory(*exif, exifAt).size()) : 0);
    for (Entry& e : ifd0) {
        // The new value is again four bytes and stays inside its entry, so IFD0 keeps the size the
        // offsets were computed from.
        if (e.Tag == 34665) e.Data = U32(exifAt);
        if (e.Tag == 34853) e.Data = U32(gpsAt);
    }
    return block + Directory(ifd0, 8) + (exif ? Directory(*exif, exifAt) : "") + (gps ? Directory(*gps, gpsAt) : "");
}

// The identifier is "Exif" and two NULs. The length of 6 is given because a plain C string would
// end at the first NUL and lose both.
Marker ExifMarker(const std::string& block) { return {JPEG_APP0 + 1, std::string("Exif\0\0", 6) + block}; }

Marker XmpMarker(const std::string& packet) {
    // The sizeof of the identifier literal counts its terminating NUL, so the string taken is the
    // identifier with exactly one NUL, and the packet starts right behind it.
    return {JPEG_APP0 + 1, std::string(QUIVARA_JPEG_XMP_ID "\0", sizeof QUIVARA_JPEG_XMP_ID) + packet};
}

// TIFF text includes its closing NUL in both data and count, which is why the entries below give
// "desc" a count of 5.
std::string Ascii(const std::string& s) { return s + '\0'; }

// The IPTC datasets (record 2) in an image-resource block's 0x0404 resource.
Marker IptcMarker(const std::vector<std::pair<int, std::string>>& datasets) {
    std::string records;
    for (const auto& [number, value] : datasets) {
        // A dataset is the byte 1C, the record number 2, the dataset number, a big-endian 16-bit
        // length and the value. Keyword "k1", dataset 25, becomes 1C 02 19 00 02 6B 31.
        records += std::string{'\x1c', '\x02', char(number), char(value.size() >> 8), char(value.size() & 0xff)} + value;
    }
    const std::size_t n = records.size();
    // The 24 fixed bytes are the identifier with its NUL, the "8BIM" signature, the resource
    // number 0404, an empty name in two bytes, and the upper half of the 32-bit size. The lower
    // half follows from n, so the records must stay under 65536 bytes.
    return {JPEG_APP0 + 13, std::string(QUIVARA_JPEG_RESOURCES_ID "\0" "8BIM\x04\x04\0\0\0\0", 24) + char(n >> 8) + char(n & 0xff) +
                                records};
}

// A real profile installed on the system, so the tests that use it depend on this path being
// there.
std::string IccProfile() { return ReadFile("/usr/share/color/icc/ghostscript/srgb.icc"); }

// The profile in `chunks` APP2 markers, numbered as given (1 to N in order by default).
std::vector<Marker> IccMarkers(const std::string& profile, int chunks, std::vector<int> order = {}, int declared = 0) {
    if (order.empty()) {
        for (int i = 1; i <= chunks; ++i) order.push_back(i);
    }
    // The chunk size rounded up, so that the given number of chunks always covers the profile: 10
    // bytes in 3 chunks gives 4, 4 and 2.
    const std::size_t part = (profile.size() + std::size_t(chunks) - 1) / std::size_t(chunks);
    std::vector<Marker> out;
    for (const int i : order) {
        // A chunk takes the piece its number names, wherever it stands in the order, so shuffled
        // chunks still make up the profile when sorted. For number 0 the subtraction wraps to a
        // huge offset, which is cut to the profile's end, and the chunk carries no profile bytes.
        const std::size_t from = std::min(profile.size(), part * std::size_t(i - 1));
        // After the 12-byte identifier come the chunk's number and the total. A declared value
        // other than 0 replaces the true total, which is how a test makes the count disagree with
        // the chunks present.
        out.push_back({JPEG_APP0 + 2, std::string("ICC_PROFILE\0", 12) + char(i) + char(declared ? declared : chunks) +
                                          profile.substr(from, part)});
    }
    return out;
}

// ---- Decoding with both ---------------------------------------------------------------------

struct Decode {
    LoadedImage Image;
    ImageFileInfo Info;
    // Empty when the file was read in full. After a failure Image stays as constructed, while Info
    // is filled if opening succeeded and the failure came from reading the pixels.
    std::string Error;
    // Set when Open returned null: the format declined the file without an error. Error is empty
    // then too, so a caller must check this before taking the image as decoded.
    bool HandedOn = false;
};

// Runs one reader and turns its outcome into data, so that two readers can be compared even when
// both fail. Just std::runtime_error counts as a reader's answer; another kind of exception goes
// through and fails the test. The default limit is 1 GiB.
Decode DecodeWith(const FileFormat& format, const std::string& path, std::uint64_t limit = std::uint64_t{1} << 30) {
    Decode d;
    try {
        auto file = format.Open(path, ReadLimits{limit});
        if (!file) {
            d.HandedOn = true;
            return d;
        }
        d.Info = file->Info();
        d.Image = file->Read();
    } catch (const std::runtime_error& e) {
        d.Error = e.what();
    }
    return d;
}

// Every value but the blobs this back-end keeps beside the library's values.
std::vector<std::string> Described(const std::shared_ptr<const FileMetadata>& m) {
    // Missing metadata gives the same empty list as metadata without values, so the comparison
    // does not tell the two apart. The list keeps the order of the values, and a different order
    // is therefore a difference.
    std::vector<std::string> out;
    if (!m) return out;
    for (const MetaValue& v : m->Values) {
        if (v.Name == ExifBlockName || v.Name == IptcBlockName || v.Name == XmpPacketName) continue;
        // The type is added to the text so that, say, an integer 1 and a float 1 do not pass as
        // equal because they print alike.
        out.push_back(Describe(v) + fmt::format(" ({} x{} {})", int(v.Type.Element), v.Type.Count, v.Type.Array));
    }
    return out;
}

// A failed ASSERT leaves this helper but not its caller, so a test goes on to compare the layouts
// even when the pixels differ. Size and depth are checked first because the row comparison reads
// both images with the first one's row length.
void ExpectSamePixels(const Standin::HostImage& a, const Standin::HostImage& b) {
    ASSERT_EQ(a.Width(), b.Width());
    ASSERT_EQ(a.Height(), b.Height());
    ASSERT_EQ(a.GetDepth(), b.GetDepth());
    // The bytes of the pixels themselves. Rows are fetched one at a time and compared over this
    // length, so nothing depends on how the image spaces its rows in memory.
    const std::size_t rowBytes = std::size_t(a.Width()) * std::size_t(Standin::PixelSize(a.GetDepth()));
    for (std::int32_t y = 0; y < a.Height(); ++y) {
        ASSERT_EQ(std::memcmp(a.Row<std::uint8_t>(y), b.Row<std::uint8_t>(y), rowBytes), 0) << "row " << y;
    }
}

// The same outcome as the library's: the same image, layout and values, or the same error.
void ExpectSameDecode(const std::string& path) {
    // Both readers get the very same path, because error messages begin with it and are compared
    // as whole strings.
    const Decode mine = DecodeWith(JpegFormat(), path);
    const Decode theirs = DecodeWith(LinkedImageLibrary(), path);
    // A file handed on leaves an empty error and an empty image, so it is ruled out here before
    // the results are compared. Files that should be handed on have their own test, which calls
    // Open directly.
    ASSERT_FALSE(mine.HandedOn) << "the JPEG back-end handed the file on";
    EXPECT_EQ(mine.Error, theirs.Error);
    // After a failure on either side there is no picture to compare. If just one side failed, the
    // line above has already reported it.
    if (!mine.Error.empty() || !theirs.Error.empty()) return;
    ExpectSamePixels(mine.Image.Pixels, theirs.Image.Pixels);
    const PixelLayout& l = mine.Image.Layout;
    const PixelLayout& r = theirs.Image.Layout;
    EXPECT_EQ(l.Format, r.Format);
    EXPECT_EQ(l.ColourNames, r.ColourNames);
    EXPECT_EQ(l.AlphaName, r.AlphaName);
    EXPECT_EQ(l.AssociatedAlpha, r.AssociatedAlpha);
    EXPECT_EQ(l.Type, r.Type);
    // Tying the four fields compares the rectangle as a whole: its position as well as its size.
    EXPECT_EQ(std::tie(l.Data.X, l.Data.Y, l.Data.Width, l.Data.Height),
              std::tie(r.Data.X, r.Data.Y, r.Data.Width, r.Data.Height));
    EXPECT_EQ(std::tie(l.Display.X, l.Display.Y, l.Display.Width, l.Display.Height),
              std::tie(r.Display.X, r.Display.Y, r.Display.Width, r.Display.Height));
    EXPECT_EQ(mine.Info.Images, theirs.Info.Images);
    EXPECT_EQ(mine.Info.Movie, theirs.Info.Movie);
    EXPECT_EQ(mine.Info.ChannelNote, theirs.Info.ChannelNote);
    EXPECT_EQ(mine.Image.Clipped, theirs.Image.Clipped);
    EXPECT_EQ(mine.Image.ChannelNote, theirs.Image.ChannelNote);
    EXPECT_EQ(Described(l.Metadata), Described(r.Metadata));
}

// Each case changes one or two things in the default recipe, so a failing name points at the
// layout feature at fault. The files have no markers but those libjpeg writes itself.
TEST(JpegFormat, DecodesEveryLayoutAsTheImageLibraryDoes) {
    struct Case {
        const char* Name;
        Made File;
    };
    // Applies a change to a fresh default recipe and returns it, which lets each table row state
    // just what differs from the 13x7 4:2:0 file.
    const auto with = [](auto change) {
        Made m;
        change(m);
        return m;
    };
    // Sets the luminance factors and leaves both chroma components at 1x1, so chroma is reduced by
    // exactly h across and v down: 2 and 1 make 4:2:2.
    const auto sampled = [&](int h, int v) {
        return with([&](Made& m) {
            m.Sampling[0][0] = h;
            m.Sampling[0][1] = v;
        });
    };
    const Case cases[] = {
        {"grey", with([](Made& m) { m.Colour = Kind::Grey; })},
        {"4:2:0", sampled(2, 2)},
        {"4:2:2", sampled(2, 1)},
        {"4:4:4", sampled(1, 1)},
        {"4:4:0", sampled(1, 2)},
        {"4:1:1", sampled(4, 1)},
        {"every component 2x1", with([](Made& m) {
             // Factors count relative to the largest, so with all three at 2x1 nothing is reduced:
             // the picture has full chroma, although the factors are not 1x1 and an MCU holds two
             // blocks of each component.
             for (auto& s : m.Sampling) s[0] = 2, s[1] = 1;
         })},
        {"chroma sampled unevenly", with([](Made& m) {
             // Luminance is 2x2, the first chroma component 2x1 and the second 1x1. The first is
             // halved down the picture only, the second both ways, so the two need different
             // upsampling.
             m.Sampling[0][0] = 2, m.Sampling[0][1] = 2, m.Sampling[1][0] = 2, m.Sampling[1][1] = 1;
         })},
        {"progressive 4:2:0", with([](Made& m) { m.Progressive = true; })},
        {"progressive grey", with([](Made& m) { m.Progressive = true, m.Colour = Kind::Grey; })},
        {"progressive 4:4:4", with([](Made& m) { m.Progressive = true, m.Sampling[0][0] = m.Sampling[0][1] = 1; })},
        {"arithmetic", with([](Made& m) { m.Arithmetic = true; })},
        {"arithmetic progressive", with([](Made& m) { m.Arithmetic = true, m.Progressive = true; })},
        {"optimised Huffman tables", with([](Made& m) { m.Optimize = true; })},
        {"restart every MCU", with([](Made& m) { m.Restart = 1; })},
        {"restart every 3 MCUs, grey", with([](Made& m) { m.Restart = 3, m.Colour = Kind::Grey; })},
        {"quality 100", with([](Made& m) { m.Quality = 100; })},
        {"quality 5", with([](Made& m) { m.Quality = 5; })},
        {"no JFIF header", with([](Made& m) { m.Jfif = false; })},
        {"CMYK", with([](Made& m) { m.Colour = Kind::Cmyk, m.Sampling[0][0] = m.Sampling[0][1] = 1; })},
        {"YCCK 4:2:0", with([](Made& m) { m.Colour = Kind::Ycck; })},
        {"CMYK progressive", with([](Made& m) { m.Colour = Kind::Cmyk, m.Progressive = true; })},
        {"1x1", with([](Made& m) { m.W = m.H = 1; })},
        {"1 row", with([](Made& m) { m.W = 40, m.H = 1; })},
        {"1 column, progressive", with([](Made& m) { m.W = 1, m.H = 40, m.Progressive = true; })},
        {"301x203, 4:2:0", with([](Made& m) { m.W = 301, m.H = 203; })},
        {"301x203, progressive 4:2:2", with([](Made& m) {
             // Lowering the vertical luminance factor from 2 to 1 turns the default 4:2:0 into
             // 4:2:2.
             m.W = 301, m.H = 203, m.Progressive = true, m.Sampling[0][1] = 1;
         })},
        {"256x256 CMYK at quality 100", with([](Made& m) {
             m.W = m.H = 256, m.Colour = Kind::Cmyk, m.Quality = 100, m.Sampling[0][0] = m.Sampling[0][1] = 1;
         })},
    };
    Scratch dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = dir / "layout.jpg";
        WriteFile(path, MakeJpeg(c.File));
        ExpectSameDecode(path);
    }
}

// Each case writes the same small picture with other markers, and the whole decode is compared, so
// a marker that wrongly changed pixels or layout would show as well as a wrong value.
TEST(JpegFormat, GivesTheImageLibrarysValuesForItsMarkers) {
    const std::string icc = IccProfile();
    const std::string exif = ExifBlock({{270, 2, 5, Ascii("desc")},
                                        {282, 5, 1, Rational(300, 1)},
                                        {283, 5, 1, Rational(150, 1)},
                                        {296, 3, 1, U16(2)},
                                        {305, 2, 3, Ascii("sw")},
                                        {315, 2, 3, Ascii("me")}},
                                       std::vector<Entry>{{33434, 5, 1, Rational(1, 250)}, {40961, 3, 1, U16(1)}});
    // 40961 is Exif's colour space tag, where 1 stands for sRGB and 0xFFFF for uncalibrated. The
    // block above holds the first and this one the second, so both readings are covered.
    const std::string uncalibrated = ExifBlock({{305, 2, 3, Ascii("sw")}}, std::vector<Entry>{{40961, 3, 1, U16(0xFFFF)}});
    // A vertical resolution with no horizontal one and no unit; the next block is the reverse, a
    // unit (3, centimetres) with no resolution. Both are paired with JFIF densities of 0.
    const std::string onlyY = ExifBlock({{283, 5, 1, Rational(96, 1)}});
    const std::string unitOnly = ExifBlock({{296, 3, 1, U16(3)}});
    struct Case {
        const char* Name;
        std::vector<Marker> Markers;
        // Unless a case says otherwise the JFIF header carries unit 0 and density 1x1, the plain
        // square-pixel header libjpeg writes by default.
        int Unit = 0, X = 1, Y = 1;
        bool Jfif = true;
    };
    const Case cases[] = {
        {"nothing", {}},
        {"a comment", {{JPEG_COM, Ascii("a comment")}}},
        {"a comment without its NUL", {{JPEG_COM, "plain"}}},
        {"a comment with a NUL inside", {{JPEG_COM, std::string("a\0b", 3)}}},
        {"two comments", {{JPEG_COM, "first"}, {JPEG_COM, "second"}}},
        {"an empty comment", {{JPEG_COM, ""}}},
        {"Exif", {ExifMarker(exif)}},
        {"Exif then a comment", {ExifMarker(exif), {JPEG_COM, "later"}}},
        {"a comment then Exif", {{JPEG_COM, "earlier"}, ExifMarker(exif)}},
        {"Exif, uncalibrated", {ExifMarker(uncalibrated)}},
        {"Exif, not TIFF", {ExifMarker("not a TIFF header")}},
        {"Exif, only its header", {{JPEG_APP0 + 1, std::string("Exif\0\0", 6)}}},
        {"APP1 of something else", {{JPEG_APP0 + 1, std::string("Other\0stuff", 11)}}},
        {"JFIF 72 dpi", {}, 1, 72, 72},
        {"JFIF 100x50 per cm", {}, 2, 100, 50},
        {"JFIF aspect 1:2", {}, 0, 1, 2},
        {"JFIF 2x1", {}, 0, 2, 1},
        {"JFIF 1x72 dpi", {}, 1, 1, 72},
        {"JFIF 72x1 dpi", {}, 1, 72, 1},
        {"JFIF 2x2", {}, 0, 2, 2},
        {"JFIF 0x0 in inches", {}, 1, 0, 0},
        {"JFIF unit 3", {}, 3, 72, 72},
        {"Exif resolution, JFIF 1x1", {ExifMarker(exif)}},
        {"Exif resolution, JFIF 0x0", {ExifMarker(exif)}, 0, 0, 0},
        {"Exif resolution, JFIF 0x0 in inches", {ExifMarker(exif)}, 1, 0, 0},
        {"Exif resolution, JFIF 1x2", {ExifMarker(exif)}, 0, 1, 2},
        {"Exif resolution, JFIF 72 dpi", {ExifMarker(exif)}, 1, 72, 72},
        {"Exif resolution, JFIF 100x50 per cm", {ExifMarker(exif)}, 2, 100, 50},
        {"Exif resolution, no JFIF", {ExifMarker(exif)}, 0, 0, 0, false},
        {"Exif Y resolution only", {ExifMarker(onlyY)}, 0, 0, 0},
        {"Exif unit only", {ExifMarker(unitOnly)}, 1, 0, 0},
        {"IPTC, every named dataset", {IptcMarker([] {
             std::vector<std::pair<int, std::string>> all;
             // Dataset numbers 0 to 255 each get a value of their own, v0 to v255, so a number
             // mapped to the wrong name, or one that should be ignored, shows in the values.
             for (int n = 0; n < 256; ++n) all.push_back({n, fmt::format("v{}", n)});
             return all;
         }())}},
        {"IPTC, repeated datasets", {IptcMarker({{25, " k1 "}, {25, "k2\0x"}, {20, "s1"}, {20, ""}, {20, "s3"},
                                                 {120, " cap "}, {120, "cap2"}, {80, "a1"}, {80, " a2 "},
                                                 {116, "c\0d"}, {65, "prog"}, {5, ""}})}},
        {"IPTC after Exif", {ExifMarker(exif), IptcMarker({{120, "caption"}, {80, "by"}, {65, "program"}})}},
        {"IPTC before Exif", {IptcMarker({{120, "caption"}, {80, "by"}, {65, "program"}}), ExifMarker(exif)}},
        {"IPTC, then a comment", {IptcMarker({{120, "caption"}}), {JPEG_COM, "comment"}}},
        {"IPTC, record 1 first", {{JPEG_APP0 + 13, std::string(QUIVARA_JPEG_RESOURCES_ID "\0" "8BIM\x04\x04\0\0\0\0\0\x0c", 26) +
                                                          std::string("\x1c\x01\x05\0\x02xy\x1c\x02\x05\0\0", 12)}}},
        {"IPTC, another resource", {{JPEG_APP0 + 13, std::string(QUIVARA_JPEG_RESOURCES_ID "\0" "8BIM\x04\x05\0\0\0\0\0\x07", 26) +
                                                            std::string("\x1c\x02\x05\0\x02xy", 7)}}},
        {"IPTC, records end early", {{JPEG_APP0 + 13, std::string(QUIVARA_JPEG_RESOURCES_ID "\0" "8BIM\x04\x04\0\0\0\0\0\x07", 26) +
                                                             std::string("junk\x1c\x02\x05", 7)}}},
        {"APP13 of something else", {{JPEG_APP0 + 13, "Colour_CM"}}},
        {"two IPTC markers", {IptcMarker({{25, "k1"}}), IptcMarker({{25, "k2"}, {90, "city"}})}},
        {"a profile", IccMarkers(icc, 1)},
        {"a profile in 3 chunks", IccMarkers(icc, 3)},
        {"a profile in 3 chunks, out of order", IccMarkers(icc, 3, {2, 3, 1})},
        {"a profile missing a chunk", IccMarkers(icc, 3, {1, 3})},
        {"a profile with a chunk twice", IccMarkers(icc, 3, {1, 2, 2, 3})},
        {"a profile's chunks disagreeing on their count", IccMarkers(icc, 2, {1, 2}, 3)},
        {"a profile chunk numbered 0", IccMarkers(icc, 1, {0})},
        {"APP2 of something else", {{JPEG_APP0 + 2, "FPXR\0stuff"}}},
        // XMP: its values over the Exif block's (case aside), the IPTC records' over its,
        // the comment only where no description came before.
        {"an editor's XMP packet after Exif", {ExifMarker(exif), XmpMarker(XmpCorpus::Editor())}},
        {"an image editor's XMP packet", {XmpMarker(XmpCorpus::Gimp())}},
        {"a phone's XMP packet", {ExifMarker(exif), XmpMarker(XmpCorpus::Phone())}},
        {"XMP, then IPTC and a comment", {ExifMarker(exif), XmpMarker(XmpCorpus::Editor()),
                                          IptcMarker({{25, "k9"}, {90, "Paris"}, {120, "cap"}, {80, "by"}, {65, "p"}}),
                                          {JPEG_COM, "comment"}}},
        {"IPTC, then XMP", {IptcMarker({{25, "k9"}, {90, "Paris"}, {5, "t"}}), XmpMarker(XmpCorpus::Editor())}},
        {"two XMP packets", {XmpMarker(XmpCorpus::Gimp()), XmpMarker(XmpCorpus::Phone())}},
        {"an XMP packet of Exif names in other cases", {ExifMarker(exif), XmpMarker(XmpCorpus::Wrapped(
             "<rdf:Description rdf:about=\"\" exif:ExposureProgram=\"3\" exif:ColorSpace=\"65535\" tiff:Orientation=\"8\""
             " exif:dateTimeOriginal=\"then\"><exif:Flash>9</exif:Flash><dc:description>xmp</dc:description>"
             "</rdf:Description>"))}},
        {"an empty XMP packet", {XmpMarker("")}},
        {"XMP's namespace alone", {{JPEG_APP0 + 1, std::string(QUIVARA_JPEG_XMP_ID "\0", sizeof QUIVARA_JPEG_XMP_ID)}}},
        {"everything", [&] {
             // Comment, Exif, XMP and IPTC together, with the profile's two chunks last, so the
             // rules for which source wins meet in one file, at 300 dpi in the JFIF header.
             std::vector<Marker> all = {{JPEG_COM, Ascii("comment")}, ExifMarker(exif), XmpMarker(XmpCorpus::Editor()),
                                        IptcMarker({{25, "k1"}, {25, "k2"}, {90, "Paris"}})};
             for (const Marker& m : IccMarkers(icc, 2)) all.push_back(m);
             return all;
         }(), 1, 300, 300},
    };
    Scratch dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Made m;
        m.Markers = c.Markers;
        m.Unit = c.Unit, m.XDensity = c.X, m.YDensity = c.Y, m.Jfif = c.Jfif;
        const std::string path = dir / "markers.jpg";
        WriteFile(path, MakeJpeg(m));
        ExpectSameDecode(path);
    }
    // Markers between the scans of a progressive file count too.
    Made progressive;
    progressive.Progressive = true;
    // The count starts at 0, so 3 puts the comment before the fourth scan, well after the decoder
    // has left the header.
    WriteFile(dir / "late.jpg", BeforeScan(MakeJpeg(progressive), 3, MarkerBytes(JPEG_COM, "late")));
    ExpectSameDecode(dir / "late.jpg");
    // The blobs are kept whole: the Exif block from its TIFF header on, the IPTC records.
    Made blobs;
    blobs.Markers = {ExifMarker(exif), IptcMarker({{25, "k1"}})};
    WriteFile(dir / "blobs.jpg", MakeJpeg(blobs));
    const Decode d = DecodeWith(JpegFormat(), dir / "blobs.jpg");
    // An ASSERT, because the next line follows the pointer; the checks on the blobs below are
    // guarded for the same reason.
    ASSERT_TRUE(d.Image.Layout.Metadata);
    const auto block = d.Image.Layout.Metadata->Blob(ExifBlockName);
    ASSERT_TRUE(block);
    // Equal to what ExifBlock built, so the six identifier bytes in front of it in the marker are
    // not part of the kept blob.
    EXPECT_EQ(std::string(block->begin(), block->end()), exif);
    Made packet;
    packet.Markers = {XmpMarker(XmpCorpus::Phone())};
    WriteFile(dir / "packet.jpg", MakeJpeg(packet));
    const Decode x = DecodeWith(JpegFormat(), dir / "packet.jpg");
    ASSERT_TRUE(x.Image.Layout.Metadata);
    const auto kept = x.Image.Layout.Metadata->Blob(XmpPacketName);
    ASSERT_TRUE(kept);
    EXPECT_EQ(std::string(kept->begin(), kept->end()), XmpCorpus::Phone());
    const auto records = d.Image.Layout.Metadata->Blob(IptcBlockName);
    ASSERT_TRUE(records);
    // The seven bytes of the one dataset, 19 being hexadecimal for 25. The resource header around
    // the records is not part of the blob.
    EXPECT_EQ(std::string(records->begin(), records->end()), std::string("\x1c\x02\x19\0\x02k1", 7));
}

// The counterpart of the decoding tests: here the back-end must decline by returning null, so that
// another reader can take the file. Getting an image, or an exception, fails the case.
TEST(JpegFormat, HandsWhatOnlyTheImageLibraryReadsToIt) {
    // An XMP payload with an empty root element. The cases use it as it is or append a description
    // after it.
    const std::string xmp = std::string(QUIVARA_JPEG_XMP_ID "\0", sizeof QUIVARA_JPEG_XMP_ID) + "<x:xmpmeta xmlns:x=\"" QUIVARA_XMP_ROOT_NS "\"/>";
    // A maker note the library decodes only for a Canon.
    const std::string canon = ExifBlock({{271, 2, 6, Ascii("Canon")}}, std::vector<Entry>{{37500, 7, 6, "abcdef"}});
    struct Case {
        const char* Name;
        std::vector<Marker> Markers;
        Kind Colour = Kind::Rgb;
    };
    const Case cases[] = {
        {"an XMP packet whose description does not parse", {{JPEG_APP0 + 1, xmp + "<rdf:Description a=\"1\"><b>"
                                                                               "</rdf:Description>"}}},
        {"an XMP packet before the Exif block", {{JPEG_APP0 + 1, xmp}, ExifMarker(ExifBlock({{305, 2, 3, Ascii("sw")}}))}},
        {"an XMP value the density's look-ups would miss",
         {{JPEG_APP0 + 1, xmp + "<rdf:Description u:a=\"1\"><xresolution>3</xresolution></rdf:Description>"}}},
        {"a Canon maker note", {ExifMarker(canon)}},
        {"IPTC records running past their marker",
         {{JPEG_APP0 + 13, std::string(QUIVARA_JPEG_RESOURCES_ID "\0" "8BIM\x04\x04\0\0\0\0\0\xff", 26) + "\x1c\x02\x05\0\x02xy"}}},
        {"an IPTC dataset running past its marker",
         {{JPEG_APP0 + 13, std::string(QUIVARA_JPEG_RESOURCES_ID "\0" "8BIM\x04\x04\0\0\0\0\0\x07", 26) + "\x1c\x02\x05\0\x09xy"}}},
        {"an Exif marker too short for its header", {{JPEG_APP0 + 1, std::string("Exif\0", 5)}}},
        {"a profile chunk too short for its numbers", {{JPEG_APP0 + 2, std::string("ICC_PROFILE\0\x01", 13)}}},
    };
    Scratch dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Made m;
        m.Markers = c.Markers;
        m.Colour = c.Colour;
        WriteFile(dir / "handed.jpg", MakeJpeg(m));
        // Open is called directly instead of through DecodeWith, since null is the expected answer
        // and an exception should not be collected as an ordinary result.
        EXPECT_EQ(JpegFormat().Open(dir / "handed.jpg", ReadLimits{1u << 30}), nullptr);
    }
}

// Damaged files end as they end with the library: the same one-line error, or the same
// pixels where it fills what is missing and says nothing (a progressive file's scans are
// read as it opens, and what libjpeg warns of then is forgotten).
TEST(JpegFormat, EndsDamagedFilesAsTheImageLibraryDoes) {
    // 64x48 instead of the tiny default, so there is enough coded data to cut and damage in the
    // middle.
    Made base;
    base.W = 64, base.H = 48;
    const std::string whole = MakeJpeg(base);
    Made prog = base;
    prog.Progressive = true;
    const std::string progressive = MakeJpeg(prog);
    // Offsets of the first start-of-scan, quantization table and Huffman table markers. The file
    // has no markers added by the test that could hold these byte pairs earlier.
    const std::size_t sos = whole.find("\xff\xda"), dqt = whole.find("\xff\xdb"), dht = whole.find("\xff\xc4");
    std::string badData = whole;
    // The scan header of a three-component file takes 14 bytes with its marker, so starting at 20
    // touches coded data only. Flipping bits in each fifth byte can also create or destroy FF
    // bytes, and so markers. The last 10 bytes, the end marker among them, stay whole.
    for (std::size_t i = sos + 20; i < whole.size() - 10; i += 5) badData[i] = char(badData[i] ^ 0x55);
    std::string badTable = whole;
    // After the marker, the length and the table's identifier, this byte is the first of the
    // sixteen code counts: the number of 1-bit codes. It goes from 0 to 255, which no Huffman
    // table can have.
    badTable[dht + 5] = char(badTable[dht + 5] ^ 0xff);
    std::string huge = whole;
    const std::size_t sof = whole.find("\xff\xc0");
    // In the frame header the height is at bytes 5 and 6 after the marker's start and the width at
    // 7 and 8, both big-endian. 0x7530 is 30000.
    huge[sof + 5] = char(0x75), huge[sof + 6] = char(0x30), huge[sof + 7] = char(0x75), huge[sof + 8] = char(0x30);
    struct Case {
        const char* Name;
        std::string Bytes;
    };
    const Case cases[] = {
        {"cut in the pixels", whole.substr(0, whole.size() / 2)},
        {"cut in the header", whole.substr(0, 100)},
        {"cut in the frame header", whole.substr(0, sof + 8)},
        {"cut at its start", whole.substr(0, 3)},
        {"no end marker", whole.substr(0, whole.size() - 2)},
        {"junk after the end", whole + "junk"},
        {"progressive, cut in its scans", progressive.substr(0, progressive.size() / 2)},
        {"progressive, its last bytes gone", progressive.substr(0, progressive.size() - 40)},
        {"junk before a table", whole.substr(0, dqt) + "junk" + whole.substr(dqt)},
        {"junk before a table, cut in the pixels", (whole.substr(0, dqt) + "junk" + whole.substr(dqt)).substr(0, 600)},
        {"junk before the scan", whole.substr(0, sos) + "junk" + whole.substr(sos)},
        {"damaged pixels", badData},
        {"a damaged Huffman table", badTable},
        {"no image", std::string("\xff\xd8\xff\xd9", 4)},
        {"a marker announcing more than the file", whole.substr(0, 2) + std::string("\xff\xe1\xff\xf0" "Exif\0\0", 10)},
        {"a 30000x30000 header on a small file", huge},
    };
    Scratch dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = dir / "damaged.jpg";
        WriteFile(path, c.Bytes);
        // Decoded here as well as inside ExpectSameDecode, because that helper does not return the
        // error text and the checks below need it.
        const Decode mine = DecodeWith(JpegFormat(), path);
        ExpectSameDecode(path);
        if (!mine.Error.empty()) {
            // The message must start with the file's path and a colon and must stay on one line.
            // These are checked apart from the comparison, which would pass if both readers broke
            // the form in the same way.
            EXPECT_EQ(mine.Error.find(path + ": "), 0u) << mine.Error;
            EXPECT_EQ(mine.Error.find('\n'), std::string::npos) << mine.Error;
        }
    }
}

// Two refusals, each with its own message: one for the memory the pixels would take and one for
// the number of scans.
TEST(JpegFormat, RefusesBeforeItAllocates) {
    Scratch dir;
    Made big;
    big.W = 640, big.H = 480, big.Progressive = true;
    WriteFile(dir / "big.jpg", MakeJpeg(big));
    // The limit is 1 MiB, or 1048576 bytes. The picture has 640 * 480 = 307200 pixels, which at
    // four bytes each take 1228800.
    const Decode d = DecodeWith(JpegFormat(), dir / "big.jpg", 1u << 20);
    EXPECT_NE(d.Error.find("reading its 640x480 pixels takes"), std::string::npos) << d.Error;
    // A file of thousands of scans (the last one again and again: libjpeg only warns) is
    // refused before it costs a decode pass each.
    const std::string progressive = MakeJpeg(big);
    // The last scan runs from its start marker up to the two-byte end marker. Dropping that end
    // marker gives a file more scans can be added to.
    const std::size_t last = progressive.rfind("\xff\xda");
    std::string scans = progressive.substr(0, progressive.size() - 2);
    const std::string again = progressive.substr(last, progressive.size() - 2 - last);
    // With the file's own scans this passes the 1000 named in the message. The repeated scan
    // brings no Huffman table and needs none, since a table stays in force until another replaces
    // it.
    for (int i = 0; i < 1100; ++i) scans += again;
    WriteFile(dir / "scans.jpg", scans + "\xff\xd9");
    // The default limit of 1 GiB applies here, so the picture's size is no reason to refuse and
    // the message must be about the scans.
    const Decode s = DecodeWith(JpegFormat(), dir / "scans.jpg");
    EXPECT_NE(s.Error.find("more than 1000 scans"), std::string::npos) << s.Error;
    EXPECT_EQ(s.Error.find('\n'), std::string::npos) << s.Error;
}

}  // namespace
}  // namespace Quivara::Cli::Files

namespace Quivara::Cli::Files {
namespace {

// ---- Writing with both ----------------------------------------------------------------------

// A host picture whose pixels differ everywhere, at either depth.
Standin::HostImage Picture(std::int32_t w, std::int32_t h, Standin::Depth depth) {
    Standin::HostImage image(w, h, depth);
    for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
            // The products are cut to 16 bits and so wrap around, which keeps neighbouring pixels
            // far apart in value.
            const std::uint16_t r = std::uint16_t(x * 2917 + y * 331), g = std::uint16_t(x * 97 + y * 7919),
                                b = std::uint16_t((x ^ y) * 4099), a = std::uint16_t(65535 - x * 13);
            if (depth == Standin::Depth::Bits8) {
                // The 8-bit picture takes the upper byte of the 16-bit values, so both depths show
                // the same image: red at x = 1, y = 0 is 2917, or 11 in 8 bits.
                image.Row<Pixel8>(y)[x] = Pixel8{std::uint8_t(r >> 8), std::uint8_t(g >> 8), std::uint8_t(b >> 8),
                                                 std::uint8_t(a >> 8)};
            } else {
                image.Row<Pixel16>(y)[x] = Pixel16{r, g, b, a};
            }
        }
    }
    return image;
}

// The layout a reader would have given for a file of this format. It describes what the source
// held, apart from the depth of the render, so a test can pair 16-bit samples with an 8-bit
// picture. The size must be that of the picture written with it.
PixelLayout LayoutOf(const std::string& format, int colours, bool alpha, SampleType type, FileMetadata m,
                     std::int32_t w, std::int32_t h) {
    PixelLayout l;
    l.Format = format;
    // A single colour is named Y, as for a grey file; any other count gives R, G and B.
    l.ColourNames = colours == 1 ? std::vector<std::string>{"Y"} : std::vector<std::string>{"R", "G", "B"};
    if (!alpha) l.AlphaName.clear();  // "A" by default
    l.Type = type;
    l.Metadata = std::make_shared<FileMetadata>(std::move(m));
    l.Data = l.Display = {0, 0, w, h};
    return l;
}

// Where two files first differ, for a failure's message.
std::string FirstDifference(const std::string& a, const std::string& b) {
    // Stops at the first unequal byte or at the end of the shorter file, so where one file is the
    // start of the other, i is the shorter length.
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    const auto around = [&](const std::string& s) {
        std::string hex;
        // Shows 8 bytes before the difference and 24 from it on, cut at the ends of the file: for
        // i = 20, bytes 12 to 43. The bar stands just before the first differing byte, and is
        // absent when that is byte 0.
        for (std::size_t k = i >= 8 ? i - 8 : 0; k < std::min(s.size(), i + 24); ++k) {
            hex += fmt::format("{:02x}{}", static_cast<unsigned char>(s[k]), k + 1 == i ? "|" : " ");
        }
        return hex;
    };
    return fmt::format("sizes {} and {}, first difference at byte {}:\n mine   {}\n theirs {}", a.size(), b.size(), i,
                       around(a), around(b));
}

// The render written by both writers: the same file, byte for byte.
void ExpectSameFile(const Scratch& dir, const Standin::HostImage& pixels, const PixelLayout& layout,
                    const std::string& name = "out.jpg") {
    // Both writers get the same pixels, layout and final text, so a difference in the files comes
    // from the writers alone. Our file stays in the directory under the prefix mine-, and the
    // quality test reads it back.
    StopToken stop;
    JpegFormat().Write(dir / ("mine-" + name), pixels, layout, stop, "quivara-render 1 00");
    LinkedImageLibrary().Write(dir / ("theirs-" + name), pixels, layout, stop, "quivara-render 1 00");
    const std::string mine = ReadFile(dir / ("mine-" + name)), theirs = ReadFile(dir / ("theirs-" + name));
    // Compared as a plain truth value, so a failure prints the short hex window and not two whole
    // binary files.
    EXPECT_TRUE(mine == theirs) << FirstDifference(mine, theirs);
}

// A round trip: each input is decoded, then its picture and layout are written by both writers.
// The inputs carry the values a writer may keep, change or drop, and the result must be the same
// file in each case.
TEST(JpegFormat, WritesTheFilesTheImageLibraryWrites) {
    const std::string icc = IccProfile();
    const std::string exif = ExifBlock({{270, 2, 5, Ascii("desc")},
                                        {274, 3, 1, U16(6)},
                                        {282, 5, 1, Rational(300, 1)},
                                        {283, 5, 1, Rational(300, 1)},
                                        {296, 3, 1, U16(2)},
                                        {305, 2, 3, Ascii("sw")},
                                        {306, 2, 20, Ascii("2020:01:02 03:04:05")},
                                        {315, 2, 3, Ascii("me")},
                                        {33432, 2, 4, Ascii("(c)")}},
                                       std::vector<Entry>{{33434, 5, 1, Rational(1, 100)},
                                                          {33437, 5, 1, Rational(28, 10)},
                                                          {34855, 3, 1, U16(200)},
                                                          {36867, 2, 20, Ascii("2020:01:02 03:04:05")},
                                                          {37386, 5, 1, Rational(50, 1)},
                                                          {40961, 3, 1, U16(1)},
                                                          {41989, 3, 1, U16(75)}});
    struct Case {
        const char* Name;
        Made File;
    };
    const auto with = [](auto change) {
        Made m;
        // A larger picture than the default, whose sides are again not multiples of 8, so edge
        // padding is part of what the two encoders must agree on.
        m.W = 37, m.H = 21;
        change(m);
        return m;
    };
    const Case cases[] = {
        {"4:2:0, no markers", with([](Made&) {})},
        {"4:4:4", with([](Made& m) { m.Sampling[0][0] = m.Sampling[0][1] = 1; })},
        {"4:2:2", with([](Made& m) { m.Sampling[0][1] = 1; })},
        {"4:1:1", with([](Made& m) { m.Sampling[0][0] = 4, m.Sampling[0][1] = 1; })},
        {"4:4:0, which the library does not name", with([](Made& m) { m.Sampling[0][0] = 1; })},
        {"grey", with([](Made& m) { m.Colour = Kind::Grey; })},
        {"CMYK", with([](Made& m) { m.Colour = Kind::Cmyk; })},
        {"progressive", with([](Made& m) { m.Progressive = true; })},
        {"72 dpi", with([](Made& m) { m.Unit = 1, m.XDensity = m.YDensity = 72; })},
        {"100x50 per cm", with([](Made& m) { m.Unit = 2, m.XDensity = 100, m.YDensity = 50; })},
        {"aspect 1:2", with([](Made& m) { m.XDensity = 1, m.YDensity = 2; })},
        {"a comment", with([](Made& m) { m.Markers = {{JPEG_COM, "a comment"}}; })},
        {"Exif", with([&](Made& m) { m.Markers = {ExifMarker(exif)}; })},
        {"IPTC", with([](Made& m) {
             m.Markers = {IptcMarker({{25, "k1"}, {25, "k2"}, {120, "caption"}, {80, "a1"}, {80, "a2"}, {116, "c"},
                                      {65, "prog"}, {90, "Paris"}, {5, "object"}, {231, "history"}})};
         })},
        {"a profile", with([&](Made& m) { m.Markers = IccMarkers(icc, 1); })},
        {"GPS", with([](Made& m) {
             // No Exif directory, so the GPS directory follows IFD0 directly. Its latitude (tag 2)
             // is three rationals, degrees, minutes and seconds: 24 bytes under a count of 3.
             m.Markers = {ExifMarker(ExifBlock({{271, 2, 6, Ascii("Maker")}}, std::nullopt,
                                               std::vector<Entry>{{0, 1, 4, std::string("\2\3\0\0", 4)},
                                                                  {1, 2, 2, Ascii("N")},
                                                                  {2, 5, 3, Rational(1, 1) + Rational(2, 1) + Rational(35, 10)},
                                                                  {6, 5, 1, Rational(100, 3)},
                                                                  {29, 2, 11, Ascii("2020:01:02")}}))};
         })},
        {"an editor's XMP packet", with([&](Made& m) {
             m.Markers = {ExifMarker(exif), XmpMarker(XmpCorpus::Editor()), IptcMarker({{25, "k1"}, {90, "Paris"}})};
         })},
        {"a phone's XMP packet", with([&](Made& m) { m.Markers = {XmpMarker(XmpCorpus::Phone())}; })},
        {"XMP values of Exif and IPTC names in other cases", with([&](Made& m) {
             m.Markers = {ExifMarker(exif), XmpMarker(XmpCorpus::Wrapped(
                 "<rdf:Description rdf:about=\"\" exif:ExposureProgram=\"3\" exif:ColorSpace=\"65535\""
                 " exif:dateTimeOriginal=\"then\" iptc:city=\"Nice\" keywords=\"k1;k2\" ARTIST=\"a\">"
                 "<exif:Flash>9</exif:Flash><crs:exposure>1.5</crs:exposure></rdf:Description>"))};
         })},
        {"an image editor's XMP packet", with([&](Made& m) { m.Markers = {XmpMarker(XmpCorpus::Gimp())}; })},
        {"everything", with([&](Made& m) {
             m.Unit = 1, m.XDensity = m.YDensity = 300;
             m.Markers = {{JPEG_COM, "comment"}, ExifMarker(exif), IptcMarker({{25, "k1"}, {90, "Paris"}})};
             for (const Marker& k : IccMarkers(icc, 2)) m.Markers.push_back(k);
         })},
    };
    Scratch dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFile(dir / "in.jpg", MakeJpeg(c.File));
        // The values as this back-end reads them and as the library does.
        for (const FileFormat* reader : {&JpegFormat(), static_cast<const FileFormat*>(&LinkedImageLibrary())}) {
            const Decode in = DecodeWith(*reader, dir / "in.jpg");
            // A failed read leaves an image of width 0. Stopping here reports the reader's error
            // and keeps an empty picture from the writers.
            ASSERT_GT(in.Image.Pixels.Width(), 0) << in.Error;
            ExpectSameFile(dir, in.Image.Pixels, in.Image.Layout);
        }
    }
}

// Renders that did not come from a JPEG: other formats, sample types and depths, with values set
// by hand. No file is read, so the layout and metadata are exactly what the table says.
TEST(JpegFormat, WritesOtherRendersAsTheImageLibraryDoes) {
    const std::string icc = IccProfile();
    struct Case {
        const char* Name;
        // The name of the source's format as the layout carries it. The first case leaves it
        // empty, for a picture that comes from no file.
        std::string Format;
        int Colours;
        bool Alpha;
        SampleType Type;
        Standin::Depth Depth;
        std::vector<std::pair<std::string, std::string>> Strings;
        std::vector<std::pair<std::string, float>> Floats;
        bool Profile = false;
    };
    using D = Standin::Depth;
    const Case cases[] = {
        {"the test card", "", 3, false, SampleType::UInt8, D::Bits8, {}, {}},
        {"a 16-bit PNG", "png", 3, true, SampleType::UInt16, D::Bits16, {{"oiio:ColorSpace", "sRGB"}}, {}},
        {"a 16-bit grey PNG with alpha", "png", 1, true, SampleType::UInt16, D::Bits16, {}, {}},
        {"an 8-bit grey PNG", "png", 1, false, SampleType::UInt8, D::Bits8, {{"oiio:ColorSpace", "Gamma2.2"}}, {}},
        {"8-bit samples in a 16-bit render", "png", 3, false, SampleType::UInt8, D::Bits16, {}, {}},
        {"16-bit samples in an 8-bit render", "tiff", 3, false, SampleType::UInt16, D::Bits8, {}, {}},
        {"a half-float EXR", "openexr", 3, true, SampleType::Half, D::Bits16, {{"oiio:ColorSpace", "Linear"}}, {}},
        {"a PNG's texts and resolution", "png", 3, false, SampleType::UInt8, D::Bits8,
         {{"ImageDescription", "d"}, {"Artist", "a"}, {"Software", "s"}, {"Copyright", "c"}, {"ResolutionUnit", "inch"},
          {"DateTime", "2021:03:04 05:06:07"}},
         {{"XResolution", 72.009f}, {"YResolution", 72.009f}}},
        {"resolution in inches", "tiff", 3, false, SampleType::UInt8, D::Bits8, {{"ResolutionUnit", "in"}},
         {{"XResolution", 300}, {"YResolution", 150}}},
        {"resolution per cm", "tiff", 3, false, SampleType::UInt8, D::Bits8, {{"ResolutionUnit", "cm"}},
         {{"XResolution", 118.11f}}},
        {"resolution, unitless", "tiff", 3, false, SampleType::UInt8, D::Bits8, {{"ResolutionUnit", "none"}},
         {{"XResolution", 0.4f}, {"YResolution", 70000}}},
        {"an aspect ratio alone", "openexr", 3, false, SampleType::Half, D::Bits16, {}, {{"PixelAspectRatio", 2}}},
        {"an aspect ratio below 1 alone", "openexr", 3, false, SampleType::Half, D::Bits16, {},
         {{"PixelAspectRatio", 0.5f}}},
        {"an aspect ratio and a resolution", "tiff", 3, false, SampleType::UInt8, D::Bits8, {{"ResolutionUnit", "in"}},
         {{"XResolution", 72}, {"PixelAspectRatio", 3}}},
        {"an aspect ratio and a Y resolution", "tiff", 3, false, SampleType::UInt8, D::Bits8, {},
         {{"YResolution", 72}, {"PixelAspectRatio", 0.5f}}},
        {"Exif values", "tiff", 3, false, SampleType::UInt8, D::Bits8,
         {{"Make", "Maker"}, {"Model", "M1"}, {"Exif:LensModel", "lens"}, {"GPS:LatitudeRef", "N"}},
         {{"ExposureTime", 0.01f}, {"FNumber", 2.8f}, {"Exif:ExposureBiasValue", -0.5f}, {"Orientation", 6},
          {"Exif:Flash", 1}}},
        {"IPTC values, repeatable ones split", "tiff", 3, false, SampleType::UInt8, D::Bits8,
         {{"Keywords", "k1; k2;;  k3 ;"}, {"IPTC:City", "Paris"}, {"IPTC:Creator", "a;b"}, {"Artist", "c"},
          {"IPTC:Caption", "cap"}, {"ImageDescription", "desc"}, {"IPTC:Headline", "h"}},
         {}},
        {"software alone", "png", 3, false, SampleType::UInt8, D::Bits8, {{"Software", "s"}}, {}},
        {"a CMYK JPEG's colour space", "jpeg", 3, false, SampleType::UInt8, D::Bits8,
         {{"jpeg:ColorSpace", "CMYK"}, {"jpeg:subsampling", "4:4:4"}}, {}},
        {"a subsampling the library does not know", "jpeg", 3, false, SampleType::UInt8, D::Bits8,
         {{"jpeg:subsampling", "4:4:0"}}, {}},
        {"a profile", "png", 3, false, SampleType::UInt8, D::Bits8, {}, {}, true},
        {"a profile of more than one marker", "png", 3, false, SampleType::UInt8, D::Bits8, {}, {}, true},
        {"a rational of one half, and two names for one tag", "tiff", 3, false, SampleType::UInt8, D::Bits8, {},
         {{"ExposureTime", 0.5f}, {"Exif:ExposureBiasValue", -0.25f}, {"Exif:ISOSpeedRatings", 100},
          {"Exif:PhotographicSensitivity", 200}}},
    };
    Scratch dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        FileMetadata m;
        for (const auto& [name, value] : c.Strings) m.SetString(name, value);
        for (const auto& [name, value] : c.Floats) m.SetFloat(name, value);
        if (c.Profile) {
            // Past 65519 bytes the library's writer takes the last chunk from the wrong place.
            std::string profile = icc;
            // The case's name decides this, so renaming it without these words would silently turn
            // it into a second copy of the case before.
            if (std::string_view(c.Name).find("more than one") != std::string_view::npos) {
                // A marker has room for 65519 profile bytes beside its length and the 14-byte
                // chunk header, so 70000 bytes need a second marker for the remaining 4481. The
                // filler varies from byte to byte, so a chunk taken from the wrong offset would
                // show.
                for (int i = 0; profile.size() < 70000; ++i) profile += char(i * 7);
            }
            m.SetBlob(std::string(IccProfileName),
                      std::span(reinterpret_cast<const std::uint8_t*>(profile.data()), profile.size()));
        }
        // Both sides of 23x17 are repeated in the layout on the next line and must change
        // together.
        const Standin::HostImage pixels = Picture(23, 17, c.Depth);
        ExpectSameFile(dir, pixels, LayoutOf(c.Format, c.Colours, c.Alpha, c.Type, m, 23, 17));
    }
}

// Each value the writer puts where the library's writer does, alone, as a string, an
// integer and a float: the same file.
TEST(JpegFormat, WritesEveryValueItKnowsAsTheImageLibraryDoes) {
    // The names are the whole table of Exif tags plus the others listed here by hand. A tag added
    // to the table is thus tested without further work, while a new name outside it must be added
    // to the list.
    std::vector<std::string> names;
    for (const Exif::Tag& t : Exif::Tags()) names.push_back(t.Name);
    for (const char* n : {"Keywords", "IPTC:ObjectName", "IPTC:Urgency", "IPTC:SubjectReference", "IPTC:Category",
                          "IPTC:SupplementalCategories", "IPTC:OriginatingProgram", "IPTC:Creator", "IPTC:City",
                          "IPTC:CopyrightNotice", "IPTC:Caption", "IPTC:DocumentHistory", "ImageDescription", "Artist",
                          "Copyright", "Software", "oiio:ColorSpace", "oiio:Gamma", "jpeg:subsampling",
                          "jpeg:ColorSpace", "PixelAspectRatio", "ICCProfile:profile_description", "DocumentName",
                          "HostComputer", "Comment", "Title", "Source", "Disclaimer", "Warning", "Creation Time",
                          "Description"}) {
        names.push_back(n);
    }
    Scratch dir;
    const Standin::HostImage pixels = Picture(9, 5, Standin::Depth::Bits8);
    for (const std::string& name : names) {
        for (int type = 0; type < 3; ++type) {
            // One float for a tag of several rationals (GPS:Latitude and the like): the
            // library's writer reads the elements past it from whatever memory follows, so
            // its bytes are not a reference; ours leaves such a value out.
            const Exif::Tag* tag = Exif::TagNamed(name);
            if (type == 2 && tag != nullptr && tag->Count > 1) continue;
            SCOPED_TRACE(fmt::format("{} as {}", name, type == 0 ? "a string" : type == 1 ? "an integer" : "a float"));
            FileMetadata m;
            // The type set often does not suit the tag, text for a numeric one for example. The
            // two writers must then agree on converting the value or leaving it out. The float 7.5
            // has a fraction, so rounding to an integer would show too.
            if (type == 0) m.SetString(name, "7");
            if (type == 1) m.SetInt(name, 7);
            if (type == 2) m.SetFloat(name, 7.5f);
            // One value and nothing else in the metadata, so a difference in the files belongs to
            // the name and type in the trace.
            ExpectSameFile(dir, pixels, LayoutOf("jpeg", 3, false, SampleType::UInt8, m, 9, 5));
        }
    }
}

// A JPEG's quality is read from its luminance table, exactly for the tables libjpeg makes,
// and a JPEG is written at its input's quality (else the default), by both writers alike.
TEST(JpegFormat, ReadsTheQualityItWasMadeAtAndWritesAtIt) {
    Scratch dir;
    for (const bool grey : {false, true}) {
        // The choice brackets 50, where libjpeg's scaling changes formula: 5000 / q below it and
        // 200 - 2q from it on, so 49, 50 and 51 scale by 102, 100 and 98 percent. At 100 the scale
        // is 0 and the table is all ones; at 1 many values are cut to 255.
        for (const int quality : {1, 12, 25, 49, 50, 51, 75, 90, 98, 100}) {
            SCOPED_TRACE(fmt::format("{} at {}", grey ? "grey" : "colour", quality));
            Made m;
            m.Quality = quality;
            if (grey) m.Colour = Kind::Grey;
            WriteFile(dir / "in.jpg", MakeJpeg(m));
            const Decode in = DecodeWith(JpegFormat(), dir / "in.jpg");
            ASSERT_GT(in.Image.Pixels.Width(), 0) << in.Error;
            EXPECT_EQ(in.Info.Layout.Quality, quality);
            ExpectSameFile(dir, in.Image.Pixels, in.Image.Layout);
            // Reads back the file ExpectSameFile has just written under its default name, so the
            // two calls must stay in this order. It shows that the quality survives a second
            // generation and not just the first reading.
            EXPECT_EQ(DecodeWith(JpegFormat(), dir / "mine-out.jpg").Info.Layout.Quality, quality);
        }
    }
    // Tables past the baseline limit, as libjpeg makes them at low qualities when allowed.
    for (const int quality : {2, 10, 20}) {
        // The compressor serves just to build tables. Nothing is compressed, so it needs neither a
        // destination nor an image size.
        jpeg_compress_struct c{};
        jpeg_error_mgr e{};
        c.err = jpeg_std_error(&e);
        jpeg_create_compress(&c);
        c.in_color_space = JCS_RGB;
        c.input_components = 3;
        jpeg_set_defaults(&c);
        // FALSE lets the values grow past 255, up to what 16 bits of quantization table may hold.
        jpeg_set_quality(&c, quality, FALSE);
        std::uint16_t table[64];
        // The tables belong to the compressor and go with it, so they are copied out before it is
        // destroyed.
        std::copy(std::begin(c.quant_tbl_ptrs[0]->quantval), std::end(c.quant_tbl_ptrs[0]->quantval), table);
        jpeg_destroy_compress(&c);
        // Makes sure the case tests what it is for. At quality 20 the scale is 250 percent, and
        // the largest standard luminance value, 121, becomes 303.
        EXPECT_GT(*std::max_element(std::begin(table), std::end(table)), 255);
        EXPECT_EQ(EstimateJpegQuality(table), quality);
    }
    // A file that says nothing of its quality, from another format, is written at 90.
    PixelLayout png = LayoutOf("png", 3, false, SampleType::UInt8, {}, 9, 5);
    ExpectSameFile(dir, Picture(9, 5, Standin::Depth::Bits8), png);
    EXPECT_EQ(DecodeWith(JpegFormat(), dir / "mine-out.jpg").Info.Layout.Quality, DefaultJpegQuality);
    png.Quality = 40;  // as --jpeg-quality sets it
    // The same picture and values as before with only the layout's quality changed, so this shows
    // that a quality set there wins over the default for other formats.
    ExpectSameFile(dir, Picture(9, 5, Standin::Depth::Bits8), png);
    EXPECT_EQ(DecodeWith(JpegFormat(), dir / "mine-out.jpg").Info.Layout.Quality, 40);
}

// An empty description or IPTC value, on which the library's writer stops the process (an
// assertion in its IPTC encoder), is left out of the comment and the records.
TEST(JpegFormat, WritesEmptyValuesWhereTheImageLibraryFails) {
    // Just our writer runs on these values. The library's part is to read the result back, which
    // shows that the file is one it accepts.
    Scratch dir;
    FileMetadata m;
    m.SetString("ImageDescription", "");
    m.SetString("IPTC:City", "");
    m.SetString("Software", "s");
    StopToken stop;
    JpegFormat().Write(dir / "empty.jpg", Picture(9, 5, Standin::Depth::Bits8),
                       LayoutOf("png", 3, false, SampleType::UInt8, m, 9, 5), stop, "");
    const std::string file = ReadFile(dir / "empty.jpg");
    // Searching the whole file for FF FE works because an FF byte in coded pixels is never
    // followed by FE, so a hit there would have to come from a marker.
    EXPECT_EQ(file.find("\xff\xfe"), std::string::npos) << "no comment";
    const Decode back = DecodeWith(LinkedImageLibrary(), dir / "empty.jpg");
    ASSERT_TRUE(back.Error.empty()) << back.Error;
    const FileMetadata& read = *back.Image.Layout.Metadata;
    EXPECT_EQ(read.String("Software"), "s");
    // Nothing set this name: the writer also puts Software into the IPTC records as the
    // originating program. Finding it shows that the records were written and that just the empty
    // city is missing from them.
    EXPECT_EQ(read.String("IPTC:OriginatingProgram"), "s");
    // Find and not String, because String could not tell an absent value from an empty one, and
    // here the value must be absent.
    EXPECT_EQ(read.Find("IPTC:City"), nullptr);
    EXPECT_EQ(read.String("ImageDescription"), "");  // from the Exif block, which holds the empty string
}

}  // namespace
}  // namespace Quivara::Cli::Files

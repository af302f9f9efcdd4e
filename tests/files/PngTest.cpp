// The PNG back-end against the image library's: a corpus of every PNG layout and of the
// chunks the library reads, made here with libpng, decoded by both, compared sample for
// sample, layout and values too; files written by both, compared byte for byte; damaged
// files refused with one line.
#include "Scratch.h"
#include "XmpCorpus.h"
#include "cli/files/FormatNames.h"
#include "cli/files/Formats.h"
#include "cli/files/Metadata.h"
#include "cli/files/png/PngFormat.h"
#include "cli/run/Stop.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace Quivara::Cli::Files {
namespace {

namespace fs = std::filesystem;

using Quivara::Testing::ReadFile;
using Quivara::Testing::Scratch;
using Quivara::Testing::WriteFile;

// Frames one PNG chunk as length, type, data and checksum, which adds 12 bytes to the data: a gAMA
// chunk with its four bytes of data comes out 16 bytes long. Nothing here checks the type or the
// data, so a case can hold whatever bytes it likes and still carry a correct checksum.
std::string Chunk(const std::string& type, const std::string& data) {
    std::string c;
    const auto word = [&](std::uint32_t v) {
        // Shifts by 24, 16, 8 and 0, so the highest byte goes first, the order PNG wants for its
        // integers.
        for (int k = 3; k >= 0; --k) c += char(v >> (8 * k));
    };
    // The length counts the data alone, without the type, the checksum or itself.
    word(std::uint32_t(data.size()));
    c += type + data;
    // The checksum runs over the type and the data but not over the length.
    const std::string crcOf = type + data;
    word(std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(crcOf.data()), uInt(crcOf.size()))));
    return c;
}

// A PNG of the given layout written by libpng, samples counting up so that every pixel
// differs, and `extra` chunks put before the pixels.
struct Layout {
    const char* Name;
    // Bits are per sample, not per pixel. The tables fill this struct by position, so a field put
    // in or moved here changes the meaning of their rows.
    int ColourType, Bits;
    bool Interlaced = false;
    bool Transparency = false;  // a tRNS chunk
};

// Builds the file in memory. libpng wants the calls in this order: header, palette and
// transparency are set on the info struct, png_write_info puts them out, then the rows follow and
// png_write_end closes the file.
std::string MakePng(const Layout& l, int w, int h) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            // The io pointer is the address of `out` given to png_set_write_fn. It travels that
            // way because libpng takes a plain function pointer, which a lambda with captures
            // can't become.
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), n);
        },
        nullptr);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), l.Bits, l.ColourType,
                 l.Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Two to the power of the bit depth, so 4 bits give 16 entries. The cap at 8 keeps the 16-bit
    // layouts, which have no palette, from building 65536 of them.
    std::vector<png_color> palette(std::size_t(1) << std::min(l.Bits, 8));
    for (std::size_t i = 0; i < palette.size(); ++i) {
        // Each component wraps at 256. Entry 1 is (37, 244, 5), and as 37 is odd the red values of
        // 256 entries are all different, so a wrong index shows up as a wrong colour.
        palette[i] = png_color{png_byte(i * 37), png_byte(255 - i * 11), png_byte(i * 5)};
    }
    std::vector<png_byte> alphas(palette.size());
    // Wraps too: the alphas start 0, 97, 194, 35, so the first entry is fully transparent and the
    // following ones partly.
    for (std::size_t i = 0; i < alphas.size(); ++i) alphas[i] = png_byte(i * 97);
    if (l.ColourType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette.data(), int(palette.size()));
    if (l.Transparency) {
        png_color_16 key{};
        // A grey image's key is read from `gray`, an RGB image's from the three colours; setting
        // them all serves both.
        key.gray = png_uint_16(1);
        key.red = key.green = key.blue = png_uint_16(1);
        if (l.ColourType == PNG_COLOR_TYPE_PALETTE) {
            // A palette's tRNS is a list of alphas, one for each entry, and needs no key colour.
            png_set_tRNS(png, info, alphas.data(), int(alphas.size()), nullptr);
        } else {
            // Outside a palette tRNS names a single colour that counts as transparent, so there is
            // no list of alphas.
            png_set_tRNS(png, info, nullptr, 0, &key);
        }
    }
    // Writes the signature and the chunks set so far. The palette and the transparency have to be
    // set before this call to get into the file ahead of the pixels.
    png_write_info(png, info);
    const int channels = png_get_channels(png, info);
    // Rounded up to whole bytes, as PNG starts each row on a new byte: 13 pixels of 1-bit grey are
    // 13 bits, (13 + 7) / 8 = 2 bytes. A palette image has one channel, its index.
    const std::size_t rowBytes = (std::size_t(w) * std::size_t(channels) * std::size_t(l.Bits) + 7) / 8;
    std::vector<png_byte> image(rowBytes * std::size_t(h));
    // The step of 7 gets one more every 13 bytes (byte 12 is 84, byte 13 is 92), and the value
    // wraps at 256. The samples are set as raw bytes whatever the bit depth.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = png_byte(i * 7 + i / 13);
    std::vector<png_bytep> rows;
    // These point into `image`, which must keep its size until the rows are written.
    for (int y = 0; y < h; ++y) rows.push_back(image.data() + rowBytes * std::size_t(y));
    // Takes whole rows for interlaced files as well: libpng runs the seven passes over them
    // itself.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// `png` with `chunks` put just after its IHDR.
std::string WithChunks(const std::string& png, const std::string& chunks) { return png.substr(0, 33) + chunks + png.substr(33); }

// The NUL parts keyword from text. The text has no terminator, as the chunk's length ends it.
std::string Text(const std::string& key, const std::string& value) { return Chunk("tEXt", key + '\0' + value); }
// Big-endian, for numbers inside a chunk's data: 45455 is 00 00 B1 8F. The braces make a string of
// exactly four characters, zero bytes included.
std::string Word(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// Gives a zlib stream, the form in which zTXt, iTXt and iCCP hold their compressed part.
std::string Compressed(const std::string& s) {
    // An upper bound at first; compress then replaces it with the length it really wrote.
    uLongf n = compressBound(uLong(s.size()));
    std::string out(n, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(s.data()), uLong(s.size()));
    // Without this cut the unused rest of the buffer would follow the stream into the chunk as
    // zero bytes.
    out.resize(n);
    return out;
}

// A little-endian Exif block: IFD0 with a description, software and resolution, and an
// Exif directory with the colour space and an exposure time.
std::string ExifBlock() {
    std::string b = "II*\0" + std::string("\x08\0\0\0", 4);
    // Low byte first, the reverse of Word and of Chunk's lengths: 270 is 0x010E and goes in as 0E
    // 01.
    const auto u16 = [&](std::uint16_t v) { b += char(v & 0xff), b += char(v >> 8); };
    const auto u32 = [&](std::uint32_t v) {
        for (int k = 0; k < 4; ++k) b += char(v >> (8 * k));
    };
    // IFD0 at 8: 3 entries (2 + 36 + 4 = 42 bytes), Exif IFD at 50: 2 entries (30), data at 80.
    u16(3);
    // An entry takes 2 + 2 + 4 + 4 = 12 bytes: tag, field type, count, and a last word that is
    // either the value or the offset of a value too long for four bytes.
    u16(270), u16(2), u32(5), u32(80);
    u16(282), u16(5), u32(1), u32(88);
    u16(34665), u16(4), u32(1), u32(50);
    u32(0);
    u16(2);
    u16(33434), u16(5), u32(1), u32(96);
    u16(40961), u16(3), u32(1), u32(1);
    u32(0);
    b += std::string("desc\0\0\0\0", 8);
    // A rational is two words, numerator then denominator: 300/1 here and 1/250 on the next line.
    u32(300), u32(1);
    u32(1), u32(250);
    return b;
}

// Read from a fixed place on the system, so the cases with an iCCP chunk depend on the profile
// being installed there.
std::string IccProfile() {
    return ReadFile("/usr/share/color/icc/ghostscript/srgb.icc");
}

struct Decode {
    LoadedImage Image;
    ImageFileInfo Info;
};

// Opens and reads in one go. A format that doesn't take the file returns null from Open, and the
// caller then gets an empty Decode instead of a failure; a caller that needs the pixels has to
// check for that.
Decode DecodeWith(const FileFormat& format, const std::string& path) {
    auto file = format.Open(path, ReadLimits{std::uint64_t{1} << 30});
    if (!file) return {};
    Decode d;
    d.Info = file->Info();
    d.Image = file->Read();
    return d;
}

// Turns the values into lines that can be compared as a list, order included, and that read well
// in a failure message. No metadata at all gives an empty list, so it compares equal to metadata
// without values.
std::vector<std::string> Described(const std::shared_ptr<const FileMetadata>& m, bool withBlock) {
    std::vector<std::string> out;
    if (!m) return out;
    for (const MetaValue& v : m->Values) {
        // The two raw blocks are left out of the comparison of the back-ends; the tests below
        // check their bytes separately.
        if (!withBlock && (v.Name == ExifBlockName || v.Name == XmpPacketName)) continue;
        // Type, count and array length are added so that two values that print alike but are
        // stored differently still count as different.
        out.push_back(Describe(v) + fmt::format(" ({} x{} {})", int(v.Type.Element), v.Type.Count, v.Type.Array));
    }
    return out;
}

// Compares what both back-ends make of one file. An ASSERT here leaves this function only, so a
// caller's loop goes on with its next case.
void ExpectSameDecode(const std::string& path) {
    const Decode mine = DecodeWith(PngFormat(), path);
    const Decode theirs = DecodeWith(LinkedImageLibrary(), path);
    // An empty Decode means that Open returned null. Caught first, it gets a message of its own
    // instead of showing up as a difference in size.
    ASSERT_GT(mine.Image.Pixels.Width(), 0) << "the PNG back-end handed the file on";
    const Standin::HostImage& a = mine.Image.Pixels;
    const Standin::HostImage& b = theirs.Image.Pixels;
    ASSERT_EQ(a.Width(), b.Width());
    ASSERT_EQ(a.Height(), b.Height());
    ASSERT_EQ(a.GetDepth(), b.GetDepth());
    // One row length serves both images because their widths and depths have just been asserted
    // equal.
    const std::size_t rowBytes = std::size_t(a.Width()) * std::size_t(Standin::PixelSize(a.GetDepth()));
    for (std::int32_t y = 0; y < a.Height(); ++y) {
        ASSERT_EQ(std::memcmp(a.Row<std::uint8_t>(y), b.Row<std::uint8_t>(y), rowBytes), 0) << "row " << y;
    }
    const PixelLayout& l = mine.Image.Layout;
    const PixelLayout& r = theirs.Image.Layout;
    EXPECT_EQ(l.Format, r.Format);
    EXPECT_EQ(l.ColourNames, r.ColourNames);
    EXPECT_EQ(l.AlphaName, r.AlphaName);
    EXPECT_EQ(l.AssociatedAlpha, r.AssociatedAlpha);
    EXPECT_EQ(l.Type, r.Type);
    // Tied together, the four numbers of a window are compared in a single expectation.
    EXPECT_EQ(std::tie(l.Data.X, l.Data.Y, l.Data.Width, l.Data.Height),
              std::tie(r.Data.X, r.Data.Y, r.Data.Width, r.Data.Height));
    EXPECT_EQ(std::tie(l.Display.X, l.Display.Y, l.Display.Width, l.Display.Height),
              std::tie(r.Display.X, r.Display.Y, r.Display.Width, r.Display.Height));
    EXPECT_EQ(mine.Info.Images, theirs.Info.Images);
    EXPECT_EQ(mine.Info.Movie, theirs.Info.Movie);
    EXPECT_EQ(mine.Image.Clipped, theirs.Image.Clipped);
    EXPECT_EQ(mine.Image.ChannelNote, theirs.Image.ChannelNote);
    EXPECT_EQ(Described(l.Metadata, false), Described(r.Metadata, false));
}

TEST(PngFormat, DecodesEveryLayoutAsTheImageLibraryDoes) {
    // The columns are name, colour type, bits, interlaced and transparency. Together they take in
    // each bit depth that PNG allows for its five colour types.
    const Layout layouts[] = {
        {"grey1", PNG_COLOR_TYPE_GRAY, 1},          {"grey2", PNG_COLOR_TYPE_GRAY, 2},
        {"grey4", PNG_COLOR_TYPE_GRAY, 4},          {"grey8", PNG_COLOR_TYPE_GRAY, 8},
        {"grey16", PNG_COLOR_TYPE_GRAY, 16},        {"grey8 tRNS", PNG_COLOR_TYPE_GRAY, 8, false, true},
        {"grey16 tRNS", PNG_COLOR_TYPE_GRAY, 16, false, true},
        {"grey alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8}, {"grey alpha 16", PNG_COLOR_TYPE_GRAY_ALPHA, 16},
        {"rgb8", PNG_COLOR_TYPE_RGB, 8},            {"rgb16", PNG_COLOR_TYPE_RGB, 16},
        {"rgb8 tRNS", PNG_COLOR_TYPE_RGB, 8, false, true}, {"rgb16 tRNS", PNG_COLOR_TYPE_RGB, 16, false, true},
        {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8},     {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16},
        {"palette1", PNG_COLOR_TYPE_PALETTE, 1},    {"palette2", PNG_COLOR_TYPE_PALETTE, 2},
        {"palette4", PNG_COLOR_TYPE_PALETTE, 4},    {"palette8", PNG_COLOR_TYPE_PALETTE, 8},
        {"palette8 tRNS", PNG_COLOR_TYPE_PALETTE, 8, false, true},
        {"palette4 tRNS", PNG_COLOR_TYPE_PALETTE, 4, false, true},
        {"interlaced grey1", PNG_COLOR_TYPE_GRAY, 1, true}, {"interlaced rgb8", PNG_COLOR_TYPE_RGB, 8, true},
        {"interlaced rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, true},
        {"interlaced palette4 tRNS", PNG_COLOR_TYPE_PALETTE, 4, true, true},
        {"interlaced grey alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, true},
    };
    Scratch dir;
    for (const Layout& l : layouts) {
        // The cases share one file name, so this name is what tells in a failure which layout it
        // was.
        SCOPED_TRACE(l.Name);
        // 13x7: rows that end inside a byte, and interlace passes of uneven sizes.
        const std::string path = dir / "layout.png";
        // In Adam7 a 13x7 image has a first pass of 2x1 pixels and a last one of 13x3.
        WriteFile(path, MakePng(l, 13, 7));
        ExpectSameDecode(path);
    }
}

TEST(PngFormat, GivesTheImageLibrarysValuesForItsChunks) {
    const std::string rgb = MakePng({"rgb8", PNG_COLOR_TYPE_RGB, 8}, 5, 3);
    const std::string exif = ExifBlock();
    std::string hex;
    // The cast to unsigned matters where char is signed: a byte above 0x7f would otherwise be
    // formatted as a negative number and not as two digits.
    for (const char c : std::string("Exif\0\0", 6) + exif) hex += fmt::format("{:02x}", static_cast<unsigned char>(c));
    struct Case {
        const char* Name;
        std::string Chunks;
    };
    // Strings with NULs inside carry an explicit length, which must change with the text.
    // "Disclaimer" takes 10 + 5 = 15: the keyword's NUL, compression flag, compression method, and
    // the NULs that end an empty language tag and an empty translated keyword. In zTXt two bytes
    // follow the keyword, its NUL and the method. gAMA holds the file's gamma times 100000, so
    // 45455 stands for 1/2.2 and 55556 for 1/1.8. An offset of 0xFFFFFFFD is -3 as a signed
    // number.
    const Case cases[] = {
        {"no colour chunk: sRGB", ""},
        {"gAMA 2.2", Chunk("gAMA", Word(45455))},
        {"gAMA 1.0: linear", Chunk("gAMA", Word(100000))},
        {"gAMA 1.8", Chunk("gAMA", Word(55556))},
        {"sRGB over gAMA", Chunk("sRGB", std::string(1, '\0')) + Chunk("gAMA", Word(45455))},
        {"texts, mapped and not",
         Text("Description", "d") + Text("Author", "a") + Text("Title", "t") + Text("Software", "s") +
             Text("Comment", "c") + Chunk("zTXt", std::string("Source\0\0", 8) + Compressed("z")) +
             Chunk("iTXt", std::string("Disclaimer\0\0\0\0\0", 15) + "i") + Text("description", "again") +
             Text("QuivaraRender", "quivara-render 1 0")},
        {"pHYs per metre", Chunk("pHYs", Word(2835) + Word(5669) + '\x01')},
        {"pHYs unitless", Chunk("pHYs", Word(72) + Word(72) + '\0')},
        {"oFFs in pixels", Chunk("oFFs", Word(5) + Word(0xFFFFFFFDu) + '\0')},
        {"oFFs in micrometres", Chunk("oFFs", Word(5) + Word(7) + '\x01')},
        {"tIME", Chunk("tIME", std::string("\x07\xe5\x03\x04\x05\x06\x07", 7))},
        {"iCCP", Chunk("iCCP", std::string("prof\0\0", 6) + Compressed(IccProfile()))},
        {"eXIf over gAMA", Chunk("gAMA", Word(55556)) + Chunk("eXIf", exif)},
        {"eXIf after a text of the same value", Text("Description", "from the text") + Chunk("eXIf", exif)},
        {"raw Exif text", Chunk("zTXt", std::string("Raw profile type exif\0\0", 23) +
                                            Compressed("\nexif\n" + std::to_string(exif.size() + 6) + "\n" + hex + "\n"))},
        // XMP packets in iTXt, plain and compressed, among texts of the same names.
        {"an editor's XMP packet", Chunk("iTXt", std::string(QUIVARA_PNG_XMP_KEYWORD "\0\0\0\0\0", 22) + XmpCorpus::Editor())},
        {"a phone's XMP packet, compressed, after texts",
         Text("Software", "s") + Text("Description", "d") +
             Chunk("iTXt", std::string(QUIVARA_PNG_XMP_KEYWORD "\0\1\0\0\0", 22) + Compressed(XmpCorpus::Phone()))},
        {"an image editor's XMP packet, then texts",
         Chunk("iTXt", std::string(QUIVARA_PNG_XMP_KEYWORD "\0\0\0\0\0", 22) + XmpCorpus::Gimp()) + Text("Title", "t") +
             Text("xmp:rating", "2") + Text("Author", "a")},
        {"an XMP packet with a NUL in it",
         Chunk("iTXt", std::string(QUIVARA_PNG_XMP_KEYWORD "\0\0\0\0\0", 22) + XmpCorpus::Gimp() + std::string(1, '\0') +
                           XmpCorpus::Phone())},
        {"bKGD and cHRM, which give nothing", Chunk("bKGD", std::string("\0\1\0\2\0\3", 6)) +
                                                  Chunk("cHRM", std::string(32, '\x01'))},
    };
    Scratch dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = dir / "chunks.png";
        // The chunks land between header and pixels, where PNG wants those that say how to read
        // the colours.
        WriteFile(path, WithChunks(rgb, c.Chunks));
        ExpectSameDecode(path);
    }
    // The Exif block itself is kept whole, from its TIFF header on.
    WriteFile(dir / "exif.png", WithChunks(rgb, Chunk("eXIf", exif)));
    const Decode d = DecodeWith(PngFormat(), dir / "exif.png");
    // An ASSERT, as the next line dereferences the pointer.
    ASSERT_TRUE(d.Image.Layout.Metadata);
    const auto block = d.Image.Layout.Metadata->Blob(ExifBlockName);
    ASSERT_TRUE(block);
    // Built from iterators, since the block has zero bytes at which a C string would stop.
    EXPECT_EQ(std::string(block->begin(), block->end()), exif);
}

// Packets whose decoding only the library's reader settles as it does.
TEST(PngFormat, HandsFilesWithXmpPacketsItCannotMatchToTheImageLibrary) {
    Scratch dir;
    const std::string rgb = MakePng({"rgb8", PNG_COLOR_TYPE_RGB, 8}, 5, 3);
    // An uncompressed iTXt chunk around the packet: the five bytes after the keyword are its NUL,
    // flag, method and two empty strings, the 22 being the keyword plus these.
    const auto xmp = [](const std::string& packet) {
        return Chunk("iTXt", std::string(QUIVARA_PNG_XMP_KEYWORD "\0\0\0\0\0", 22) + packet);
    };
    // In turn: an element that is never closed, a good packet next to an eXIf chunk, and a packet
    // holding an attribute with a prefix and a resolution element.
    for (const std::string& chunks :
         {xmp("<rdf:Description a=\"1\"><b></rdf:Description>"), xmp(XmpCorpus::Editor()) + Chunk("eXIf", ExifBlock()),
          xmp("<rdf:Description u:a=\"1\"><xresolution>3</xresolution></rdf:Description>")}) {
        WriteFile(dir / "xmp.png", WithChunks(rgb, chunks));
        // Null is how the back-end passes a file on; a throw would refuse it.
        EXPECT_EQ(PngFormat().Open(dir / "xmp.png", ReadLimits{1u << 30}), nullptr);
    }
    // The packet itself is kept whole.
    WriteFile(dir / "kept.png", WithChunks(rgb, xmp(XmpCorpus::Phone())));
    const Decode d = DecodeWith(PngFormat(), dir / "kept.png");
    ASSERT_TRUE(d.Image.Layout.Metadata);
    const auto packet = d.Image.Layout.Metadata->Blob(XmpPacketName);
    ASSERT_TRUE(packet);
    EXPECT_EQ(std::string(packet->begin(), packet->end()), XmpCorpus::Phone());
}

// What the writer makes of a render: the library's file, byte for byte.
TEST(PngFormat, WritesTheFilesTheImageLibraryWrites) {
    Scratch dir;
    // The four inputs differ in channels and depth, so the writers are tried with one to four
    // channels and with 8 and 16 bits.
    const std::string rgb = MakePng({"rgb8", PNG_COLOR_TYPE_RGB, 8}, 17, 9);
    const std::string rgba16 = MakePng({"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16}, 17, 9);
    const std::string grey = MakePng({"grey8", PNG_COLOR_TYPE_GRAY, 8}, 17, 9);
    const std::string greyAlpha = MakePng({"grey alpha 16", PNG_COLOR_TYPE_GRAY_ALPHA, 16}, 17, 9);
    struct Case {
        const char* Name;
        std::string Input;
        std::string Note;
    };
    // The last column is the note passed to both writers; an empty one covers writing without a
    // note.
    const Case cases[] = {
        {"rgb with texts, time, gamma, offsets and resolution",
         WithChunks(rgb, Chunk("gAMA", Word(45455)) + Chunk("oFFs", Word(5) + Word(3) + '\0') +
                             Chunk("pHYs", Word(2835) + Word(5669) + '\x01') +
                             Chunk("tIME", std::string("\x07\xe5\x03\x04\x05\x06\x07", 7)) + Text("Author", "a") +
                             Text("Description", "d") + Text("Title", "t") + Text("Other", "o")),
         "quivara-render 1 00"},
        {"rgba16, sRGB", WithChunks(rgba16, Chunk("sRGB", std::string(1, '\0'))), ""},
        {"grey, linear", WithChunks(grey, Chunk("gAMA", Word(100000))), "quivara-render 1 01"},
        {"grey alpha, profile", WithChunks(greyAlpha, Chunk("iCCP", std::string("p\0\0", 3) + Compressed(IccProfile()))),
         ""},
        {"gamma 1.8, unitless resolution",
         WithChunks(rgb, Chunk("gAMA", Word(55556)) + Chunk("pHYs", Word(300) + Word(300) + '\0')), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFile(dir / "in.png", c.Input);
        // Decoded once, so both writers get the same pixels and layout and a difference in the
        // files comes from the writing alone.
        const Decode in = DecodeWith(PngFormat(), dir / "in.png");
        StopToken stop;
        PngFormat().Write(dir / "mine.png", in.Image.Pixels, in.Image.Layout, stop, c.Note);
        LinkedImageLibrary().Write(dir / "theirs.png", in.Image.Pixels, in.Image.Layout, stop, c.Note);
        // Equal bytes take the same chunk order, row filters and deflate output, not just the same
        // pixels. EXPECT_TRUE on the comparison keeps a failure from printing two binary files.
        EXPECT_TRUE(ReadFile(dir / "mine.png") == ReadFile(dir / "theirs.png"));
    }
}

// An OpenEXR or a DPX keeps a pixel aspect ratio and no resolution: the library's writer
// makes the resolution from it.
TEST(PngFormat, WritesTheResolutionAPixelAspectRatioGivesAsTheImageLibraryDoes) {
    Scratch dir;
    WriteFile(dir / "in.png", MakePng({"rgb8", PNG_COLOR_TYPE_RGB, 8}, 9, 5));
    const Decode in = DecodeWith(PngFormat(), dir / "in.png");
    struct Case {
        const char* Name;
        // An XResolution of 0 means that the value is not set at all, as a null Unit does below.
        float Aspect, XResolution;
        const char* Unit;
    };
    const Case cases[] = {
        {"square pixels alone", 1.0f, 0.0f, nullptr},
        {"tall pixels alone", 2.0f, 0.0f, nullptr},
        {"wide pixels at 72 an inch", 0.5f, 72.0f, "in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh copy for each case, so that nothing set for one reaches the next.
        PixelLayout layout = in.Image.Layout;
        layout.Format = "openexr";
        // Replaces what the PNG gave, so the writers see no values but the ones set here.
        auto metadata = std::make_shared<FileMetadata>();
        metadata->SetFloat("PixelAspectRatio", c.Aspect);
        if (c.XResolution > 0) metadata->SetFloat("XResolution", c.XResolution);
        if (c.Unit != nullptr) metadata->SetString("ResolutionUnit", c.Unit);
        layout.Metadata = metadata;
        StopToken stop;
        PngFormat().Write(dir / "mine.png", in.Image.Pixels, layout, stop, "");
        LinkedImageLibrary().Write(dir / "theirs.png", in.Image.Pixels, layout, stop, "");
        EXPECT_TRUE(ReadFile(dir / "mine.png") == ReadFile(dir / "theirs.png"));
    }
}

TEST(PngFormat, RefusesDamagedFilesWithOneLine) {
    Scratch dir;
    // Larger than the images above, to leave room for cuts and damage inside the pixel data.
    const std::string rgb = MakePng({"rgb8", PNG_COLOR_TYPE_RGB, 8}, 64, 48);
    const std::string interlaced = MakePng({"rgb16", PNG_COLOR_TYPE_RGB, 16, true}, 64, 48);
    struct Case {
        const char* Name;
        std::string Bytes;
        // A part of the expected message; the path before it is checked separately.
        const char* Message;
    };
    std::string badCrc = rgb;
    // Byte 29 is the first of the header's checksum: 8 of signature, 4 of length, 4 of type and 13
    // of data come before it. One flipped bit leaves the header's own values as they were.
    badCrc[29] = char(badCrc[29] ^ 1);
    std::string badData = rgb;
    // Starts past the chunk's four type letters and its first six data bytes, which leaves the
    // two-byte zlib header whole, and stops before the closing IEND chunk. The checksum isn't made
    // again, so it no longer fits the data either.
    for (std::size_t i = rgb.find("IDAT") + 10; i < rgb.size() - 30; i += 7) badData[i] = char(badData[i] ^ 0x5a);
    // The first cut at 20 leaves 4 of the header's 13 data bytes. The one at 40 ends 7 bytes into
    // the next chunk, within its type. The last case claims 0x70000000 = 1879048192 bytes, above
    // the limit of 2^30 = 1073741824 given to Open, while only the seven letters of its keyword
    // follow.
    const Case cases[] = {
        {"cut in the header", rgb.substr(0, 20), "its PNG chunk IHDR announces 13 bytes"},
        {"cut in the chunks before the pixels", rgb.substr(0, 40), "not a readable image: "},
        {"cut in the pixels", rgb.substr(0, rgb.size() / 2), "the file ends before its pixels do"},
        {"interlaced, cut in the pixels", interlaced.substr(0, interlaced.size() * 2 / 3),
         "the file ends before its pixels do"},
        {"a header's checksum wrong", badCrc, "not a readable image: "},
        {"damaged pixels", badData, ": could not be read: "},
        {"a text chunk announcing 1.8 GB", rgb.substr(0, 33) + std::string("\x70\x00\x00\x00tEXtComment", 15) +
                                               rgb.substr(33),
         "its PNG chunk tEXt announces 1879048192 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = dir / "damaged.png";
        WriteFile(path, c.Bytes);
        // Open and Read both stand inside the try, as some damage may show at opening and some not
        // until the pixels are decoded.
        try {
            auto file = PngFormat().Open(path, ReadLimits{std::uint64_t{1} << 30});
            // Null would mean that the file was passed on, which is not a refusal.
            ASSERT_TRUE(file);
            file->Read();
            // Reached only when neither call threw.
            ADD_FAILURE() << "read";
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            // Position 0: the message has to begin with the path, so that a user knows which file
            // is meant.
            EXPECT_EQ(what.find(path + ": "), 0u) << what;
            EXPECT_NE(what.find(c.Message), std::string::npos) << what;
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
        }
    }
}

}  // namespace
}  // namespace Quivara::Cli::Files

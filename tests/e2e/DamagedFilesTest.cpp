// Files that are damaged, or made to hurt: each is refused with one line naming it, exit
// status 1, nothing written and nothing lost, and at no more cost than the file itself.
#ifdef QUIVARA_WITH_IMAGE_IO
#include "Tool.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

namespace Quivara::Testing {
namespace {

namespace OIIO = OIIO_NAMESPACE;
namespace fs = std::filesystem;

// A picture of `w` x `h` written by OpenImageIO, at `bits` per sample where the format
// keeps fewer than its type's (10- and 12-bit DPX).
void WriteImage(const std::string& path, int w, int h, int nchannels, OIIO::TypeDesc type, int bits = 0,
                int tile = 0) {
    OIIO::ImageSpec spec(w, h, nchannels, type);
    if (bits > 0) spec.attribute("oiio:BitsPerSample", bits);
    if (tile > 0) spec.tile_width = spec.tile_height = tile;
    std::vector<float> values(std::size_t(w) * h * nchannels);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = float(i % 251) / 250.0f;
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out && out->open(path, spec) && out->write_image(OIIO::TypeDesc::FLOAT, values.data()) && out->close())
        << path << ": " << OIIO::geterror();
}

std::uint32_t Crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

void PutWord(std::string& bytes, std::size_t at, std::uint32_t v, bool bigEndian) {
    for (int k = 0; k < 4; ++k) bytes[at + std::size_t(k)] = char(v >> (bigEndian ? 24 - 8 * k : 8 * k));
}

// A DPX header field, in the byte order the file's magic number says.
void PutDpxWord(std::string& bytes, std::size_t at, std::uint32_t v) { PutWord(bytes, at, v, bytes.rfind("SDPX", 0) == 0); }

// The PNG with its header's size replaced, and the header's checksum made right again, so
// that only the size lies.
std::string PngDeclaring(std::string png, std::uint32_t w, std::uint32_t h) {
    PutWord(png, 16, w, true);
    PutWord(png, 20, h, true);
    PutWord(png, 29, Crc32(png.substr(12, 17)), true);
    return png;
}

struct Damaged {
    const char* Name;
    std::string Input;
    std::vector<std::string> Options;
    const char* Message;
};

TEST(DamagedFiles, AreRefusedWithOneLineBeforeTheyCostMemory) {
    ScratchDir dir;
    WriteText(dir / "keep.png", "an earlier render");
    WriteImage(dir / "whole10.dpx", 64, 48, 3, OIIO::TypeDesc::UINT16, 10);
    WriteImage(dir / "whole12.dpx", 64, 48, 3, OIIO::TypeDesc::UINT16, 12);
    WriteImage(dir / "whole8.dpx", 64, 48, 3, OIIO::TypeDesc::UINT8);
    WriteImage(dir / "whole.tga", 64, 48, 4, OIIO::TypeDesc::UINT8);
    WriteImage(dir / "dot.png", 1, 1, 1, OIIO::TypeDesc::UINT8);
    WriteImage(dir / "small.png", 64, 48, 4, OIIO::TypeDesc::UINT8);
    // Whole and sound, but its host image (48 KiB) is more than a 16 KiB limit allows: the
    // tool's own PPM reader keeps the limit as the library's readers do.
    WriteText(dir / "small.ppm", "P6\n128 96\n255\n" + std::string(128 * 96 * 3, '\x40'));
    WriteImage(dir / "maya.iff", 16, 12, 4, OIIO::TypeDesc::UINT8);
    // 52 bytes the fuzzer found: a Maya IFF header that makes the library's reader abort
    // the process as it opens the file, here named as a PNG.
    WriteText(dir / "chunks.png", std::string("\x46\x4f\x52\x34\x00\x00\x00\xd4\x43\x49\x4d\x47\x54\x42\x48\x44"
                                              "\x00\x00\x00\x20\x00\xff\xff\xff\xff\xff\x80\xaa\xd5\xff\x00\x55"
                                              "\x80\xaa\xd5\xff\x00\x6e\x64\x6f\x00\x00\x00\x01\x00\xac\x80\x80"
                                              "\xaa\xd5\xff\x00", 52));
    WriteImage(dir / "wavefront.rla", 16, 12, 4, OIIO::TypeDesc::UINT8);
    WriteImage(dir / "icon.ico", 16, 16, 4, OIIO::TypeDesc::UINT8);
    fs::copy_file(dir / "icon.ico", dir / "icon.png");
    {
        // A run-length SGI header alone, declaring 30000 rows of 30000 channels: the
        // library would read 7.2 GB of row tables from its 512 bytes.
        std::string sgi(512, '\0');
        const unsigned char fields[] = {0x01, 0xDA, 1, 1, 0, 3, 0, 16, 0x75, 0x30, 0x75, 0x30};
        std::copy(std::begin(fields), std::end(fields), sgi.begin());
        WriteText(dir / "tables.sgi", sgi);
        // Two rows whose tables fit, the second said to lie a gigabyte past the end.
        const unsigned char two[] = {0x01, 0xDA, 1, 1, 0, 3, 0, 4, 0, 2, 0, 1};
        std::copy(std::begin(two), std::end(two), sgi.begin());
        const unsigned char rows[] = {0, 0, 2, 16, 0x40, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 4};
        sgi += std::string(std::begin(rows), std::end(rows)) + std::string(8, '\x01');
        WriteText(dir / "rows.sgi", sgi);
        sgi[2] = '\xff';  // a storage that is neither verbatim nor run-length
        WriteText(dir / "storage.sgi", sgi);
    }
    WriteImage(dir / "small.exr", 16, 12, 3, OIIO::TypeDesc::HALF);
    WriteImage(dir / "tiled.exr", 16, 12, 3, OIIO::TypeDesc::HALF, 0, 16);
    const std::string dpx10 = ReadText(dir / "whole10.dpx"), dpx12 = ReadText(dir / "whole12.dpx");
    // Cut inside the pixels, past every header: the 10- and 12-bit DPX reader said nothing.
    WriteText(dir / "cut10.dpx", dpx10.substr(0, dpx10.size() * 9 / 10));
    WriteText(dir / "cut12.dpx", dpx12.substr(0, dpx12.size() * 85 / 100));
    {
        std::string user = ReadText(dir / "whole8.dpx").substr(0, 8192);
        PutDpxWord(user, 32, 0xFFFFFFF0u);  // the user data's length
        WriteText(dir / "userdata.dpx", user);
        WriteText(dir / "headeronly.dpx", ReadText(dir / "whole8.dpx").substr(0, 6000));  // pixels at 8192
        std::string wide = ReadText(dir / "whole8.dpx");
        PutDpxWord(wide, 772, 20000);  // pixels per line
        PutDpxWord(wide, 776, 3000);  // lines
        WriteText(dir / "wide.dpx", wide);
        std::string tga = ReadText(dir / "whole.tga");
        tga[12] = char(20000 & 0xFF), tga[13] = char(20000 >> 8), tga[14] = char(3000 & 0xFF), tga[15] = char(3000 >> 8);
        WriteText(dir / "wide.tga", tga);
        WriteText(dir / "huge.png", PngDeclaring(ReadText(dir / "dot.png"), 32767, 16000));
        // A text chunk announcing 2 GB after the header: the decoder allocated it at open.
        const std::string dot = ReadText(dir / "dot.png");
        WriteText(dir / "text.png", dot.substr(0, 33) + std::string("\x70\x00\x00\x00tEXtComment", 15) + dot.substr(33));
        // An OpenEXR whose first attribute announces 1.8 GB.
        std::string exr = ReadText(dir / "small.exr");
        const std::size_t size = exr.find('\0', exr.find('\0', 8) + 1) + 1;  // past the name and the type
        PutWord(exr, size, 0x70000000u, false);
        WriteText(dir / "attribute.exr", exr);
        // One whose compression says it takes 17 bytes: the library reads one and the
        // rest of the header from inside it.
        exr = ReadText(dir / "small.exr");
        const std::size_t compression = exr.find(std::string("compression\0compression\0", 24)) + 24;
        PutWord(exr, compression, 17, false);
        WriteText(dir / "sized.exr", exr);
        // One whose channel list runs on past its size: a channel's name loses its end.
        exr = ReadText(dir / "small.exr");
        const std::size_t channel = exr.find(std::string("B\0", 2), exr.find("chlist"));
        exr[channel + 1] = 'x';
        WriteText(dir / "channels.exr", exr);
        // An OpenEXR whose one chunk announces 1.8 GB, after its offset table.
        std::string chunk = ReadText(dir / "small.exr");
        // screenWindowWidth is the last attribute: past its name, type, size and value,
        // and the header's closing null, the offset table.
        const std::size_t table = chunk.find('\0', chunk.find("screenWindowWidth") + 18) + 1 + 4 + 4 + 1;
        const std::uint32_t offset = std::uint8_t(chunk[table]) | std::uint8_t(chunk[table + 1]) << 8 |
                                     std::uint8_t(chunk[table + 2]) << 16 | std::uint32_t(std::uint8_t(chunk[table + 3])) << 24;
        PutWord(chunk, offset + 4, 0x70000000u, false);
        WriteText(dir / "chunk.exr", chunk);
        // Tiles of 50192x4096 pixels on a picture of 16x12.
        std::string tiles = ReadText(dir / "tiled.exr");
        const std::size_t desc = tiles.find(std::string("tiles\0tiledesc\0", 15)) + 15 + 4;
        PutWord(tiles, desc, 50192, false);
        PutWord(tiles, desc + 4, 4096, false);
        WriteText(dir / "tiles.exr", tiles);
        // A FITS header giving 2147483647 axes: the library's reader made room for them all.
        std::string fits = "SIMPLE  =                    T";
        fits.resize(80, ' ');
        std::string axes = "NAXIS   =           2147483647";
        axes.resize(80, ' ');
        std::string endCard = "END";
        endCard.resize(80, ' ');
        fits += axes + endCard;
        fits.resize(2880, ' ');
        WriteText(dir / "axes.fits", fits);
    }
    // Its screen descriptor makes the library's GIF reader throw std::length_error.
    WriteText(dir / "screen.gif", "GIF89" + std::string(111, '\xD4') + std::string("a\x07\x00\x05", 4));
    ASSERT_EQ(mkfifo((dir.Path() / "pipe.png").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir.Path() / "zero.png");

    const Damaged cases[] = {
        {"10-bit DPX cut short", "cut10.dpx", {}, "cut10.dpx: the file ends before its pixels do"},
        {"12-bit DPX cut short", "cut12.dpx", {}, "cut12.dpx: the file ends before its pixels do"},
        {"DPX announcing 4 GB of user data in 8 KB", "userdata.dpx", {},
         "userdata.dpx: its DPX header announces 4294967280 bytes of user data in a file of 8192 bytes"},
        {"DPX cut before its pixels start", "headeronly.dpx", {},
         "headeronly.dpx: its header declares 64x48 pixels of 3 channels (9.0 KiB of samples), more than its 6000 "
         "bytes can hold"},
        {"DPX header of 20000x3000", "wide.dpx", {}, "wide.dpx: its header declares 20000x3000 pixels of 3 channels"},
        {"TGA header of 20000x3000", "wide.tga", {}, "wide.tga: its header declares 20000x3000 pixels of 4 channels"},
        {"PNG of a few bytes declaring 32767x16000", "huge.png", {},
         "huge.png: its header declares 32767x16000 pixels of 1 channel (500 MiB of samples)"},
        {"PNG chunk announcing 1.8 GB", "text.png", {}, "text.png: its PNG chunk tEXt announces 1879048192 bytes"},
        {"OpenEXR attribute announcing 1.8 GB", "attribute.exr", {}, "attribute.exr: its OpenEXR attribute "},
        {"OpenEXR chunk announcing 1.8 GB", "chunk.exr", {}, "chunk.exr: its OpenEXR chunk announces 1879048192 bytes"},
        {"OpenEXR tiles far larger than the picture", "tiles.exr", {},
         "tiles.exr: its OpenEXR tiles of 50192x4096 pixels are far larger than its 16x12 picture"},
        // Its reader in the library loops for ever on damaged run-length data.
        {"an RLA, whole or not", "wavefront.rla", {}, "wavefront.rla: RLA files are not read"},
        {"a FITS, whole or not", "axes.fits", {}, "axes.fits: FITS files are not read"},
        // Its reader in the library writes past its buffer on damaged icons.
        {"an ICO, whole or not", "icon.ico", {}, "icon.ico: ICO files are not read"},
        {"an ICO under another name", "icon.png", {}, "icon.png: ICO files are not read"},
        {"a character device", "zero.png", {}, "zero.png: is a character device; inputs are image files"},
        {"a named pipe", "pipe.png", {}, "pipe.png: is a named pipe; inputs are image files"},
        {"a GIF the library throws on", "screen.gif", {}, "screen.gif: not a readable image: "},
        // Its reader in the library writes past its buffer on damaged run-length data.
        {"a Maya IFF, whole or not", "maya.iff", {}, "maya.iff: Maya IFF files are not read"},
        // Its header reader aborts the process while the library tries every reader on it.
        {"a damaged Maya IFF under another name", "chunks.png", {}, "chunks.png: Maya IFF files are not read"},
        {"an SGI whose row tables are not in it", "tables.sgi", {},
         "tables.sgi: its SGI header declares 30000 rows of 30000 channels, whose run-length tables take 7200000512 "
         "bytes, more than its 512 bytes"},
        {"an SGI whose row lies past its end", "rows.sgi", {}, "rows.sgi: could not be read: "},
        {"an OpenEXR attribute of the wrong size", "sized.exr", {},
         "sized.exr: its OpenEXR attribute compression says it takes 17 bytes, where a compression takes 1"},
        {"an OpenEXR channel list past its size", "channels.exr", {},
         "channels.exr: its OpenEXR channel list channels does not end where its size"},
        {"an SGI of an unknown storage", "storage.sgi", {},
         "storage.sgi: its SGI header gives storage 255 at 1 byte a sample, which no SGI file has"},
        {"past the memory limit", "small.png", {"--memory-limit", "16K"},
         "small.png: reading its 64x48 pixels takes "},
        {"a PPM past the memory limit", "small.ppm", {"--memory-limit", "16K"},
         "small.ppm: reading its 128x96 pixels takes 48 KiB of memory, over the limit of 16 KiB"},
    };
    const auto before = dir.Names();
    for (const Damaged& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> args{"render", c.Input, "keep.png"};
        args.insert(args.end(), c.Options.begin(), c.Options.end());
        const ToolRun run = RunTool(args, dir.Path());
        EXPECT_EQ(run.Status, 1) << run.Err;
        EXPECT_EQ(run.Err.find("quivara render: "), 0u) << run.Err;
        EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
        EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << "one line: " << run.Err;
        EXPECT_LT(run.PeakKiB, 512 * 1024) << "the file made the tool take " << run.PeakKiB << " KiB";
        EXPECT_TRUE(ReadText(dir / "keep.png") == "an earlier render") << "the earlier file changed";
        EXPECT_EQ(dir.Names(), before) << "nothing new, nothing lost";
    }
    // The same files whole are read, each at its own depth.
    for (const char* whole : {"whole10.dpx", "whole12.dpx", "whole8.dpx", "whole.tga"}) {
        SCOPED_TRACE(whole);
        const ToolRun run = RunTool({"render", whole, "out.png", "--quality", "low"}, dir.Path());
        EXPECT_EQ(run.Status, 0) << run.Err;
    }
}

TEST(DamagedFiles, TheMemoryLimitComesFromTheEnvironmentUnlessTheOptionGivesOne) {
    ScratchDir dir;
    WriteImage(dir / "small.png", 64, 48, 4, OIIO::TypeDesc::UINT8);
    setenv("QUIVARA_MEMORY_LIMIT", "16K", 1);
    const ToolRun limited = RunTool({"render", "small.png", "out.png"}, dir.Path());
    const ToolRun raised = RunTool({"render", "small.png", "out.png", "--memory-limit", "1M"}, dir.Path());
    setenv("QUIVARA_MEMORY_LIMIT", "lots", 1);
    const ToolRun bad = RunTool({"render", "small.png", "out.png"}, dir.Path());
    unsetenv("QUIVARA_MEMORY_LIMIT");
    EXPECT_EQ(limited.Status, 1);
    EXPECT_NE(limited.Err.find("of memory, over the limit of 16 KiB; raise it with --memory-limit or "
                               "QUIVARA_MEMORY_LIMIT"),
              std::string::npos)
        << limited.Err;
    EXPECT_EQ(raised.Status, 0) << raised.Err;
    EXPECT_EQ(bad.Status, 2);
    EXPECT_NE(bad.Err.find("QUIVARA_MEMORY_LIMIT \"lots\": expected a size"), std::string::npos) << bad.Err;
}

// A library that crashes ends the tool with one line naming the file, and leaves no
// temporary file; the crash is staged by a preloaded library, where a damaged file would
// crash a codec. Reading, the crash ends only the worker that read the file (a TGA: a
// format the image library reads); writing, the tool itself.
TEST(DamagedFiles, ACrashInsideTheImageLibraryEndsWithOneLineAndLeavesNoTemporaryFile) {
    ScratchDir dir;
    WriteImage(dir / "plate.crash-on-read.tga", 16, 12, 3, OIIO::TypeDesc::UINT8);
    WriteImage(dir / "plate.png", 16, 12, 3, OIIO::TypeDesc::UINT8);
    WriteText(dir / "out.crash-on-commit.png", "an earlier render");
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        const char* Line;
    };
    const Case cases[] = {
        {"reading", {"render", "plate.crash-on-read.tga", "out.png"},
         "quivara render: plate.crash-on-read.tga: could not be read: the image library"},
        // The file is written whole under its temporary name when the crash comes.
        {"writing", {"render", "plate.png", "out.crash-on-commit.png"},
         "quivara render: out.crash-on-commit.png: writing it crashed the image library"},
        {"a sheet", {"sheet", "plate.png", "sheet.crash-on-commit.png"},
         "quivara sheet: sheet.crash-on-commit.png: writing it crashed the image library"},
    };
    const auto before = dir.Names();
    setenv("LD_PRELOAD", QUIVARA_CRASHING_LIBRARY, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const ToolRun run = RunTool(c.Args, dir.Path());
        EXPECT_NE(run.Status, 0);
        EXPECT_EQ(run.Err.find(c.Line), 0u) << run.Err;
#ifndef __SANITIZE_ADDRESS__  // there the sanitizer's report follows, and its exit status
        EXPECT_EQ(run.Status, 1);
        EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << "one line: " << run.Err;
#endif
        EXPECT_EQ(dir.Names(), before) << "no temporary file left";
    }
    unsetenv("LD_PRELOAD");
    EXPECT_EQ(ReadText(dir / "out.crash-on-commit.png"), "an earlier render");
}

}  // namespace
}  // namespace Quivara::Testing
#endif  // QUIVARA_WITH_IMAGE_IO

// quivara render and quivara sheet on image files that the tests write, read back with
// OpenImageIO: what a user gets from a shell.
#ifdef QUIVARA_WITH_IMAGE_IO
#include "Tool.h"
#include "standin/Image.h"
#include "standin/TestCard.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <regex>
#include <csignal>
#include <sstream>
#include <thread>
#include <tuple>

namespace Quivara::Testing {
namespace {

namespace OIIO = OIIO_NAMESPACE;
namespace fs = std::filesystem;
using Standin::Depth;

// An image file read back in two forms. Values lets tests compare files of different types within
// a tolerance, while Raw shows whether a file of the same type is bit-identical. Both hold the
// channels of a pixel side by side, row after row from the top.
struct Picture {
    OIIO::ImageSpec Spec;
    std::vector<float> Values;  // every channel, as floats
    std::vector<std::uint8_t> Raw;  // every channel, in the file's own type
    // The arguments count from the first stored pixel, whatever offset the data window has, and
    // must lie within Spec. In a picture 10 wide with 4 channels, At(3, 2, 1) reads index (2 * 10
    // + 3) * 4 + 1 = 93.
    float At(int x, int y, int c) const { return Values[(std::size_t(y) * Spec.width + x) * Spec.nchannels + c]; }
};

// Reads the same pixels twice, once converted to float and once in the stored type. Failures
// throw, since a function that returns a value cannot use ASSERT; the exception then fails the
// test that called it.
Picture Read(const std::string& path, int subimage = 0) {
    OIIO::ImageSpec config;
    // By default OpenImageIO multiplies colour by alpha when it reads a file with straight alpha.
    // The samples would then no longer be those in the file.
    config.attribute("oiio:UnassociatedAlpha", 1);  // as stored: straight stays straight
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in) throw std::runtime_error("cannot open " + path + ": " + OIIO::geterror());
    // The seek comes before spec(), which describes the subimage that is current at that moment.
    if (!in->seek_subimage(subimage, 0)) throw std::runtime_error("no subimage in " + path);
    Picture p;
    p.Spec = in->spec();
    p.Values.resize(p.Spec.image_pixels() * std::size_t(p.Spec.nchannels));
    // The size in the file's own type: a 16-bit RGBA pixel takes 8 bytes here and four floats in
    // Values.
    p.Raw.resize(p.Spec.image_bytes(true));
    if (!in->read_image(subimage, 0, 0, p.Spec.nchannels, OIIO::TypeDesc::FLOAT, p.Values.data()) ||
        !in->read_image(subimage, 0, 0, p.Spec.nchannels, p.Spec.format, p.Raw.data())) {
        throw std::runtime_error("cannot read " + path + ": " + in->geterror());
    }
    return p;
}

// A picture whose every sample differs from its neighbours', with alpha from 0 to 1 when
// there is an alpha channel (the last one).
std::vector<float> Pattern(int w, int h, int nchannels, bool alpha) {
    // The order is that of Picture::Values, channels within pixels within rows, so the result can
    // be handed to Write as it is.
    std::vector<float> v;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < nchannels; ++c) {
                // The flag alone decides, not the number of channels: with alpha set, the last
                // channel of a grey or RGB picture takes the alpha formula too.
                const bool isAlpha = alpha && c == nchannels - 1;
                // Colour values are whole 8-bit codes, so storing them in 8 or 16 bits loses
                // nothing: pixel (1, 0) has red 37/255 and green 90/255. Alpha runs through eleven
                // steps from 0 to 1: (0, 0) gives 0 and (1, 1) gives 10/10.
                const double raw = isAlpha ? (x * 7 + y * 3) % 11 / 10.0 : ((x * 37 + y * 101 + c * 53) % 256) / 255.0;
                v.push_back(float(raw));
            }
        }
    }
    return v;
}

// Writes interleaved float values in the given type, with straight alpha unless told otherwise. It
// returns void because ASSERT needs that. A failed ASSERT leaves only this function, so the
// calling test is marked as failed but runs on.
void Write(const std::string& path, int w, int h, int nchannels, OIIO::TypeDesc type, const std::vector<float>& values,
           bool alpha = true, bool associated = false) {
    OIIO::ImageSpec spec(w, h, nchannels, type);
    // Only pictures of 2 or 4 channels get an alpha channel, so callers with 1 or 3 may leave the
    // flag at its default.
    if (alpha && (nchannels == 2 || nchannels == 4)) {
        spec.alpha_channel = nchannels - 1;
        spec.channelnames[std::size_t(nchannels - 1)] = "A";
    }
    if (nchannels <= 2) spec.channelnames[0] = "Y";
    // Without this mark OpenImageIO takes the values as premultiplied, and would divide the colour
    // by alpha on the way into a format that stores it straight, such as PNG.
    if (!associated) spec.attribute("oiio:UnassociatedAlpha", 1);
    // A text that the identity test looks for in the output, to see that metadata is carried
    // across.
    spec.attribute("ImageDescription", "quivara test input");
    auto out = OIIO::ImageOutput::create(path);
    // The conditions are tried from left to right, so a format that could not be created is never
    // opened. close() belongs to the test because some writers finish the file only there.
    ASSERT_TRUE(out && out->open(path, spec) && out->write_image(OIIO::TypeDesc::FLOAT, values.data()) && out->close())
        << path << ": " << OIIO::geterror();
}

// The test card as the tool makes it, written as a file.
void WriteCard(const std::string& path, int w, int h) {
    // The card is made at 16 bits and stored at 16 bits, so the file holds the same codes as the
    // image in memory.
    const auto card = Standin::MakeTestCard(w, h, Depth::Bits16);
    std::vector<float> v;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Pixel16& p = card.Row<Pixel16>(y)[x];
            // The channels are listed by name, so the file gets R, G, B, A whatever order the
            // pixel struct keeps them in. Code 65535 becomes 1.0.
            for (auto c : {p.Red, p.Green, p.Blue, p.Alpha}) v.push_back(c / 65535.0f);
        }
    }
    Write(path, w, h, 4, OIIO::TypeDesc::UINT16, v);
}

// Turns a picture read from a file back into the host's pixels, for hashing. The picture must have
// four channels in the order R, G, B, A.
Standin::HostImage ToHost(const Picture& p, Depth depth) {
    Standin::HostImage image(p.Spec.width, p.Spec.height, depth);
    const double max = depth == Depth::Bits8 ? 255 : 65535;
    for (int y = 0; y < p.Spec.height; ++y) {
        for (int x = 0; x < p.Spec.width; ++x) {
            // Rounds to the nearest code. Code 100 of 255 comes back from float as very nearly
            // 100, and cutting off the fraction could make it 99.
            const auto q = [&](int c) { return std::lround(p.At(x, y, c) * max); };
            if (depth == Depth::Bits8) {
                image.Row<Pixel8>(y)[x] = Pixel8{std::uint8_t(q(0)), std::uint8_t(q(1)), std::uint8_t(q(2)), std::uint8_t(q(3))};
            } else {
                image.Row<Pixel16>(y)[x] = Pixel16{std::uint16_t(q(0)), std::uint16_t(q(1)), std::uint16_t(q(2)), std::uint16_t(q(3))};
            }
        }
    }
    return image;
}

// The average over all samples of all channels. Both pictures must have the same size and number
// of channels, since b is read at the indices of a.
double MeanAbsDifference(const Picture& a, const Picture& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.Values.size(); ++i) sum += std::abs(a.Values[i] - b.Values[i]);
    return sum / double(a.Values.size());
}

// ---- Identity, formats and conventions ---------------------------------------------------

TEST(RenderFiles, WaveHeightZeroGivesTheInputBackInItsOwnFormat) {
    // With a wave height of 0 the effect moves nothing, so any difference between input and output
    // comes from reading, converting or writing. The table runs this through one format and sample
    // type after another.
    struct Case {
        const char* Name;
        const char* File;
        int Channels;
        OIIO::TypeDesc Type;
        double Tolerance;  // 0: bit-identical
        bool Metadata;  // the format stores ImageDescription
    };
    // The tolerances follow from the formats. A floating-point file passes through a 16-bit
    // render, so it may move by a step of 1/65535. Half floats just below 1 lie about 0.0005
    // apart, which the extra 1e-3 covers.
    const Case cases[] = {
        {"8-bit RGBA PNG", "in.png", 4, OIIO::TypeDesc::UINT8, 0, true},
        {"16-bit RGBA PNG", "in.png", 4, OIIO::TypeDesc::UINT16, 0, true},
        {"8-bit grey PNG", "in.png", 1, OIIO::TypeDesc::UINT8, 0, true},
        {"16-bit grey and alpha PNG", "in.png", 2, OIIO::TypeDesc::UINT16, 0, true},
        {"16-bit RGB TIFF", "in.tif", 3, OIIO::TypeDesc::UINT16, 0, true},
        {"8-bit RGBA TIFF", "in.tif", 4, OIIO::TypeDesc::UINT8, 0, true},
        {"16-bit RGB DPX", "in.dpx", 3, OIIO::TypeDesc::UINT16, 0, false},
        {"half RGBA OpenEXR", "in.exr", 4, OIIO::TypeDesc::HALF, 1.0 / 65535 + 1e-3, true},
        {"float RGB TIFF", "in.tif", 3, OIIO::TypeDesc::FLOAT, 1.0 / 65535, true},
        {"8-bit RGB JPEG", "in.jpg", 3, OIIO::TypeDesc::UINT8, 0.03, true},  // lossy both ways
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new folder for each row: many rows share the name in.png, and the listing at the end
        // must show the files of one row alone.
        ScratchDir dir;
        const std::string ext = fs::path(c.File).extension().string();
        // Associated formats cannot hold colour under zero alpha: keep alpha above zero there.
        auto values = Pattern(23, 17, c.Channels, true);
        if (ext == ".exr") {  // premultiplied, as the format stores colour
            for (std::size_t i = 0; i < values.size(); i += 4) {
                // Maps alpha from 0..1 to 0.1..1, so 0 becomes 0.1 and 1 stays 1. It must come
                // before the colour is multiplied, which uses the new alpha.
                values[i + 3] = 0.1f + values[i + 3] * 0.9f;
                for (std::size_t c = 0; c < 3; ++c) values[i + c] *= values[i + 3];
            }
        }
        // The colour of the OpenEXR row was multiplied above, so the file is marked as
        // premultiplied to match.
        Write(dir / c.File, 23, 17, c.Channels, c.Type, values, true, ext == ".exr");
        const std::string out = "out" + ext;
        const ToolRun run = RunTool({"render", c.File, out, "--wave-height", "0"}, dir.Path());
        // An ASSERT, since without an output file the reads below would throw and hide the tool's
        // own message.
        ASSERT_EQ(run.Status, 0) << run.Err;
        const Picture in = Read(dir / c.File), got = Read(dir / out);
        EXPECT_EQ(got.Spec.nchannels, in.Spec.nchannels);
        EXPECT_EQ(got.Spec.format, in.Spec.format);
        EXPECT_EQ(got.Spec.alpha_channel, in.Spec.alpha_channel);
        EXPECT_EQ(got.Spec.channelnames, in.Spec.channelnames);
        if (c.Metadata) {
            EXPECT_EQ(got.Spec.get_string_attribute("ImageDescription"), "quivara test input");
        }
        if (c.Tolerance == 0) {
            EXPECT_TRUE(got.Raw == in.Raw) << "not bit-identical";
        } else {
            ASSERT_EQ(got.Values.size(), in.Values.size());
            // Holds the largest excess over the tolerance and stays 0 while there is none. With a
            // tolerance of 0.001, a difference of 0.0004 gives -0.0006 and changes nothing, while
            // 0.003 gives 0.002 and fails.
            double worst = 0;
            for (std::size_t i = 0; i < in.Values.size(); ++i) {
                // max() widens the tolerance in proportion for samples above 1 and leaves it alone
                // for those within 0..1.
                const double tolerance = ext == ".jpg" ? c.Tolerance : c.Tolerance * std::max(1.0f, in.Values[i]);
                worst = std::max(worst, std::abs(double(got.Values[i]) - in.Values[i]) - tolerance);
            }
            // JPEG may move a single sample of such a busy pattern a long way, so the average is
            // judged and not the worst sample.
            if (ext == ".jpg") {
                EXPECT_LT(MeanAbsDifference(got, in), c.Tolerance);
            } else {
                EXPECT_LE(worst, 0) << "a sample moved further than the tolerance";
            }
        }
        EXPECT_EQ(dir.Names(), (std::vector<std::string>{c.File, out})) << "no temporary file left";
    }
}

// PGM and PPM, which the tool reads and writes itself: every sample as it was, at the
// file's own depth, binary or plain. The image library reads a 16-bit PPM one code off
// and writes it as 8 bits.
std::string Pnm(const std::string& magic, int w, int h, int colours, int max) {
    // P2 and P3 write the samples as decimal text; P5 and P6 write them as bytes. The comment line
    // in the header makes the reader prove that it skips comments.
    const bool plain = magic == "P2" || magic == "P3";
    std::string text = magic + "\n# made by the test\n" + std::to_string(w) + " " + std::to_string(h) + "\n" +
                       std::to_string(max) + "\n";
    for (int i = 0; i < w * h * colours; ++i) {
        // Scatters the samples over the whole range from 0 to max. Sample 0 is 13; sample 1 is
        // 7932, which stays 7932 at 16 bits and becomes 7932 mod 256 = 252 at 8 bits.
        const int v = (i * 7919 + 13) % (max + 1);
        if (plain) {
            text += std::to_string(v) + (i % 12 == 11 ? "\n" : " ");
        } else if (max > 255) {
            // The format puts the high byte of a wide sample first: 7932 is 0x1EFC and is written
            // as 1E, then FC.
            text += char(v >> 8);
            text += char(v & 0xff);
        } else {
            text += char(v);
        }
    }
    return text;
}

// The header and the samples as numbers, whatever the spacing and comments.
std::vector<long> PnmNumbers(const std::string& file) {
    // The result starts with width, height and maximum, and the samples follow. Comparing two
    // results therefore compares size and depth as well as pixels.
    std::vector<long> numbers;
    // Starts behind the two characters of the magic number.
    std::size_t at = 2;
    // Goes on until it meets neither space nor comment. A comment is skipped up to its newline,
    // which the next round then takes as space, so several comments in a row are handled too.
    const auto skip = [&] {
        for (;;) {
            while (at < file.size() && std::isspace(static_cast<unsigned char>(file[at]))) ++at;
            if (at < file.size() && file[at] == '#') {
                while (at < file.size() && file[at] != '\n') ++at;
                continue;
            }
            return;
        }
    };
    // Reads one decimal number after any spacing. Where no digit follows it returns 0 and stays in
    // place, so callers must know that a number is there.
    const auto number = [&] {
        skip();
        long v = 0;
        while (at < file.size() && std::isdigit(static_cast<unsigned char>(file[at]))) v = v * 10 + (file[at++] - '0');
        return v;
    };
    for (int i = 0; i < 3; ++i) numbers.push_back(number());
    const bool plain = file[1] == '2' || file[1] == '3';
    // In a plain file the spacing is skipped before the test for the end. Otherwise the newline
    // after the last sample would be read as one more sample of 0.
    if (plain) {
        while (skip(), at < file.size()) numbers.push_back(number());
    } else {
        // Exactly one space character stands between the maximum and the binary samples. Calling
        // skip() would also eat samples whose bytes look like a space or a '#'.
        ++at;
        const bool wide = numbers[2] > 255;
        for (; at < file.size(); at += wide ? 2 : 1) {
            // By way of unsigned char, because plain char may be signed: byte 0xFC would then
            // count as -4 and not as 252.
            const auto byte = [&](std::size_t i) { return long(static_cast<unsigned char>(file[i])); };
            numbers.push_back(wide ? byte(at) << 8 | byte(at + 1) : byte(at));
        }
    }
    return numbers;
}

// Takes each kind of file through the tool twice: straight to the same kind, then to PNG and back.
// The wave height is 0, so the samples must stay equal to those that Pnm made.
TEST(RenderFiles, PgmAndPpmKeepEverySampleAtTheirOwnDepth) {
    struct Case {
        const char* Name;
        const char* Magic;
        const char* Ext;
        // Samples per pixel, 3 for PPM and 1 for PGM. It must fit Magic, since Pnm writes as many
        // samples as it is told.
        int Colours;
        int Max;
    };
    const Case cases[] = {
        {"8-bit PPM", "P6", ".ppm", 3, 255},          {"16-bit PPM", "P6", ".ppm", 3, 65535},
        {"8-bit PGM", "P5", ".pgm", 1, 255},          {"16-bit PGM", "P5", ".pgm", 1, 65535},
        {"plain 16-bit PPM", "P3", ".ppm", 3, 65535}, {"plain 8-bit PGM", "P2", ".pgm", 1, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchDir dir;
        const std::string in = std::string("in") + c.Ext, out = std::string("out") + c.Ext;
        const std::string bytes = Pnm(c.Magic, 29, 7, c.Colours, c.Max);
        WriteText(dir / in, bytes);
        ASSERT_EQ(RunTool({"render", in, out, "--wave-height", "0"}, dir.Path()).Status, 0);
        const std::string got = ReadText(dir / out);
        EXPECT_EQ(got.substr(0, 2), c.Magic) << "binary stays binary, plain stays plain";
        // Numbers are compared and not bytes, because the tool is free to drop the comment and to
        // space the text differently.
        EXPECT_EQ(PnmNumbers(got), PnmNumbers(bytes));
        // Into a format of the library's and back: the same samples both ways.
        ASSERT_EQ(RunTool({"render", in, "mid.png", "--wave-height", "0"}, dir.Path()).Status, 0);
        const Picture png = Read(dir / "mid.png");
        // A maximum above 255 needs the 16-bit PNG; anything less would lose samples before the
        // way back begins.
        EXPECT_EQ(png.Spec.format, c.Max > 255 ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8);
        ASSERT_EQ(RunTool({"render", "mid.png", "back" + std::string(c.Ext), "--wave-height", "0"}, dir.Path()).Status, 0);
        auto back = PnmNumbers(ReadText(dir / ("back" + std::string(c.Ext))));
        auto want = PnmNumbers(bytes);
        // Only the numbers are compared after the detour, not the magic number, so binary or plain
        // is left open there.
        EXPECT_EQ(back, want) << "through PNG";
    }
}

// Outputs the library writes wrongly or not at all for some inputs: a TIFF from a picture
// that says it is sRGB (its first directory lost the image's size), grey with alpha as DPX
// (the writer aborted the process).
TEST(RenderFiles, OutputsReadBackWhateverTheInputSays) {
    ScratchDir dir;
    Write(dir / "rgb.png", 19, 13, 3, OIIO::TypeDesc::UINT8, Pattern(19, 13, 3, false), false);
    Write(dir / "grey.png", 19, 13, 2, OIIO::TypeDesc::UINT8, Pattern(19, 13, 2, true));
    // Makes sure that the input really says sRGB. Without that the TIFF row would pass without
    // meeting the condition it is there for.
    ASSERT_EQ(Read(dir / "rgb.png").Spec.get_string_attribute("oiio:ColorSpace"), "sRGB");
    for (const auto& [in, out] : {std::pair{"rgb.png", "out.tif"}, std::pair{"grey.png", "out.dpx"}}) {
        SCOPED_TRACE(out);
        const ToolRun run = RunTool({"render", in, out, "--wave-height", "0"}, dir.Path());
        ASSERT_EQ(run.Status, 0) << run.Err;
        const Picture source = Read(dir / in), written = Read(dir / out);
        // The size is asserted before the loop, because At() works out its index from the width in
        // the file's own header and a wrong one would read elsewhere.
        ASSERT_EQ(written.Spec.width, 19);
        ASSERT_EQ(written.Spec.height, 13);
        for (int y = 0; y < 13; ++y) {
            for (int x = 0; x < 19; ++x) {
                // Channel 0 is red in one row and grey in the other, so one loop serves both,
                // however many channels the output format gives a grey picture. Both files hold
                // 8-bit codes, which become equal floats.
                EXPECT_EQ(written.At(x, y, 0), source.At(x, y, 0)) << x << "," << y;
            }
        }
    }
}

// A plate's pixels stay where they lie in its frame: inside a larger display window, or
// reaching past it (overscan).
TEST(RenderFiles, DataAndDisplayWindowsAreKept) {
    ScratchDir dir;
    struct Case {
        const char* Name;
        // X and Y are the corner of the stored pixels, the data window; the Full values are the
        // display window. The stored picture itself is 200x100 in both rows.
        int X, Y, FullX, FullY, FullWidth, FullHeight;
    };
    // Inside: the pixels cover x 10 to 209 and y 20 to 119 of a 300x200 frame. Overscan: they
    // cover x -20 to 179 and y -10 to 89, past all four sides of a 160x80 frame.
    const Case cases[] = {{"inside", 10, 20, 0, 0, 300, 200}, {"overscan", -20, -10, 0, 0, 160, 80}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The spec is built by hand because Write has no way to set the windows.
        OIIO::ImageSpec spec(200, 100, 4, OIIO::TypeDesc::HALF);
        spec.x = c.X, spec.y = c.Y;
        spec.full_x = c.FullX, spec.full_y = c.FullY, spec.full_width = c.FullWidth, spec.full_height = c.FullHeight;
        spec.alpha_channel = 3;
        const auto values = Pattern(200, 100, 4, true);
        const std::string in = dir / "plate.exr";
        auto out = OIIO::ImageOutput::create(in);
        ASSERT_TRUE(out && out->open(in, spec) && out->write_image(OIIO::TypeDesc::FLOAT, values.data()) && out->close());
        ASSERT_EQ(RunTool({"render", "plate.exr", "warped.exr", "--wave-height", "2"}, dir.Path()).Status, 0);
        const Picture p = Read(dir / "warped.exr");
        EXPECT_EQ(std::tuple(p.Spec.x, p.Spec.y, p.Spec.width, p.Spec.height), std::tuple(c.X, c.Y, 200, 100));
        EXPECT_EQ(std::tuple(p.Spec.full_x, p.Spec.full_y, p.Spec.full_width, p.Spec.full_height),
                  std::tuple(c.FullX, c.FullY, c.FullWidth, c.FullHeight));
        // A proxy is a picture of its own size.
        ASSERT_EQ(RunTool({"render", "plate.exr", "proxy.exr", "--downsample", "1/2"}, dir.Path()).Status, 0);
        const Picture q = Read(dir / "proxy.exr");
        // Half of 200x100 is 100x50, and its display window is the picture itself at the origin.
        // The plate's offset is not carried over, since it counts in full-size pixels.
        EXPECT_EQ(std::tuple(q.Spec.x, q.Spec.y, q.Spec.full_width, q.Spec.full_height), std::tuple(0, 0, 100, 50));
    }
}

// Runs the conversion both ways. The option must win over the depth of the input, both for the
// file's type and for its samples.
TEST(RenderFiles, DepthOptionSetsTheRenderAndTheOutputBits) {
    struct Case {
        const char* Name;
        OIIO::TypeDesc In;
        const char* Depth;
        OIIO::TypeDesc Want;
    };
    const Case cases[] = {
        {"16-bit PNG at 8 bits", OIIO::TypeDesc::UINT16, "8", OIIO::TypeDesc::UINT8},
        {"8-bit PNG at 16 bits", OIIO::TypeDesc::UINT8, "16", OIIO::TypeDesc::UINT16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchDir dir;
        Write(dir / "in.png", 9, 7, 4, c.In, Pattern(9, 7, 4, true));
        const ToolRun run = RunTool({"render", "in.png", "out.png", "--wave-height", "0", "--depth", c.Depth}, dir.Path());
        ASSERT_EQ(run.Status, 0) << run.Err;
        const Picture in = Read(dir / "in.png"), got = Read(dir / "out.png");
        EXPECT_EQ(got.Spec.format, c.Want);
        EXPECT_EQ(got.Spec.nchannels, 4);
        for (std::size_t i = 0; i < in.Values.size(); ++i) {
            // Rounding to 8 bits moves a sample by at most half a step, 0.5/255. The small
            // addition allows for the error of the float arithmetic.
            EXPECT_NEAR(got.Values[i], in.Values[i], 0.5 / 255 + 1e-6) << "sample " << i;
        }
    }
}

TEST(RenderFiles, AlphaReachesTheHostStraightAndLeavesInTheOutputsConvention) {
    // One pixel of colour 0.5 at alpha 0.5: premultiplied it is stored as 0.25.
    struct Case {
        const char* Name;
        const char* In;
        // Tells how the input file stores its colour, and with it which red value and sample type
        // the test writes.
        bool InAssociated;
        const char* Out;
        float WantRed;  // as stored in the output file
    };
    const Case cases[] = {
        {"straight PNG to premultiplied OpenEXR", "in.png", false, "out.exr", 0.25f},
        {"premultiplied OpenEXR to straight PNG", "in.exr", true, "out.png", 0.5f},
        {"premultiplied OpenEXR to OpenEXR", "in.exr", true, "out.exr", 0.25f},
        {"straight TIFF to TIFF", "in.tif", false, "out.tif", 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchDir dir;
        // Both values describe the same picture: red 0.5 at alpha 0.5 is stored as 0.5 when
        // straight and as 0.5 * 0.5 = 0.25 when premultiplied.
        const float red = c.InAssociated ? 0.25f : 0.5f;
        std::vector<float> v;
        for (int i = 0; i < 4 * 3; ++i) v.insert(v.end(), {red, 0.0f, 0.0f, 0.5f});
        Write(dir / c.In, 4, 3, 4, c.InAssociated ? OIIO::TypeDesc::HALF : OIIO::TypeDesc::UINT16, v, true,
              c.InAssociated);
        const ToolRun run = RunTool({"render", c.In, c.Out, "--wave-height", "0", "--quiet"}, dir.Path());
        ASSERT_EQ(run.Status, 0) << run.Err;
        const Picture got = Read(dir / c.Out);
        // A wrong number of conversions misses by far more than the tolerance: multiplying twice
        // would give 0.125, not multiplying at all 0.5 where 0.25 is wanted. Any pixel would do,
        // as all are alike.
        EXPECT_NEAR(got.At(1, 1, 0), c.WantRed, 2e-3);
        EXPECT_NEAR(got.At(1, 1, 3), 0.5f, 2e-3);
    }
}

TEST(RenderFiles, WarpedEdgeAgainstTransparencyHasNoDarkFringe) {
    // White opaque left half, transparent (black) right half; a horizontal wave moves the
    // edge. Straight colour of every partly covered pixel stays white.
    ScratchDir dir;
    std::vector<float> v;
    for (int y = 0; y < 16; ++y) {
        // The right half is black as well as transparent, so colour that leaks out of it into the
        // edge would show as a darker pixel.
        for (int x = 0; x < 16; ++x) v.insert(v.end(), x < 8 ? std::initializer_list<float>{1, 1, 1, 1} : std::initializer_list<float>{0, 0, 0, 0});
    }
    Write(dir / "edge.png", 16, 16, 4, OIIO::TypeDesc::UINT8, v);
    // A height that is not a whole number puts sample positions between pixels, which is what
    // makes partly covered pixels.
    const ToolRun run = RunTool({"render", "edge.png", "out.png", "--direction", "0", "--wave-height", "2.5",
                                 "--wave-width", "6"},
                                dir.Path());
    ASSERT_EQ(run.Status, 0) << run.Err;
    const Picture got = Read(dir / "out.png");
    int partial = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const float a = got.At(x, y, 3);
            // A pixel with no coverage has no visible colour, so its stored colour is not judged.
            if (a <= 0.0f) continue;
            partial += a < 1.0f;
            // Colour averaged without regard to alpha would give about 0.5 for a pixel half
            // covered. Weighted by alpha, it stays at 1 within one 8-bit step.
            EXPECT_NEAR(got.At(x, y, 0), 1.0f, 1.0 / 255) << x << "," << y << " alpha " << a;
        }
    }
    // Without a single partly covered pixel the loop above would have tested nothing but the
    // untouched white area.
    EXPECT_GT(partial, 0) << "the edge should have been blended somewhere";
}

TEST(RenderFiles, MoreThanFourChannelsRendersTheColourAndAlphaAndSaysSo) {
    ScratchDir dir;
    OIIO::ImageSpec spec(6, 4, 5, OIIO::TypeDesc::HALF);
    spec.channelnames = {"R", "G", "B", "A", "Z"};
    // Alpha is the fourth of five channels here. Write puts alpha last and only for 2 or 4
    // channels, so the spec is filled in by hand.
    spec.alpha_channel = 3;
    const auto values = Pattern(6, 4, 5, false);
    // The name given to create() only selects the format by its extension. The file is made by
    // open(), under the path passed there.
    auto out = OIIO::ImageOutput::create("x.exr");
    const std::string path = dir / "deep.exr";
    ASSERT_TRUE(out->open(path, spec) && out->write_image(OIIO::TypeDesc::FLOAT, values.data()) && out->close());
    const ToolRun run = RunTool({"render", "deep.exr", "out.exr"}, dir.Path());
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_NE(run.Err.find("deep.exr: 5 channels (R, G, B, A, Z); rendering R, G, B, A"), std::string::npos) << run.Err;
    // The fifth channel, Z, is left out of the output, as the note on stderr announced.
    EXPECT_EQ(Read(dir / "out.exr").Spec.nchannels, 4);
}

TEST(RenderFiles, FloatValuesOutsideZeroToOneAreClippedWithANote) {
    ScratchDir dir;
    // 4 x 4 pixels of 3 channels make 48 samples, all at twice the largest value that the render
    // can hold.
    Write(dir / "hot.exr", 4, 4, 3, OIIO::TypeDesc::FLOAT, std::vector<float>(48, 2.0f), false);
    const ToolRun run = RunTool({"render", "hot.exr", "out.exr", "--wave-height", "0"}, dir.Path());
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_NE(run.Err.find("values outside 0..1 are clipped"), std::string::npos) << run.Err;
    // One newline means one note, although all 48 samples are out of range.
    EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << run.Err;
    // With a wave height of 0 the pixel does not move, so 1.0 is 2.0 after clipping and nothing
    // else.
    EXPECT_FLOAT_EQ(Read(dir / "out.exr").At(2, 2, 0), 1.0f);
    EXPECT_TRUE(RunTool({"render", "hot.exr", "out.exr", "--quiet"}, dir.Path()).Err.empty());
    // Floating-point values inside 0..1 lose nothing worth a note.
    Write(dir / "mild.exr", 4, 4, 3, OIIO::TypeDesc::FLOAT, std::vector<float>(48, 0.5f), false);
    EXPECT_TRUE(RunTool({"render", "mild.exr", "out.exr"}, dir.Path()).Err.empty());
    // Into a format without floating point, the 16 bits rendered, not its 8-bit default.
    ASSERT_EQ(RunTool({"render", "mild.exr", "out.png"}, dir.Path()).Status, 0);
    EXPECT_EQ(Read(dir / "out.png").Spec.format, OIIO::TypeDesc::UINT16);
    ASSERT_EQ(RunTool({"render", "mild.exr", "out.tif"}, dir.Path()).Status, 0);
    // TIFF can hold floating point, so the type of the input is kept there.
    EXPECT_EQ(Read(dir / "out.tif").Spec.format, OIIO::TypeDesc::FLOAT);
}

// Every frame clips and many are read at once: the note still comes, and only once. Codec
// libraries are silenced while a file is read, which must not silence the tool.
TEST(RenderFiles, ASequenceThatClipsSaysSoOnceWhateverTheJobs) {
    ScratchDir dir;
    for (int n = 0; n < 40; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "hot.%04d.exr", n);
        // The frames run from 1.5 to about 2.11, so each of the 40 has its own reason for the note
        // and the tool has to hold back the other 39.
        Write(dir / name, 64, 48, 3, OIIO::TypeDesc::HALF, std::vector<float>(64 * 48 * 3, 1.5f + n / 64.0f), false);
    }
    // One job reads the frames in turn, sixteen let many reads overlap. The note must come out the
    // same.
    for (const char* jobs : {"1", "16"}) {
        SCOPED_TRACE(jobs);
        const ToolRun run = RunTool({"render", "hot.####.exr", "out.####.exr", "--frames", "0-39", "--jobs", jobs},
                                    dir.Path());
        ASSERT_EQ(run.Status, 0) << run.Err;
        // The pattern has to match all of stderr, so a second note, or none, fails just as a wrong
        // frame count does.
        EXPECT_TRUE(std::regex_match(run.Err, std::regex("quivara render: note: hot.####.exr: values outside 0..1 are "
                                                         "clipped, since floating-point files render at 16 bits\n"
                                                         "quivara render: frames 0-39: 40 rendered, 0 skipped, 0 "
                                                         "failed, [0-9.]+ s\n")))
            << run.Err;
    }
}

// ---- What the effect and the host do ---------------------------------------------------

TEST(RenderFiles, AllEdgesPinningKeepsTheBorderPixels) {
    for (const OIIO::TypeDesc type : {OIIO::TypeDesc::UINT8, OIIO::TypeDesc::UINT16}) {
        SCOPED_TRACE(type.c_str());
        ScratchDir dir;
        Write(dir / "in.png", 40, 30, 4, type, Pattern(40, 30, 4, true));
        const ToolRun run = RunTool({"render", "in.png", "out.png", "--pinning", "all-edges", "--quality", "low",
                                     "--wave-height", "6", "--wave-width", "9", "--direction", "30"},
                                    dir.Path());
        ASSERT_EQ(run.Status, 0) << run.Err;
        const Picture in = Read(dir / "in.png"), got = Read(dir / "out.png");
        // The bytes of one whole pixel: 4 for 8-bit RGBA and 8 for 16-bit, so one loop serves both
        // types.
        const std::size_t pixel = got.Spec.pixel_bytes();
        int moved = 0;
        for (int y = 0; y < 30; ++y) {
            for (int x = 0; x < 40; ++x) {
                const std::size_t at = (std::size_t(y) * 40 + x) * pixel;
                // Compares the stored bytes, which allows no rounding at all. Pixel (39, 29)
                // starts at (29 * 40 + 39) * 4 = 4796 in the 8-bit file.
                const bool same = std::equal(in.Raw.begin() + at, in.Raw.begin() + at + pixel, got.Raw.begin() + at);
                if (x == 0 || y == 0 || x == 39 || y == 29) {
                    EXPECT_TRUE(same) << "border pixel " << x << "," << y;
                } else {
                    moved += !same;
                }
            }
        }
        // The inside has 38 * 28 = 1064 pixels. Asking that more than 300 changed rules out a
        // render that kept the border only because it did nothing.
        EXPECT_GT(moved, 300) << "the inside should be warped";
    }
}

TEST(RenderFiles, LowQualityPixelsAreTheHostsBilinearSamplesAtTheTracedPositions) {
    // The sets vary wave type, pinning, direction, sign of the height, pixel aspect and time. The
    // empty one tests the defaults.
    const std::vector<std::vector<std::string>> settings = {
        {},
        {"--direction", "30", "--pinning", "center", "--wave-type", "triangle", "--wave-height", "4.5"},
        {"--wave-height", "-7.25", "--wave-width", "5", "--pixel-aspect", "10/11", "--phase", "45", "--time", "7"},
        {"--wave-type", "smooth-noise", "--pinning", "left-edge", "--direction", "200", "--wave-height", "12"},
    };
    for (const Depth depth : {Depth::Bits8, Depth::Bits16}) {
        for (const auto& params : settings) {
            const std::string bits = depth == Depth::Bits8 ? "8" : "16";
            // The address of the current set less the start of the vector gives its index for the
            // message.
            SCOPED_TRACE(bits + " bits, settings " + std::to_string(&params - settings.data()));
            ScratchDir dir;
            std::vector<std::string> args{"--size", "13x9", "--quality", "low", "--depth", bits};
            args.insert(args.end(), params.begin(), params.end());
            auto trace = args;
            // Trace and render get the same arguments, so the positions in the trace are those
            // that the render sampled. Only the command in front differs.
            trace.insert(trace.begin(), "trace");
            const ToolRun traced = RunTool(trace, dir.Path());
            ASSERT_EQ(traced.Status, 0) << traced.Err;
            auto render = args;
            // One file name alone is the output, and the input is then the built-in test card.
            render.insert(render.begin(), {"render", "out.png"});
            const ToolRun rendered = RunTool(render, dir.Path());
            ASSERT_EQ(rendered.Status, 0) << rendered.Err;

            // The same card as the tool's input, at the same size and depth. The test samples it
            // itself and so works out what each pixel should be.
            const auto card = Standin::MakeTestCard(13, 9, depth);
            const Picture got = Read(dir / "out.png");
            ASSERT_EQ(got.Spec.nchannels, 4);
            const std::string op = depth == Depth::Bits8 ? "SamplePixel8" : "SamplePixel16";
            std::istringstream lines(traced.Out);
            // Counts the sampling calls only. The n-th call belongs to the n-th pixel in row
            // order: index 17 in a picture 13 wide is x = 4, y = 1.
            int index = 0;
            for (std::string line; std::getline(lines, line);) {
                const auto call = nlohmann::json::parse(line);
                // Skips the other lines of the trace. value() returns the empty string for a line
                // without "op", where call["op"] could not be compared.
                if (call.value("op", "") != op) continue;
                const int x = index % 13, y = index / 13;
                ++index;
                // The traced position is a fixed-point number and is passed on as it stands, so no
                // rounding comes between the trace and the sampler.
                const Fixed sx = call["x"], sy = call["y"];
                std::array<double, 4> want{};
                double max = 255;
                if (depth == Depth::Bits8) {
                    const Pixel8 p = Standin::SampleBilinear8(card.Buffer(), sx, sy);
                    want = {double(p.Red), double(p.Green), double(p.Blue), double(p.Alpha)};
                } else {
                    const Pixel16 p = Standin::SampleBilinear16(card.Buffer(), sx, sy);
                    want = {double(p.Red), double(p.Green), double(p.Blue), double(p.Alpha)};
                    max = 65535;
                }
                for (int c = 0; c < 4; ++c) {
                    // The file's float is scaled back to its code, and the codes must be equal:
                    // this test grants no tolerance.
                    EXPECT_EQ(std::lround(got.At(x, y, c) * max), want[std::size_t(c)])
                        << "pixel " << x << "," << y << " channel " << c << " sampled at " << sx << "," << sy;
                }
            }
            // Exactly one sampling call per pixel, 117 in all. It also fails a trace with no
            // matching line, for which the loop would have checked nothing.
            EXPECT_EQ(index, 13 * 9);
        }
    }
}

TEST(RenderFiles, ChecksumIsTheHashOfThePixelsWritten) {
    for (const char* bits : {"8", "16"}) {
        SCOPED_TRACE(bits);
        ScratchDir dir;
        const std::vector<std::string> common{"--size", "21x13", "--depth", bits, "--wave-height", "5"};
        // Two commands with the same settings, one printing the hash and one writing the file.
        auto checksum = common, file = common;
        checksum.insert(checksum.begin(), {"render", "--checksum"});
        file.insert(file.begin(), {"render", "out.png"});
        const ToolRun hash = RunTool(checksum, dir.Path());
        ASSERT_EQ(RunTool(file, dir.Path()).Status, 0);
        // The file is read back and hashed here, so the test would notice if the writer changed
        // pixels after the tool had hashed them.
        const auto image = ToHost(Read(dir / "out.png"), std::string(bits) == "8" ? Depth::Bits8 : Depth::Bits16);
        // Sixteen digits and the terminating zero. %016llx fills up with zeros in front, so a
        // small hash keeps its width.
        char want[17];
        std::snprintf(want, sizeof want, "%016llx", static_cast<unsigned long long>(Standin::PixelChecksum(image)));
        EXPECT_EQ(hash.Out, std::string(want) + "\n");
    }
}

// ---- Sequences ------------------------------------------------------------------------------

TEST(RenderFiles, SequenceFramesTravelAndEqualSingleFrameRenders) {
    // Compares each file of a sequence with a single render at the same time, here 12 units per
    // second with frame n at time n.
    ScratchDir dir;
    const ToolRun seq = RunTool({"render", "--size", "32x20", "--frames", "0-3", "--fps", "12", "seq.####.png"},
                                dir.Path());
    ASSERT_EQ(seq.Status, 0) << seq.Err;
    // The four # signs become four digits, and the listing shows that the sequence leaves nothing
    // but its frames.
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"seq.0000.png", "seq.0001.png", "seq.0002.png", "seq.0003.png"}));
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        // one.png is written anew in each round. The tool allows that for a file that it made
        // itself from the test card.
        const ToolRun one = RunTool({"render", "--size", "32x20", "--time", std::to_string(n), "--time-scale", "12",
                                     "one.png"},
                                    dir.Path());
        ASSERT_EQ(one.Status, 0) << one.Err;
        char name[32];
        std::snprintf(name, sizeof name, "seq.%04d.png", n);
        // Pixels are compared and not whole files, so differences in metadata would not matter.
        EXPECT_TRUE(Read(dir / name).Raw == Read(dir / "one.png").Raw);
        if (n > 0) {
            char previous[32];
            std::snprintf(previous, sizeof previous, "seq.%04d.png", n - 1);
            EXPECT_FALSE(Read(dir / name).Raw == Read(dir / previous).Raw) << "the wave should travel";
        }
    }
}

// Each frame of a sequence is its own file: written with that file's channels and depth,
// whatever the first frame holds.
TEST(RenderFiles, SequenceFramesAreWrittenAsTheirOwnFilesHoldThem) {
    ScratchDir dir;
    // The first frame has the fewest bits and no alpha. Taking its form for the whole sequence
    // would cost the second frame its alpha and half its depth.
    Write(dir / "mix.0000.png", 20, 10, 3, OIIO::TypeDesc::UINT8, Pattern(20, 10, 3, false), false);
    Write(dir / "mix.0001.png", 20, 10, 4, OIIO::TypeDesc::UINT16, Pattern(20, 10, 4, true));
    Write(dir / "mix.0002.png", 20, 10, 1, OIIO::TypeDesc::UINT8, Pattern(20, 10, 1, false), false);
    const ToolRun run = RunTool({"render", "mix.####.png", "out.####.png", "--frames", "0-2", "--wave-height", "0"},
                                dir.Path());
    ASSERT_EQ(run.Status, 0) << run.Err;
    for (int f = 0; f < 3; ++f) {
        SCOPED_TRACE(f);
        const std::string n = "000" + std::to_string(f) + ".png";
        const Picture in = Read(dir / ("mix." + n)), out = Read(dir / ("out." + n));
        EXPECT_EQ(out.Spec.nchannels, in.Spec.nchannels);
        EXPECT_EQ(out.Spec.format, in.Spec.format);
        EXPECT_TRUE(out.Raw == in.Raw);
    }
}

// Several stills in one run: each as its own render would be, into a folder or a name
// pattern, a bad file failing alone with one line, and the status saying so.
TEST(RenderFiles, SeveralStillsRenderEachIntoAFolderOrAPattern) {
    ScratchDir dir;
    Write(dir / "a.png", 21, 13, 3, OIIO::TypeDesc::UINT8, Pattern(21, 13, 3, false), false);
    Write(dir / "b.tif", 17, 11, 4, OIIO::TypeDesc::UINT16, Pattern(17, 11, 4, true));
    WriteText(dir / "c.ppm", Pnm("P6", 9, 7, 3, 255));
    WriteText(dir / "bad.png", "not a picture");
    fs::create_directory(dir.Path() / "out");
    // The names are in alphabetical order, because the sorted listing of the output folder is
    // compared with this list directly.
    const std::vector<std::string> stills{"a.png", "b.tif", "c.ppm"};
    for (const std::string& s : stills) {
        // Each still is first rendered alone, under a name of its own, as the reference for the
        // batch.
        ASSERT_EQ(RunTool({"render", s, "one-" + s, "--wave-height", "4"}, dir.Path()).Status, 0);
    }

    // The two bad inputs stand between the good ones, so the run must carry on after a failure to
    // reach b.tif and c.ppm.
    const ToolRun run = RunTool({"render", "a.png", "bad.png", "b.tif", "missing.png", "c.ppm", "out/", "--wave-height",
                                 "4", "--jobs", "3"},
                                dir.Path());
    EXPECT_EQ(run.Status, 1) << run.Err;
    EXPECT_NE(run.Err.find("quivara render: bad.png: not a readable image"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("quivara render: missing.png: no such file"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("2 of 5 inputs failed"), std::string::npos) << run.Err;
    EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 3) << "one line a failure, one summary: " << run.Err;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.Path() / "out")) names.push_back(e.path().filename().string());
    // A directory iterator gives the entries in no particular order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, stills) << "the good ones written, nothing else left";
    for (const std::string& s : stills) {
        SCOPED_TRACE(s);
        // PPM is compared byte for byte, while the other formats are compared by type and pixels.
        if (s.ends_with(".ppm")) {
            EXPECT_EQ(ReadText(dir / ("out/" + s)), ReadText(dir / ("one-" + s)));
            continue;
        }
        const Picture alone = Read(dir / ("one-" + s)), batch = Read(dir / ("out/" + s));
        EXPECT_EQ(batch.Spec.format, alone.Spec.format);
        EXPECT_TRUE(batch.Raw == alone.Raw);
    }

    ASSERT_EQ(RunTool({"render", "a.png", "b.tif", "pat/{name}-w.exr"}, dir.Path()).Status, 1) << "no folder pat";
    // The identical command succeeds once the folder exists, so the failure above came from the
    // folder and not from the pattern.
    fs::create_directory(dir.Path() / "pat");
    const ToolRun pattern = RunTool({"render", "a.png", "b.tif", "pat/{name}-w.exr"}, dir.Path());
    EXPECT_EQ(pattern.Status, 0) << pattern.Err;
    EXPECT_TRUE(fs::exists(dir.Path() / "pat/a-w.exr") && fs::exists(dir.Path() / "pat/b-w.exr"));

    const ToolRun sums = RunTool({"render", "--checksum", "a.png", "b.tif", "--wave-height", "4"}, dir.Path());
    ASSERT_EQ(sums.Status, 0) << sums.Err;
    const std::string one = RunTool({"render", "--checksum", "a.png", "--wave-height", "4"}, dir.Path()).Out;
    const std::string two = RunTool({"render", "--checksum", "b.tif", "--wave-height", "4"}, dir.Path()).Out;
    // With several inputs each line is the hash, two spaces and the name, in the order given.
    // substr(0, 16) cuts the newline from the single outputs.
    EXPECT_EQ(sums.Out, one.substr(0, 16) + "  a.png\n" + two.substr(0, 16) + "  b.tif\n");
}

TEST(RenderFiles, SeveralStillsRefuseWhatCannotWorkBeforeRendering) {
    ScratchDir dir;
    Write(dir / "a.png", 8, 6, 3, OIIO::TypeDesc::UINT8, Pattern(8, 6, 3, false), false);
    fs::create_directory(dir.Path() / "x");
    // The second input has the same file name in another folder, so both would end up as out/a.png
    // when {name} or a folder decides the output.
    Write(dir / "x/a.png", 8, 6, 3, OIIO::TypeDesc::UINT8, Pattern(8, 6, 3, false), false);
    fs::create_directory(dir.Path() / "out");
    struct Case {
        std::vector<std::string> Args;
        const char* Message;
    };
    // "./" is the folder of a.png itself, so the output would fall on the input. The rows with a
    // frame pattern check that the suggested name keeps the folder and the extension that were
    // given.
    const Case cases[] = {
        {{"a.png", "x/a.png", "out.png"}, "several inputs go into a folder"},
        {{"a.png", "x/a.png", "out/"}, "a.png and x/a.png would both be written to \"out/a.png\""},
        {{"a.png", "x/a.png", "./"}, "\"./a.png\": the output would overwrite the input"},
        {{"a.png", "x/a.png", "out/{name}.png", "--frames", "0-3"}, "--frames: only with one INPUT"},
        {{"a.png", "x/a.png", "out/{name}.mp4"}, "a movie OUTPUT holds one input's frames"},
        {{"a.png", "x/a.png", "out/{name}.xyz"}, "no image format writes \".xyz\""},
        {{"a.png", "builtin:testcard", "out/"}, "builtin:testcard: a built-in input renders alone"},
        // Stills have no frame numbers: the pattern would be written as it stands.
        {{"a.png", "x/a.png", "out/{name}.####.png"},
         "\"out/{name}.####.png\": stills have no frame numbers for its frame-number pattern; name each output "
         "after its input with {name} alone, like out/{name}.png"},
        {{"a.png", "x/a.png", "out/{name}.%04d.png"}, "with {name} alone, like out/{name}.png"},
        {{"a.png", "out/{name}-#.exr"}, "with {name} alone, like out/{name}.exr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Message);
        std::vector<std::string> args{"render"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const ToolRun run = RunTool(args, dir.Path());
        EXPECT_EQ(run.Status, 2) << run.Err;
        EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
        // Checked after each row, so a refusal that came only after a first still had been written
        // would fail.
        EXPECT_TRUE(fs::is_empty(dir.Path() / "out")) << "nothing written";
    }
}

TEST(RenderFiles, InputSequencesAndAnimationsAreReadFrameByFrame) {
    ScratchDir dir;
    for (int n = 1; n <= 3; ++n) {
        auto v = Pattern(10, 8, 3, false);
        // Shifts the brightness by a quarter per frame and wraps at 1, so 0.9 becomes 0.15 in
        // frame 1. Frames read in the wrong order therefore cannot match.
        for (float& s : v) s = std::fmod(s + n * 0.25f, 1.0f);
        Write(dir / ("in." + std::to_string(n) + ".png"), 10, 8, 3, OIIO::TypeDesc::UINT8, v, false);
    }
    // A numbered sequence: frame n from file n, to a printf-style pattern.
    ToolRun run = RunTool({"render", "in.#.png", "out.%02d.png", "--frames", "1-3", "--wave-height", "0"}, dir.Path());
    ASSERT_EQ(run.Status, 0) << run.Err;
    for (int n = 1; n <= 3; ++n) {
        // %02d gives two digits, so input in.1.png belongs to output out.01.png.
        EXPECT_TRUE(Read(dir / ("out.0" + std::to_string(n) + ".png")).Raw == Read(dir / ("in." + std::to_string(n) + ".png")).Raw)
            << n;
    }
    // One animated GIF holds a sequence; read back, its frames come out one by one.
    // Pinned all round, the frames stay opaque: GIF holds no partial transparency.
    const std::vector<std::string> opaque{"--size", "24x16", "--pinning", "all-edges", "--wave-height", "2"};
    auto animate = opaque;
    animate.insert(animate.begin(), {"render", "--frames", "0-3", "anim.gif"});
    // Frames with a single GIF as output need no number in the name: all four go into the one
    // file.
    run = RunTool(animate, dir.Path());
    ASSERT_EQ(run.Status, 0) << run.Err;
    run = RunTool({"render", "anim.gif", "back.####.png", "--frames", "0-3", "--wave-height", "0"}, dir.Path());
    ASSERT_EQ(run.Status, 0) << run.Err;
    for (int n = 0; n < 4; ++n) {
        // Against the render at that time: the GIF's palette is the only difference.
        auto single = opaque;
        // Neither this run nor the sequence gives a rate or a scale, so the defaults must also
        // place frame n at time n.
        single.insert(single.begin(), {"render", "--time", std::to_string(n), "one.png"});
        const ToolRun one = RunTool(single, dir.Path());
        ASSERT_EQ(one.Status, 0) << one.Err;
        const Picture want = Read(dir / "one.png"), back = Read(dir / ("back.000" + std::to_string(n) + ".png"));
        // The palette moves single colours, so the average is limited and equality is not asked
        // for.
        EXPECT_LT(MeanAbsDifference(back, want), 0.02) << n;
    }
    // Shows that the animation moves at all; four copies of one frame could otherwise stay within
    // the tolerance.
    EXPECT_FALSE(Read(dir / "back.0000.png").Values == Read(dir / "back.0003.png").Values);
    run = RunTool({"render", "anim.gif", "past.####.png", "--frames", "2-5"}, dir.Path());
    // Frames 2 and 3 exist but 4 and 5 do not. That is a failure of the input, status 1, and not a
    // usage error.
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Err.find("anim.gif: has 4 frames, 0 to 3"), std::string::npos) << run.Err;
    // Without --frames, the first frame, and a word about the others.
    run = RunTool({"render", "anim.gif", "first.png", "--wave-height", "0"}, dir.Path());
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_NE(run.Err.find("anim.gif holds 4 images; rendering the first (--frames 0-3"), std::string::npos) << run.Err;
}

// ---- Proxies --------------------------------------------------------------------------------

TEST(RenderFiles, ProxyRendersAreSmallerAndLookLikeTheFullRenderScaledDown) {
    ScratchDir dir;
    WriteCard(dir / "card.png", 128, 96);
    struct Case {
        std::vector<std::string> Args;
        int Width, Height;
    };
    // An option for one axis replaces the common ratio on that axis alone: 1/2 with 1/4 for y
    // gives 128 / 2 = 64 by 96 / 4 = 24. A third of 128 is 42.7, rounded up to 43.
    const Case sizes[] = {
        {{"--downsample", "1/2"}, 64, 48},
        {{"--downsample-x", "1/3"}, 43, 96},  // partial pixels are kept
        {{"--downsample", "1/2", "--downsample-y", "1/4"}, 64, 24},
    };
    for (const Case& c : sizes) {
        auto args = c.Args;
        args.insert(args.begin(), {"render", "card.png", "proxy.png"});
        const ToolRun run = RunTool(args, dir.Path());
        ASSERT_EQ(run.Status, 0) << run.Err;
        const Picture p = Read(dir / "proxy.png");
        EXPECT_EQ(p.Spec.width, c.Width);
        EXPECT_EQ(p.Spec.height, c.Height);
    }
    // The full render scaled down, against the proxy and against a plain render of the
    // scaled-down input (no ratios handed on: the waves come out twice as large).
    const std::vector<std::string> wave{"--wave-height", "6", "--wave-width", "9", "--quality", "low"};
    // Three ways to a 64x48 picture: the full render reduced afterwards, the proxy that is told
    // its ratio, and a plain render of a card that was reduced beforehand.
    auto full = wave, proxy = wave, plain = wave;
    full.insert(full.begin(), {"render", "card.png", "full.png"});
    proxy.insert(proxy.begin(), {"render", "card.png", "proxy.png", "--downsample", "1/2"});
    ASSERT_EQ(RunTool(full, dir.Path()).Status, 0);
    ASSERT_EQ(RunTool(proxy, dir.Path()).Status, 0);
    // A wave height of 0 makes the tool a plain scaler. The reference is thus reduced by the same
    // code as the proxies.
    ASSERT_EQ(RunTool({"render", "full.png", "full-small.png", "--downsample", "1/2", "--wave-height", "0"}, dir.Path()).Status, 0);
    ASSERT_EQ(RunTool({"render", "card.png", "card-small.png", "--downsample", "1/2", "--wave-height", "0"}, dir.Path()).Status, 0);
    plain.insert(plain.begin(), {"render", "card-small.png", "plain.png"});
    ASSERT_EQ(RunTool(plain, dir.Path()).Status, 0);
    const Picture reference = Read(dir / "full-small.png");
    const double proxyError = MeanAbsDifference(Read(dir / "proxy.png"), reference);
    const double plainError = MeanAbsDifference(Read(dir / "plain.png"), reference);
    // The two errors are compared with each other, not with a fixed limit. The proxy must be at
    // least twice as close to the reference as a render that does not know its ratio.
    EXPECT_LT(proxyError, plainError / 2) << "proxy " << proxyError << ", plain " << plainError;
}

// ---- Stopping and failing without losing anything -----------------------------------------

TEST(RenderFiles, CtrlCLeavesNoFileAndTheEarlierOneUntouched) {
    ScratchDir dir;
    // Plain text serves as the earlier file, since any change to it is easy to see. The input is
    // named in the command, which lets the tool aim at a file that it did not make.
    WriteText(dir / "keep.png", "an earlier render");
    pid_t pid = StartTool({"render", "--size", "4000x3000", "--antialiasing", "high", "builtin:testcard", "keep.png"},
                          dir.Path());
    // A signal sent before the tool catches it would end the process by default, and the test
    // would see the system's doing and not the tool's.
    ASSERT_TRUE(WaitUntilCatching(pid, SIGINT));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into the render
    kill(pid, SIGINT);
    ToolRun run = FinishTool(pid, dir.Path());
    EXPECT_EQ(run.Status, 130) << run.Err;
    // The whole of stderr is compared, so a write error or a second message after the interrupt
    // would fail.
    EXPECT_EQ(run.Err, "quivara render: cancelled\n") << "stopped by the tool, not by the signal";
    EXPECT_EQ(ReadText(dir / "keep.png"), "an earlier render");
    // The picture would be written under another name first if at all, and the listing shows that
    // no such file stays behind.
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"keep.png"});

    // A job manager's SIGTERM stops it the same way, with the status that names it.
    pid = StartTool({"render", "--size", "4000x3000", "--antialiasing", "high", "builtin:testcard", "keep.png"},
                    dir.Path());
    ASSERT_TRUE(WaitUntilCatching(pid, SIGTERM));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(pid, SIGTERM);
    run = FinishTool(pid, dir.Path());
    // SIGTERM has its own status, so the caller can tell it from the 130 of an interrupt.
    EXPECT_EQ(run.Status, 128 + SIGTERM) << run.Err;
    EXPECT_EQ(ReadText(dir / "keep.png"), "an earlier render");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"keep.png"});

    // A sequence stops as a whole; the frames already written are complete files.
    pid = StartTool({"render", "--size", "1200x800", "--frames", "0-299", "--jobs", "2", "s.####.png"}, dir.Path());
    ASSERT_TRUE(WaitUntilCatching(pid, SIGINT));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into the render
    kill(pid, SIGINT);
    run = FinishTool(pid, dir.Path());
    EXPECT_EQ(run.Status, 130) << run.Err;
    const auto names = dir.Names();
    // keep.png is in the listing too, so at most 298 of the 300 frames may have been finished.
    EXPECT_LT(names.size(), 300u);
    for (const auto& name : names) {
        if (name == "keep.png") continue;
        // A frame name such as s.0042.png has 10 characters: "s.", four digits and ".png". The
        // first character from index 2 on that is not a digit must be the dot at index 6, so a
        // temporary name does not pass.
        const bool frame = name.size() == 10 && name.rfind("s.", 0) == 0 && name.substr(6) == ".png" &&
                           name.find_first_not_of("0123456789", 2) == 6;
        EXPECT_TRUE(frame) << "left behind: " << name;
        // Read() decodes all pixels and throws on a damaged file, so this checks more than the
        // width.
        EXPECT_EQ(Read(dir / name).Spec.width, 1200) << name;
    }
}

TEST(RenderFiles, BadInputsAndOutputsFailWithOneLineAndLoseNothing) {
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        // 2 is for a command that cannot be right as given, 1 for files that fail when they are
        // used.
        int Status;
        const char* Message;
    };
    // The sizes in the PPM rows are worked out from the header: 64 * 64 * 3 = 12288 bytes are
    // declared and 100 are there. For 30000x30000 the header declares 2.7 billion bytes and three
    // follow, so the message must come without relying on the header's word.
    const Case cases[] = {
        {"missing input", {"missing.png", "keep.png"}, 1, "missing.png: no such file"},
        {"folder as input", {"folder.png", "keep.png"}, 1, "folder.png: is a folder"},
        {"empty input", {"empty.png", "keep.png"}, 1, "empty.png: the file is empty"},
        {"corrupt input", {"corrupt.png", "keep.png"}, 1, "corrupt.png: not a readable image"},
        {"truncated input", {"truncated.png", "keep.png"}, 1, "truncated.png: the file ends before its pixels do"},
        {"truncated jpeg", {"truncated.jpg", "keep.png"}, 1, "truncated.jpg: could not be read"},
        {"too large", {"wide.png", "keep.png"}, 1, "wide.png: 40000x2 pixels is too large"},
        {"truncated ppm", {"truncated.ppm", "keep.png"}, 1,
         "truncated.ppm: could not be read: its header declares 64x64 pixels, which take 12288 bytes, but the file "
         "holds 100"},
        {"ppm declaring more than it holds", {"huge.ppm", "keep.png"}, 1, "huge.ppm: could not be read: its header "
                                                                          "declares 30000x30000 pixels"},
        {"unknown output format", {"good.png", "out.xyz"}, 2, "out.xyz: no image format writes \".xyz\""},
        {"missing output folder", {"good.png", "nowhere/out.png"}, 1, "nowhere/out.png: no such folder"},
        {"output is a folder", {"good.png", "folder.png"}, 1, "folder.png: is a folder"},
        {"output under a file", {"good.png", "keep.png/out.png"}, 1, "keep.png is not a folder"},
        {"sequence into one file", {"good.png", "keep.png", "--frames", "0-2"}, 2, "3 frames need a frame-number pattern"},
        {"sequence over its input", {"seq.####.png", "seq.%04d.png", "--frames", "0-1"}, 2,
         "would overwrite the input it is rendered from"},
        {"still over its input", {"good.png", "./good.png"}, 2, "would overwrite the input it is rendered from"},
        {"gaps in a sequence", {"seq.####.png", "out.####.png", "--frames", "0-4"}, 1,
         "seq.####.png: 3 of frames 0-4 are missing: 2 to 4"},
        {"a pattern that matches nothing", {"seq.#.png", "out.####.png", "--frames", "0-1"}, 1,
         "seq.#.png: no frame of 0-1 exists (first looked for: seq.0.png)"},
        {"still over the sequence output", {"good.png", "good.gif", "--frames", "0-1", "--size", "4x4"}, 2,
         "--size: only for the built-in test card"},
        {"bad option value", {"good.png", "keep.png", "--antialiasing", "best"}, 2, "--antialiasing \"best\""},
        // A single file is the OUTPUT, so it must not be a picture of the user's.
        {"only a picture", {"good.png"}, 2, "\"good.png\" exists: a single file names the OUTPUT"},
        {"only another file", {"keep.png"}, 2, "To render keep.png, give an OUTPUT too"},
        {"only a sequence", {"seq.####.png", "--frames", "0-3"}, 2, "\"seq.0000.png\" exists"},
    };
    ScratchDir dir;
    WriteText(dir / "keep.png", "an earlier render");
    WriteText(dir / "empty.png", "");
    // The signature is right, so the file is recognised as a PNG and fails only in what follows.
    WriteText(dir / "corrupt.png", "\x89PNG\r\n\x1a\nthis is not a png at all, only its signature");
    // A folder with a picture's extension, for use as input and as output. The name alone does not
    // give it away.
    fs::create_directory(dir.Path() / "folder.png");
    Write(dir / "good.png", 16, 12, 3, OIIO::TypeDesc::UINT8, Pattern(16, 12, 3, false), false);
    Write(dir / "seq.0000.png", 16, 12, 3, OIIO::TypeDesc::UINT8, Pattern(16, 12, 3, false), false);
    Write(dir / "seq.0001.png", 16, 12, 3, OIIO::TypeDesc::UINT8, Pattern(16, 12, 3, false), false);
    // 40000 x 2 pixels of one channel are 80000 samples. The file is valid, and only its width is
    // more than the tool takes.
    Write(dir / "wide.png", 40000, 2, 1, OIIO::TypeDesc::UINT8, std::vector<float>(80000, 0.5f), false);
    {
        Write(dir / "whole.png", 64, 64, 3, OIIO::TypeDesc::UINT16, Pattern(64, 64, 3, false), false);
        const std::string bytes = ReadText(dir / "whole.png");
        // Half of a valid file: the header is whole and the pixels stop midway. The complete file
        // is removed again, so it does not appear in the listing taken below.
        WriteText(dir / "truncated.png", bytes.substr(0, bytes.size() / 2));
        fs::remove(dir.Path() / "whole.png");
        Write(dir / "whole.jpg", 64, 64, 3, OIIO::TypeDesc::UINT8, Pattern(64, 64, 3, false), false);
        const std::string jpeg = ReadText(dir / "whole.jpg");
        WriteText(dir / "truncated.jpg", jpeg.substr(0, jpeg.size() / 2));
        fs::remove(dir.Path() / "whole.jpg");
    }
    WriteText(dir / "truncated.ppm", "P6\n64 64\n255\n" + std::string(100, '\x7f'));
    WriteText(dir / "huge.ppm", "P6\n30000 30000\n255\n" + std::string(3, '\x7f'));
    // Taken when all inputs are in place. The rows share this folder, so each must leave it as the
    // one before found it.
    const auto before = dir.Names();
    const std::string seqBefore = ReadText(dir / "seq.0000.png");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto args = c.Args;
        args.insert(args.begin(), "render");
        const ToolRun run = RunTool(args, dir.Path());
        EXPECT_EQ(run.Status, c.Status) << run.Err;
        EXPECT_EQ(run.Err.find(std::string("quivara render: ")), 0u) << run.Err;
        EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
        EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << "one line: " << run.Err;
        EXPECT_EQ(ReadText(dir / "keep.png"), "an earlier render");
        // The first frame of the sequence is an input and, in one row, also the file that the
        // output would have hit.
        EXPECT_EQ(ReadText(dir / "seq.0000.png"), seqBefore);
        EXPECT_EQ(dir.Names(), before) << "nothing new, nothing lost";
    }
}

// Some image writers carry on past a failed write; every output must fail instead, and
// leave the earlier file as it was. The full disk is a file-size limit, whose SIGXFSZ
// killed the tool, leaving its temporary file, until the tool ignored it.
TEST(RenderFiles, AFullDiskFailsTheWriteAndKeepsTheEarlierFile) {
    ScratchDir dir;
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        const char* Message;
    };
    const Case cases[] = {
        {"png", {"builtin:testcard", "keep.png"}, "keep.png: could not be written"},
        {"jpeg", {"builtin:testcard", "keep.jpg"}, "keep.jpg: could not be written"},
        {"ppm", {"builtin:testcard", "keep.ppm"}, "keep.ppm: could not be written"},
        {"tiff", {"builtin:testcard", "keep.tif"}, "keep.tif: could not be written"},
        {"openexr", {"builtin:testcard", "keep.exr"}, "keep.exr: could not be written"},
        {"written by its own writer", {"builtin:testcard", "keep.sgi"}, "keep.sgi: could not be written"},
        {"gif frames", {"builtin:testcard", "keep.gif", "--frames", "0-2"}, "keep.gif: could not be written"},
        {"sequence", {"builtin:testcard", "f.####.png", "--frames", "0-2"}, "png: could not be written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // An output with a number pattern has no single earlier file, so none is made and none is
        // compared later.
        if (c.Args[1].find('#') == std::string::npos) {
            // The earlier file is written without a limit and from a small picture, so it exists
            // whole before the failing run.
            ASSERT_EQ(RunTool({"render", "--size", "16x12", c.Args[0], c.Args[1]}, dir.Path()).Status, 0);
        }
        const auto before = dir.Names();
        const std::string earlier = c.Args[1].find('#') == std::string::npos ? ReadText(dir / c.Args[1]) : "";
        // The picture is large enough to go well past the limit of 4096 bytes: as a PPM it would
        // take 640 * 480 * 3 = 921600.
        std::vector<std::string> args{"render", "--size", "640x480", "--quality", "low"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const ToolRun run = RunToolWithFileLimit(args, dir.Path(), 4096);
        EXPECT_EQ(run.Status, 1) << run.Err;
        EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
        // The listing catches temporary files as well as a lost output. For the sequence it also
        // means that no frame was left half written.
        EXPECT_EQ(dir.Names(), before) << "nothing new, nothing lost";
        if (!earlier.empty()) {
            EXPECT_TRUE(ReadText(dir / c.Args[1]) == earlier) << "the earlier file changed";
        }
    }
    // The contact sheet must fail in the same way, and with no earlier file there must be none
    // afterwards.
    EXPECT_EQ(RunToolWithFileLimit({"sheet", "--size", "640x360", "sheet.png"}, dir.Path(), 4096).Status, 1);
    EXPECT_FALSE(fs::exists(dir.Path() / "sheet.png"));
}

TEST(RenderFiles, AReplacedFileKeepsItsLinkAndPermissions) {
    ScratchDir dir;
    ASSERT_EQ(RunTool({"render", "--size", "16x12", "real.png"}, dir.Path()).Status, 0);
    // Read and write for the owner and read for the group, a set unlike the usual defaults, so a
    // file created afresh would show.
    fs::permissions(dir.Path() / "real.png", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The target is relative and is resolved from the folder of the link, which is the same one
    // here.
    fs::create_symlink("real.png", dir.Path() / "link.png");
    const std::string before = ReadText(dir / "real.png");
    ASSERT_EQ(RunTool({"render", "--size", "16x12", "--wave-height", "3", "link.png"}, dir.Path()).Status, 0);
    // Renaming a finished file onto link.png would replace the link itself. The output has to go
    // to the file that the link points to.
    EXPECT_TRUE(fs::is_symlink(dir.Path() / "link.png"));
    EXPECT_FALSE(ReadText(dir / "real.png") == before) << "the linked file is the one rendered";
    // The mask leaves only the read, write and execute bits in the comparison.
    EXPECT_EQ(fs::status(dir.Path() / "real.png").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(RenderFiles, ASingleFileIsReplacedOnlyWhenQuivaraMadeItFromTheTestCard) {
    ScratchDir dir;
    // The tool has to recognise its own file in both formats, so each is rendered once as new and
    // once over itself.
    for (const char* file : {"card.png", "card.exr"}) {
        SCOPED_TRACE(file);
        ASSERT_EQ(RunTool({"render", "--size", "16x12", file}, dir.Path()).Status, 0);
        const ToolRun again = RunTool({"render", "--size", "16x12", "--wave-height", "3", file}, dir.Path());
        EXPECT_EQ(again.Status, 0) << again.Err;
    }
    ASSERT_EQ(RunTool({"sheet", "--size", "32x18", "sheet.png"}, dir.Path()).Status, 0);
    EXPECT_EQ(RunTool({"sheet", "--size", "32x18", "sheet.png"}, dir.Path()).Status, 0);
    // This picture was written by the test and not by the tool, so a lone file name must not
    // replace it.
    Write(dir / "plate.png", 16, 12, 3, OIIO::TypeDesc::UINT8, Pattern(16, 12, 3, false), false);
    const std::string plate = ReadText(dir / "plate.png");
    // The refusal is a usage error, and the bytes read back below show that the plate was not
    // touched before it came.
    EXPECT_EQ(RunTool({"sheet", "--size", "32x18", "plate.png"}, dir.Path()).Status, 2);
    EXPECT_EQ(ReadText(dir / "plate.png"), plate);
    // Named as the input, the test card may replace it.
    EXPECT_EQ(RunTool({"render", "--size", "16x12", "builtin:testcard", "plate.png"}, dir.Path()).Status, 0);
    EXPECT_NE(ReadText(dir / "plate.png"), plate);
}

// ---- The contact sheet ------------------------------------------------------------------------

TEST(RenderFiles, SheetRefusesWhatRenderRefusesAndLosesNothing) {
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        const char* Message;
    };
    // In the last but one size row a frame 12000 wide is allowed by itself; it is the sheet of
    // many frames, 37000 wide, that goes past the limit of 32767.
    const Case cases[] = {
        {"over its input", {"plate.png", "plate.png"}, "\"plate.png\": the output would overwrite the input"},
        {"over its input by another name", {"plate.png", "./plate.png"}, "the output would overwrite the input"},
        {"frame without pixels", {"--size", "0x10", "--unchecked", "empty.png"}, "--size \"0x10\": a frame without pixels"},
        {"larger than the host reaches", {"--size", "12000x20", "wide.png"}, "the sheet would be 37000x1489 pixels"},
        // A sheet is one picture: what it offers instead is a picture's format, not a movie.
        {"a movie", {"plate.png", "sheet.mp4"},
         "sheet.mp4: no image format writes \".mp4\" files; try .png, .tif, .exr, .jpg, .dpx or .ppm\n"},
    };
    ScratchDir dir;
    Write(dir / "plate.png", 16, 12, 3, OIIO::TypeDesc::UINT8, Pattern(16, 12, 3, false), false);
    const std::string plate = ReadText(dir / "plate.png");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto args = c.Args;
        args.insert(args.begin(), "sheet");
        const ToolRun run = RunTool(args, dir.Path());
        EXPECT_EQ(run.Status, 2) << run.Err;
        EXPECT_EQ(run.Err.find("quivara sheet: "), 0u) << run.Err;
        EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
        EXPECT_EQ(ReadText(dir / "plate.png"), plate);
        // The plate is the only file before and after, so a sheet begun and given up would be
        // seen.
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"plate.png"});
    }
}

// Where `tile` lies in `sheet`, pixel for pixel, or (-1, -1).
std::pair<int, int> Find(const Picture& sheet, const Picture& tile) {
    // Tries each position from the top left, row by row, and returns the first match. A tile
    // larger than the sheet leaves the loops empty and gives (-1, -1).
    const int w = tile.Spec.width, h = tile.Spec.height;
    for (int y0 = 0; y0 + h <= sheet.Spec.height; ++y0) {
        for (int x0 = 0; x0 + w <= sheet.Spec.width; ++x0) {
            // Also stands in the conditions of the inner loops, so a position is given up at its
            // first differing sample.
            bool same = true;
            for (int y = 0; y < h && same; ++y) {
                for (int x = 0; x < w && same; ++x) {
                    // Alpha is left out, so the sheet may have none. The floats are compared
                    // exactly, which works when both files hold the same codes at the same depth.
                    for (int c = 0; c < 3 && same; ++c) same = sheet.At(x0 + x, y0 + y, c) == tile.At(x, y, c);
                }
            }
            if (same) return {x0, y0};
        }
    }
    return {-1, -1};
}

TEST(RenderFiles, SheetTilesAreTheRendersOfEachItemInOrder) {
    ScratchDir dir;
    // Pinned at every edge the renders stay opaque, so a tile shows the render exactly.
    const std::vector<std::string> common{"--size", "48x30", "--pinning", "all-edges", "--wave-height", "3", "--quality", "low"};
    auto sheet = common;
    sheet.insert(sheet.begin(), {"sheet", "sheet.png"});
    const ToolRun run = RunTool(sheet, dir.Path());
    ASSERT_EQ(run.Status, 0) << run.Err;
    const Picture s = Read(dir / "sheet.png");
    // Lies before any real position, so the first tile is accepted wherever it is found.
    std::pair<int, int> previous{-1, -1};
    for (int k = 1; k <= 9; ++k) {
        SCOPED_TRACE(k);
        auto render = common;
        // The wave types are chosen by item number, which is the order that the sheet is expected
        // to follow.
        render.insert(render.begin(), {"render", "tile.png", "--wave-type", std::to_string(k)});
        ASSERT_EQ(RunTool(render, dir.Path()).Status, 0);
        const auto at = Find(s, Read(dir / "tile.png"));
        ASSERT_NE(at.first, -1) << "wave type " << k << " is not on the sheet";
        // Later means a lower row, or the same row further right: (60, 10) follows (5, 10), and
        // (5, 50) follows both. Equal positions fail, so two items with the same pixels, for which
        // Find returns one place, would be noticed.
        EXPECT_TRUE(at.second > previous.second || (at.second == previous.second && at.first > previous.first))
            << "tiles in item order";
        previous = at;
    }
    // For the sheet of pinning modes only the success is checked, not the tiles.
    const ToolRun pins = RunTool({"sheet", "--pinning-modes", "--size", "48x30", "pins.png"}, dir.Path());
    EXPECT_EQ(pins.Status, 0) << pins.Err;
}

}  // namespace
}  // namespace Quivara::Testing
#endif  // QUIVARA_WITH_IMAGE_IO

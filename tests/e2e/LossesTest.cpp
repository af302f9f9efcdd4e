// What an output cannot hold of the renders is said, once, the same way for stills and
// movies; --background flattens the renders instead, and --jpeg-quality (by default the
// input JPEG's own) sets a JPEG's quality.
#ifdef QUIVARA_WITH_IMAGE_IO
#include "Tool.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace Quivara::Testing {
namespace {

namespace OIIO = OIIO_NAMESPACE;

// The samples of a file as stored (8 or 16 bits), every channel, straight colour.
struct Samples {
    // Width and Height are in pixels, and Values holds Width * Height * Channels samples, row
    // after row with the channels of a pixel side by side.
    int Width = 0, Height = 0, Channels = 0;
    std::vector<std::uint16_t> Values;
    // No bounds are checked, so callers keep x, y and c inside the picture. In a picture 24 wide
    // with 4 channels, At(2, 1, 3) is Values[(1 * 24 + 2) * 4 + 3], which is Values[107].
    std::uint16_t At(int x, int y, int c) const { return Values[(std::size_t(y) * Width + x) * Channels + c]; }
};

// Every depth is read as 16 bits, so one type serves all the tests, and a caller that wants 8-bit
// values scales them back down. Failures throw, because gtest's ASSERT macros work only in
// functions returning void; gtest reports the exception as a failure of the test.
Samples ReadSamples(const std::string& path) {
    OIIO::ImageSpec config;
    // OpenImageIO multiplies colour by alpha on reading unless asked not to. Without this hint the
    // colour under a low alpha would come back darkened, and that under zero alpha as black.
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in) throw std::runtime_error("cannot open " + path + ": " + OIIO::geterror());
    Samples s;
    s.Width = in->spec().width;
    s.Height = in->spec().height;
    s.Channels = in->spec().nchannels;
    s.Values.resize(std::size_t(s.Width) * s.Height * s.Channels);
    if (!in->read_image(0, 0, 0, s.Channels, OIIO::TypeDesc::UINT16, s.Values.data())) {
        throw std::runtime_error("cannot read " + path + ": " + in->geterror());
    }
    return s;
}

// A picture with alpha from transparent to opaque across it, and colour that differs in
// every pixel, of `channels` channels (3 or 4) and sample type `type`.
void WriteInput(const std::string& path, int channels, OIIO::TypeDesc type, int w = 24, int h = 16) {
    std::vector<float> v;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Each colour sample is a whole number of 255ths, so it is exact at 8 bits and at 16.
            // The pixel at x 1, y 1 gets 48, 76 and 142.
            v.push_back(float((x * 37 + y * 11) % 256) / 255.0f);
            v.push_back(float((x * 5 + y * 71) % 256) / 255.0f);
            v.push_back(float((x * 13 + y * 29 + 100) % 256) / 255.0f);
            // Alpha climbs through 0, 0.2, 0.4, 0.6, 0.8 and 1 every six columns, which is 0, 51,
            // 102, 153, 204 and 255 at 8 bits. The flattening test needs both the clear and the
            // partly clear columns.
            if (channels == 4) v.push_back(float(x % 6) / 5.0f);
        }
    }
    OIIO::ImageSpec spec(w, h, channels, type);
    if (channels == 4) spec.alpha_channel = 3;
    // The values in v are already straight colour. This tells the writer so; otherwise it would
    // take them as multiplied by alpha and divide them.
    spec.attribute("oiio:UnassociatedAlpha", 1);
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out && out->open(path, spec) && out->write_image(OIIO::TypeDesc::FLOAT, v.data()) && out->close())
        << path << ": " << OIIO::geterror();
}

bool Says(const ToolRun& run, const std::string& text) { return run.Err.find(text) != std::string::npos; }

// All cases share one folder: the four inputs are written once, and later cases may write over the
// outputs of earlier ones. No case may therefore name an input as its output.
TEST(Losses, EachLossIsSaidOnceNamingTheOutput) {
    ScratchDir dir;
    WriteInput(dir / "rgba.png", 4, OIIO::TypeDesc::UINT8);
    WriteInput(dir / "rgb.png", 3, OIIO::TypeDesc::UINT8);
    WriteInput(dir / "deep.png", 3, OIIO::TypeDesc::UINT16);
    WriteInput(dir / "deep.tif", 4, OIIO::TypeDesc::FLOAT);
    // These are the tails of the notes. A case puts the output and its format or encoding in
    // front, so a note that names the wrong file does not match.
    const std::string alpha = "holds no alpha, so the renders' transparency is left out";
    const std::string bits = "holds 8 bits a channel, so the 16-bit renders lose their low bits";
    const std::string grey = "PGM holds only grey, so the colour renders are written as grey";
    struct Case {
        std::vector<std::string> Args;
        std::vector<std::string> Notes;  // each once, in this order
    };
    // The cases come in pairs where an option removes the loss: --background leaves no
    // transparency to lose, and --depth 8 leaves no low bits. Where both are lost, the alpha note
    // comes before the one about bits.
    const Case cases[] = {
        {{"rgba.png", "out.png"}, {}},
        {{"rgb.png", "out.jpg"}, {}},
        {{"rgba.png", "out.jpg"}, {"out.jpg: JPEG " + alpha}},
        {{"rgba.png", "out.jpg", "--background", "white"}, {}},
        {{"deep.png", "out.jpg"}, {"out.jpg: JPEG " + bits}},
        {{"deep.png", "out.png"}, {}},
        {{"deep.tif", "out.jpg"}, {"out.jpg: JPEG " + alpha, "out.jpg: JPEG " + bits}},
        {{"deep.tif", "out.jpg", "--depth", "8"}, {"out.jpg: JPEG " + alpha}},
        {{"rgb.png", "out.pgm"}, {"out.pgm: " + grey}},
        {{"rgba.png", "out.ppm"}, {"out.ppm: PPM " + alpha}},
        {{"rgb.png", "out.####.jpg", "--frames", "0-1"}, {}},
        {{"rgba.png", "out.####.jpg", "--frames", "0-1"}, {"out.####.jpg: JPEG " + alpha}},
        // Several stills: each loss once, for the first file it comes to.
        {{"rgba.png", "deep.tif", "rgb.png", "o-{name}.jpg"},
         {"(and the others like it): JPEG " + alpha, "(and the others like it): JPEG " + bits}},
        {{"rgba.png", "deep.tif", "o-{name}.jpg", "--background", "white", "--depth", "8"}, {}},
        // A movie says it the same way, naming its encoding.
        {{"rgba.png", "out.mp4", "--frames", "0-1"}, {"out.mp4: H.264 " + alpha}},
        {{"rgba.png", "out.mp4", "--frames", "0-1", "--background", "black"}, {}},
        {{"deep.png", "out.mp4", "--frames", "0-1"}, {"out.mp4: H.264 " + bits}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"render"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        SCOPED_TRACE(testing::PrintToString(args));
        const ToolRun run = RunTool(args, dir.Path());
        ASSERT_EQ(run.Status, 0) << run.Err;
        // The expected notes are joined into one string, and the loop below builds its like from
        // standard error. Comparing the two checks order and number together: a note said twice is
        // added twice, and one not said is absent.
        std::string expected;
        for (const std::string& note : c.Notes) expected += "quivara render: note: " + note;
        std::string notes;
        for (std::size_t at = 0; (at = run.Err.find("quivara render: note: ", at)) != std::string::npos;) {
            // If the last line has no newline, end is npos: substr then takes the rest of the
            // text, and the next find starts past the end and stops the loop.
            const std::size_t end = run.Err.find('\n', at);
            const std::string line = run.Err.substr(at, end - at);
            for (const std::string& note : c.Notes) {
                if (line.find(note) != std::string::npos) notes += "quivara render: note: " + note;
            }
            at = end;
        }
        EXPECT_EQ(notes, expected) << run.Err;
        // With only an input and an output given, a case that loses nothing is held to more:
        // standard error must be wholly empty, not just free of notes.
        if (c.Notes.empty() && c.Args.size() == 2) {
            EXPECT_EQ(run.Err, "") << "nothing lost, nothing said";
        }
    }
}

// `over` on the straight colour the renders hold, rounded, at both depths: the flattened
// file is the unflattened render's colour over the background by its alpha.
TEST(Losses, BackgroundFlattensTheRenderOverTheColour) {
    ScratchDir dir;
    for (const OIIO::TypeDesc type : {OIIO::TypeDesc::UINT8, OIIO::TypeDesc::UINT16}) {
        SCOPED_TRACE(type.c_str());
        WriteInput(dir / "in.png", 4, type);
        ASSERT_EQ(RunTool({"render", "in.png", "kept.png"}, dir.Path()).Status, 0);
        // #2080ff is 32, 128, 255, the colour spelled in decimal for same.png below.
        const ToolRun flat = RunTool({"render", "in.png", "flat.png", "--background", "#2080ff"}, dir.Path());
        ASSERT_EQ(flat.Status, 0) << flat.Err;
        EXPECT_EQ(RunTool({"render", "in.png", "same.png", "--background", "32,128,255"}, dir.Path()).Err, "");
        EXPECT_EQ(ReadText(dir / "flat.png"), ReadText(dir / "same.png")) << "one colour, two spellings";
        const Samples kept = ReadSamples(dir / "kept.png"), made = ReadSamples(dir / "flat.png");
        ASSERT_EQ(kept.Channels, 4);
        ASSERT_EQ(made.Channels, 3) << "no alpha left to write";
        const std::uint32_t max = type == OIIO::TypeDesc::UINT8 ? 255 : 65535;
        // The background is given in 8 bits, so it is widened to the file's depth: by 1 for 8
        // bits, by 257 for 16, where 0x20 becomes 8224 and 0xff becomes 65535.
        const std::uint32_t widen = max / 255;
        const std::uint32_t bg[3] = {0x20 * widen, 0x80 * widen, 0xff * widen};
        bool transparent = false, between = false;
        for (int y = 0; y < kept.Height; ++y) {
            for (int x = 0; x < kept.Width; ++x) {
                // The file holds 16-bit samples; an 8-bit file's are its own times 257.
                const std::uint32_t a = kept.At(x, y, 3) / (65535 / max);
                transparent |= a == 0;
                between |= a > 0 && a < max;
                for (int c = 0; c < 3; ++c) {
                    const std::uint32_t colour = kept.At(x, y, c) / (65535 / max);
                    // Half of max is added so that the division rounds to nearest. At 8 bits,
                    // colour 100 with alpha 51 over 32 is (5100 + 6528 + 127) / 255, which is 46.
                    // At 16 bits the sum is at most 65535 * 65535 + 32767, which still fits in 32
                    // unsigned bits.
                    const std::uint32_t want = (colour * a + bg[c] * (max - a) + max / 2) / max;
                    ASSERT_EQ(made.At(x, y, c) / (65535 / max), want) << x << "," << y << " channel " << c;
                }
            }
        }
        // The flags come from the unflattened render, not from the input, so the comparison above
        // cannot pass on a picture that turned out wholly opaque.
        EXPECT_TRUE(transparent && between) << "the input shows every case";
    }
}

// A raw 16-bit PGM's or PPM's samples, as the file holds them (the reader under test
// would be no judge of its own writer).
std::vector<std::uint32_t> PnmSamples(const std::string& bytes, const std::string& magic) {
    // The header is four fields parted by white space: the magic, the width, the height and the
    // largest value.
    std::size_t at = 0;
    std::string fields[4];
    for (std::string& f : fields) {
        while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
        while (at < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[at]))) f += bytes[at++];
    }
    // Exactly one byte is skipped, since a sample's first byte may itself have the value of a
    // white space character.
    ++at;  // the one white space before the samples
    EXPECT_EQ(fields[0], magic);
    EXPECT_EQ(fields[3], "65535");
    std::vector<std::uint32_t> v;
    for (; at + 1 < bytes.size(); at += 2) {
        // Samples of 16 bits are stored high byte first: the bytes 0x12 0x34 give 4660.
        v.push_back(std::uint32_t(static_cast<unsigned char>(bytes[at])) << 8 | static_cast<unsigned char>(bytes[at + 1]));
    }
    return v;
}

TEST(Losses, AColourPictureIntoAPgmIsWrittenGrey) {
    ScratchDir dir;
    WriteInput(dir / "in.png", 3, OIIO::TypeDesc::UINT16);
    ASSERT_EQ(RunTool({"render", "in.png", "out.ppm"}, dir.Path()).Status, 0);
    ASSERT_EQ(RunTool({"render", "in.png", "out.pgm"}, dir.Path()).Status, 0);
    const std::vector<std::uint32_t> colour = PnmSamples(ReadText(dir / "out.ppm"), "P6");
    const std::vector<std::uint32_t> grey = PnmSamples(ReadText(dir / "out.pgm"), "P5");
    // 24 by 16 is the default size of WriteInput, so the colour file holds 1152 samples and the
    // grey one 384.
    ASSERT_EQ(colour.size(), 24u * 16 * 3);
    ASSERT_EQ(grey.size(), 24u * 16);
    for (std::size_t i = 0; i < grey.size(); ++i) {
        const std::uint32_t r = colour[3 * i], g = colour[3 * i + 1], b = colour[3 * i + 2];
        // The weights add up to 1000, so a pixel whose channels are equal keeps its value, and the
        // 500 rounds to nearest. Red 1000, green 2000 and blue 3000 give 1815500 / 1000, which is
        // 1815.
        ASSERT_EQ(grey[i], (299 * r + 587 * g + 114 * b + 500) / 1000) << "pixel " << i;
    }
    // A grey picture into a .ppm is a colour file, as its name says, of the same grey.
    ASSERT_EQ(RunTool({"render", "out.pgm", "back.ppm", "--pinning", "all-edges", "--wave-height", "0"}, dir.Path()).Status, 0);
    // The wave height of 0 leaves the picture unwarped, so each pixel can be held against the one
    // in the same place in out.pgm.
    const std::vector<std::uint32_t> back = PnmSamples(ReadText(dir / "back.ppm"), "P6");
    ASSERT_EQ(back.size(), colour.size());
    for (std::size_t i = 0; i < grey.size(); ++i) {
        ASSERT_EQ(back[3 * i], grey[i]);
        ASSERT_EQ(back[3 * i + 1], grey[i]);
        ASSERT_EQ(back[3 * i + 2], grey[i]);
    }
}

TEST(Losses, JpegQualityIsTheInputsOwnElseNinety) {
    ScratchDir dir;
    WriteInput(dir / "in.png", 3, OIIO::TypeDesc::UINT8, 64, 48);
    // The arguments are taken by value because "render" is put in front of them. The status is
    // checked with EXPECT, as ASSERT cannot be used in a lambda that returns a value.
    const auto render = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "render");
        const ToolRun run = RunTool(args, dir.Path());
        EXPECT_EQ(run.Status, 0) << run.Err;
        return run;
    };
    render({"in.png", "default.jpg"});
    render({"in.png", "ninety.jpg", "--jpeg-quality", "90"});
    // Qualities are compared through whole files: the same pixels at the same quality must give
    // the same bytes.
    EXPECT_EQ(ReadText(dir / "default.jpg"), ReadText(dir / "ninety.jpg"));
    render({"in.png", "low.jpg", "--jpeg-quality", "40"});
    EXPECT_LT(ReadText(dir / "low.jpg").size(), ReadText(dir / "ninety.jpg").size());
    // A JPEG comes out at its own quality, and --jpeg-quality overrides it.
    render({"low.jpg", "again.jpg"});
    render({"low.jpg", "again40.jpg", "--jpeg-quality", "40"});
    render({"low.jpg", "again90.jpg", "--jpeg-quality", "90"});
    EXPECT_EQ(ReadText(dir / "again.jpg"), ReadText(dir / "again40.jpg"));
    // The unequal pair matters as much as the equal one: were --jpeg-quality ignored for a JPEG
    // input, all three files would be the same and the line above would still pass.
    EXPECT_NE(ReadText(dir / "again.jpg"), ReadText(dir / "again90.jpg"));
    // A sheet is written at it too, and by default at its input's.
    for (const char* quality : {"40", "90"}) {
        const ToolRun sheet = RunTool({"sheet", "in.png", std::string("sheet") + quality + ".jpg", "--quality",
                                       "low", "--jpeg-quality", quality},
                                      dir.Path());
        EXPECT_EQ(sheet.Status, 0) << sheet.Err;
    }
    EXPECT_LT(ReadText(dir / "sheet40.jpg").size(), ReadText(dir / "sheet90.jpg").size());
    EXPECT_EQ(RunTool({"sheet", "low.jpg", "sheet.jpg", "--quality", "low"}, dir.Path()).Status, 0);
    EXPECT_EQ(RunTool({"sheet", "low.jpg", "sheet-40.jpg", "--quality", "low", "--jpeg-quality", "40"}, dir.Path())
                  .Status,
              0);
    EXPECT_EQ(ReadText(dir / "sheet.jpg"), ReadText(dir / "sheet-40.jpg"));
    // Asked of outputs none of which is a JPEG, it is refused rather than ignored.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"render", "in.png", "out.png"},
                                                 {"render", "in.png", "low.jpg", "o-{name}.tif"},
                                                 {"sheet", "in.png", "sheet.png"}}) {
        // The options go onto a copy, so that args still ends with the output, which the message
        // below must name. In the second case low.jpg is an input, and a JPEG input does not make
        // the option fit.
        std::vector<std::string> with = args;
        with.insert(with.end(), {"--jpeg-quality", "40"});
        const ToolRun run = RunTool(with, dir.Path());
        EXPECT_EQ(run.Status, 2) << run.Err;
        EXPECT_TRUE(Says(run, "--jpeg-quality: only for a JPEG OUTPUT (.jpg), which \"" + args.back() + "\" is not"))
            << run.Err;
    }
}

TEST(Losses, SheetSaysWhenItsProxiesShrinkTheWave) {
    ScratchDir dir;
    // 640 of 4000 pixels is a scale of 0.16, so the 10-pixel wave shrinks to 1.6. The suggested 63
    // is the least whole height that reaches 10 in the tiles: 63 * 0.16 is 10.08, while 62 gives
    // 9.92.
    WriteInput(dir / "wide.png", 3, OIIO::TypeDesc::UINT8, 4000, 8);
    WriteInput(dir / "narrow.png", 3, OIIO::TypeDesc::UINT8, 1280, 8);
    const ToolRun wide = RunTool({"sheet", "wide.png", "sheet.png", "--quality", "low"}, dir.Path());
    ASSERT_EQ(wide.Status, 0) << wide.Err;
    EXPECT_TRUE(Says(wide, "quivara sheet: note: wide.png: the sheet's tiles are proxies, 640 of its 4000 pixels "
                           "wide, so the 10-pixel wave is 1.6 pixels high in them and the shapes look alike; "
                           "--wave-height 63 shows it 10.1 pixels high (or give a smaller input)"))
        << wide.Err;
    const ToolRun higher = RunTool({"sheet", "wide.png", "sheet.png", "--quality", "low", "--wave-height", "63"},
                                   dir.Path());
    // Taking the note's own advice must silence it, so the suggested height is tried on the same
    // input.
    EXPECT_FALSE(Says(higher, "proxies")) << higher.Err;
    // At half size the 10-pixel wave is 5 in the tiles: nothing to say.
    const ToolRun narrow = RunTool({"sheet", "narrow.png", "sheet.png", "--quality", "low"}, dir.Path());
    EXPECT_FALSE(Says(narrow, "proxies")) << narrow.Err;
}

}  // namespace
}  // namespace Quivara::Testing
#endif  // QUIVARA_WITH_IMAGE_IO

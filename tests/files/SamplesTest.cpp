// Samples to and from the host's rows, on tiny rows whose values are worked out by hand.
#include "cli/files/Samples.h"

#include <Imath/half.h>
#include <gtest/gtest.h>

#include <cstring>

namespace Quivara::Cli::Files {
namespace {

using Standin::Depth;
using Standin::HostImage;

// Runs lists of channel names through the picker and checks which indices come back for colour and
// alpha, and whether a note is given.
TEST(PickChannels, ChoosesColourAndAlphaByNameThenPosition) {
    struct Case {
        const char* Name;
        std::vector<std::string> Channels;
        // The index of the channel the file itself marks as alpha, or -1 where it marks none. The
        // fourth case shows that a channel named Alpha is then still found.
        int MarkedAlpha;
        // Indices into Channels in the order red, green, blue, or a single one for grey. For A, B,
        // G, R that is 3, 2, 1.
        std::vector<int> Colour;
        int Alpha;
        // True in the two cases where a channel is dropped: W in the unnamed one, Z in the last.
        bool Noted;
    };
    const Case cases[] = {
        {"rgba", {"R", "G", "B", "A"}, 3, {0, 1, 2}, 3, false},
        {"grey", {"Y"}, -1, {0}, -1, false},
        {"grey and alpha", {"Y", "A"}, 1, {0}, 1, false},
        {"alpha found by name", {"R", "G", "B", "Alpha"}, -1, {0, 1, 2}, 3, false},
        {"channels in another order", {"A", "B", "G", "R"}, 0, {3, 2, 1}, 0, false},
        {"alpha alone shows as grey", {"A"}, 0, {0}, -1, false},
        {"unnamed colours by position", {"X", "Y", "Z", "W"}, -1, {0, 1, 2}, -1, true},
        {"extra channels left out", {"R", "G", "B", "A", "Z"}, 3, {0, 1, 2}, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const ChannelPick pick = PickChannels(c.Channels, c.MarkedAlpha);
        EXPECT_EQ(pick.Colour, c.Colour);
        EXPECT_EQ(pick.Alpha, c.Alpha);
        EXPECT_EQ(!pick.Note.empty(), c.Noted) << pick.Note;
    }
    // The exact wording: the note names all the file's channels first and then those that are
    // kept.
    EXPECT_EQ(PickChannels({"R", "G", "B", "A", "Z"}, 3).Note,
              "5 channels (R, G, B, A, Z); rendering R, G, B, A and leaving out the rest");
}

// One row of `width` pixels of the given samples through a filler, as a decoder would.
template <class T>
HostImage Fill(const std::vector<T>& samples, std::vector<std::string> names, int alpha, StoredSample type,
               bool associated, Depth depth, HostRowFiller::Spacing spacing, bool* clipped = nullptr) {
    // Samples are interleaved, so six of them under three names make two pixels.
    const std::int32_t width = std::int32_t(samples.size() / names.size());
    HostImage image(width, 1, depth);
    // All channels get the same stored type here.
    HostRowFiller fill(image, PickChannels(names, alpha), std::vector<StoredSample>(names.size(), type), associated,
                       spacing);
    std::uint8_t* row = fill.Row(0);
    // Here the row is the host's own memory, with pixels PixelStride bytes apart. Just
    // ChannelCount samples are copied for each pixel, from FirstChannel on, since a copy of the
    // whole row would ignore the gaps between pixels.
    if (fill.InPlace() && spacing == HostRowFiller::Strided) {
        for (std::int32_t x = 0; x < width; ++x) {
            std::memcpy(row + std::size_t(x) * std::size_t(fill.PixelStride()),
                        &samples[std::size_t(x) * names.size() + std::size_t(fill.FirstChannel())],
                        sizeof(T) * std::size_t(fill.ChannelCount()));
        }
    } else {
        // A packed row takes all the file's channels side by side, those the host won't keep
        // included.
        std::memcpy(row, samples.data(), samples.size() * sizeof(T));
    }
    // Tells the filler that the row is complete. It has to come before Clipped is asked and before
    // the image is read.
    fill.Done(0);
    if (clipped) *clipped = fill.Clipped();
    return image;
}

TEST(HostRowFiller, TakesTheHostsOwnIntegersAsTheyAre) {
    // Both ways of handing over a row must give the same pixels.
    for (const auto spacing : {HostRowFiller::Packed, HostRowFiller::Strided}) {
        SCOPED_TRACE(spacing == HostRowFiller::Packed ? "packed" : "strided");
        const HostImage rgb = Fill<std::uint8_t>({10, 20, 30, 40, 50, 60}, {"R", "G", "B"}, -1, StoredSample::UInt8,
                                                 false, Depth::Bits8, spacing);
        EXPECT_EQ(rgb.Row<Pixel8>(0)[0].Red, 10);
        EXPECT_EQ(rgb.Row<Pixel8>(0)[1].Blue, 60);
        // The file has no alpha, so the pixel is made opaque.
        EXPECT_EQ(rgb.Row<Pixel8>(0)[1].Alpha, 255);
        const HostImage greyAlpha =
            Fill<std::uint16_t>({1000, 2000, 3000, 4000}, {"Y", "A"}, 1, StoredSample::UInt16, false, Depth::Bits16, spacing);
        // The second pixel: its one grey sample, 3000, goes into all three colours, and 4000 is
        // its alpha.
        const Pixel16 p = greyAlpha.Row<Pixel16>(0)[1];
        EXPECT_EQ(p.Red, 3000);
        EXPECT_EQ(p.Green, 3000);
        EXPECT_EQ(p.Blue, 3000);
        EXPECT_EQ(p.Alpha, 4000);
        // Channels past the four the host keeps: picked, not copied.
        const HostImage five = Fill<std::uint8_t>({1, 2, 3, 4, 99}, {"R", "G", "B", "A", "Z"}, 3, StoredSample::UInt8,
                                                  false, Depth::Bits8, spacing);
        // The fifth sample, 99, must not end up in the pixel.
        EXPECT_EQ(five.Row<Pixel8>(0)[0].Alpha, 4);
    }
}

TEST(HostRowFiller, DividesPremultipliedColourByAlphaInFloats) {
    // 8-bit 100 over alpha 200: 100/255 / (200/255) = 0.5, times 255 plus a half, 128.
    const HostImage out = Fill<std::uint8_t>({100, 100, 100, 200, 7, 7, 7, 0}, {"R", "G", "B", "A"}, 3,
                                             StoredSample::UInt8, true, Depth::Bits8, HostRowFiller::Strided);
    EXPECT_EQ(out.Row<Pixel8>(0)[0].Red, 128);
    // The division changes the colours and leaves alpha as it was stored.
    EXPECT_EQ(out.Row<Pixel8>(0)[0].Alpha, 200);
    EXPECT_EQ(out.Row<Pixel8>(0)[1].Red, 0);  // no alpha, no colour
}

// Too high a value becomes the largest sample and a negative one zero, and the flag is what lets a
// caller tell that this happened.
TEST(HostRowFiller, ClipsFloatsOutsideZeroToOneAndSaysSo) {
    bool clipped = false;
    const HostImage out = Fill<float>({0.5f, 1.5f, -1.0f}, {"R", "G", "B"}, -1, StoredSample::Float, false,
                                      Depth::Bits16, HostRowFiller::Packed, &clipped);
    const Pixel16 p = out.Row<Pixel16>(0)[0];
    EXPECT_EQ(p.Red, 32768);  // 0.5 * 65535 + 0.5 = 32768.0
    EXPECT_EQ(p.Green, 65535);
    EXPECT_EQ(p.Blue, 0);
    // Opaque, as no alpha channel was given.
    EXPECT_EQ(p.Alpha, 65535);
    EXPECT_TRUE(clipped);
}

TEST(HostRowFiller, GivesHalvesTheSameSamplesStraightOrThroughFloats) {
    std::vector<std::uint16_t> halves;
    // Two RGB pixels, (0, 0.25, 1) and (0.999, 2, 0.5), held as the halves' bit patterns.
    for (const float v : {0.0f, 0.25f, 1.0f, 0.999f, 2.0f, 0.5f}) halves.push_back(Imath::half(v).bits());
    bool clipped = false;
    const HostImage table = Fill<std::uint16_t>(halves, {"R", "G", "B"}, -1, StoredSample::Half, false, Depth::Bits16,
                                                HostRowFiller::Strided, &clipped);
    EXPECT_TRUE(clipped);  // 2.0
    const Pixel16 p = table.Row<Pixel16>(0)[0];
    EXPECT_EQ(p.Green, 16384);  // 0.25 * 65535 + 0.5 = 16384.25
    EXPECT_EQ(p.Blue, 65535);
    // The 2.0 of the second pixel, held at the top of the range.
    EXPECT_EQ(table.Row<Pixel16>(0)[1].Green, 65535);
    // Premultiplied by an alpha of one: the float path, the same samples.
    std::vector<std::uint16_t> withAlpha;
    // Steps over whole pixels and puts an alpha of one after each, so dividing by it leaves the
    // colours unchanged and both images should agree.
    for (std::size_t i = 0; i < halves.size(); i += 3) {
        withAlpha.insert(withAlpha.end(), {halves[i], halves[i + 1], halves[i + 2], Imath::half(1.0f).bits()});
    }
    const HostImage floats = Fill<std::uint16_t>(withAlpha, {"R", "G", "B", "A"}, 3, StoredSample::Half, true,
                                                 Depth::Bits16, HostRowFiller::Packed);
    for (int x = 0; x < 2; ++x) {
        // Compares whole pixels, so the alpha written from 1.0 must also equal the opaque one
        // filled in for the file without alpha.
        EXPECT_EQ(std::memcmp(&floats.Row<Pixel16>(0)[x], &table.Row<Pixel16>(0)[x], sizeof(Pixel16)), 0) << x;
    }
}

TEST(FileRow, WritesTheLayoutsSamples) {
    HostImage image(2, 1, Depth::Bits8);
    image.Row<Pixel8>(0)[0] = Pixel8{255, 128, 0, 255};
    image.Row<Pixel8>(0)[1] = Pixel8{200, 100, 50, 100};
    {
        // One colour channel is asked for, and it is the pixel's red that is written: 200, not a
        // mix with the 100 and 50 beside it.
        std::uint8_t grey[2];
        FileRow(image, 0, WrittenSamples{1, false, SampleType::UInt8, false}, grey);
        EXPECT_EQ(grey[1], 200);
    }
    {
        // Premultiplied: (200 * 100 + 127.5) / 255 = 78.93, truncated.
        std::uint8_t rgba[8];
        FileRow(image, 0, WrittenSamples{3, true, SampleType::UInt8, true}, rgba);
        // Index 4 is the second pixel's red, after four samples of the first; its alpha at index 7
        // is written unchanged.
        EXPECT_EQ(rgba[4], 78);
        EXPECT_EQ(rgba[7], 100);
    }
    {
        // Three floats a pixel without alpha, so index 1 is the first pixel's green, scaled to the
        // range 0 to 1.
        float rgb[6];
        FileRow(image, 0, WrittenSamples{3, false, SampleType::Float, false}, rgb);
        EXPECT_FLOAT_EQ(rgb[1], 128.0f / 255.0f);
    }
    // With four 8-bit samples and alpha not multiplied in, the host's row already has the file's
    // form and can be used directly. Without alpha the form differs, and null tells the caller to
    // convert with FileRow.
    EXPECT_NE(HostRowAsFile(image, 0, WrittenSamples{3, true, SampleType::UInt8, false}), nullptr);
    EXPECT_EQ(HostRowAsFile(image, 0, WrittenSamples{3, false, SampleType::UInt8, false}), nullptr);
}

}  // namespace
}  // namespace Quivara::Cli::Files

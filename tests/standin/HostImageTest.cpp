// The stand-in host's pixel operations: what its bilinear sampling and its scaled copy
// give, worked out by hand on tiny images.
#include "standin/Image.h"

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

// Found by argument-dependent lookup: the pixels are global, C-compatible records.
static bool operator==(const Pixel8& a, const Pixel8& b) {
    return a.Red == b.Red && a.Green == b.Green && a.Blue == b.Blue && a.Alpha == b.Alpha;
}
static bool operator==(const Pixel16& a, const Pixel16& b) {
    return a.Red == b.Red && a.Green == b.Green && a.Blue == b.Blue && a.Alpha == b.Alpha;
}
static std::ostream& operator<<(std::ostream& os, const Pixel8& p) {
    return os << '(' << int(p.Red) << ',' << int(p.Green) << ',' << int(p.Blue) << ',' << int(p.Alpha) << ')';
}
static std::ostream& operator<<(std::ostream& os, const Pixel16& p) {
    return os << '(' << p.Red << ',' << p.Green << ',' << p.Blue << ',' << p.Alpha << ')';
}

namespace Quivara::Standin {
namespace {

constexpr Fixed One = 65536;

// Two pixels side by side: opaque red-ish and opaque blue-ish.
HostImage Pair8() {
    HostImage image(2, 1, Depth::Bits8);
    image.Row<Pixel8>(0)[0] = Pixel8{200, 10, 0, 255};
    image.Row<Pixel8>(0)[1] = Pixel8{100, 30, 255, 255};
    return image;
}

TEST(HostSampling, PixelCentresAreThePixelsThemselves) {
    HostImage image(2, 1, Depth::Bits8);
    image.Row<Pixel8>(0)[0] = Pixel8{200, 10, 0, 255};
    image.Row<Pixel8>(0)[1] = Pixel8{90, 80, 70, 0};  // colour under zero alpha is kept at a centre
    EXPECT_EQ(SampleBilinear8(image.Buffer(), 0, 0), (Pixel8{200, 10, 0, 255}));
    EXPECT_EQ(SampleBilinear8(image.Buffer(), One, 0), (Pixel8{90, 80, 70, 0}));
}

TEST(HostSampling, BetweenOpaquePixelsIsTheWeightedAverage) {
    const HostImage image = Pair8();
    // Halfway: (200+100)/2, (10+30)/2, 255/2 = 127.5 rounds up.
    EXPECT_EQ(SampleBilinear8(image.Buffer(), One / 2, 0), (Pixel8{150, 20, 128, 255}));
    // A quarter of the way: 200 - 25, 10 + 5, 63.75.
    EXPECT_EQ(SampleBilinear8(image.Buffer(), One / 4, 0), (Pixel8{175, 15, 64, 255}));
}

TEST(HostSampling, OutsideTheLayerIsTransparentWithoutDarkeningTheEdge) {
    const HostImage image = Pair8();
    EXPECT_EQ(SampleBilinear8(image.Buffer(), -One, 0), (Pixel8{}));
    EXPECT_EQ(SampleBilinear8(image.Buffer(), 5 * One, 3 * One), (Pixel8{}));
    // Half a pixel off the left edge: half the alpha, the edge pixel's colour unchanged.
    EXPECT_EQ(SampleBilinear8(image.Buffer(), -One / 2, 0), (Pixel8{200, 10, 0, 128}));
    // Half a pixel below the bottom row, between the two pixels.
    EXPECT_EQ(SampleBilinear8(image.Buffer(), One / 2, One / 2), (Pixel8{150, 20, 128, 128}));
}

TEST(HostSampling, ColourIsWeightedByAlpha) {
    HostImage image(2, 1, Depth::Bits8);
    image.Row<Pixel8>(0)[0] = Pixel8{255, 0, 0, 255};
    image.Row<Pixel8>(0)[1] = Pixel8{0, 0, 255, 51};  // a fifth opaque
    // Halfway: alpha (255 + 51) / 2 = 153; red 255 * 255 / 306 = 212.5, blue 255 * 51 / 306 = 42.5.
    EXPECT_EQ(SampleBilinear8(image.Buffer(), One / 2, 0), (Pixel8{213, 0, 43, 153}));
}

TEST(HostSampling, ReadsTheLayerAtItsOwnDepth) {
    // A 16-bit output may be rendered from an 8-bit layer and the other way round.
    const HostImage image = Pair8();
    EXPECT_EQ(SampleBilinear16(image.Buffer(), 0, 0), (Pixel16{200 * 257, 10 * 257, 0, 65535}));
    EXPECT_EQ(SampleBilinear16(image.Buffer(), One / 2, 0), (Pixel16{150 * 257, 20 * 257, 128 * 257, 65535}));

    HostImage deep(1, 1, Depth::Bits16);
    deep.Row<Pixel16>(0)[0] = Pixel16{65535, 32896, 128, 65535};
    EXPECT_EQ(SampleBilinear8(deep.Buffer(), 0, 0), (Pixel8{255, 128, 0, 255}));
}

// Four opaque pixels, and worked samples between them: each a position and what the
// weights (1 - fx)(1 - fy), fx (1 - fy), (1 - fx) fy, fx fy make of the corners.
struct Worked8 {
    const char* Name;
    Fixed X, Y;
    Pixel8 Want;
};

HostImage Square8() {
    HostImage image(2, 2, Depth::Bits8);
    image.Row<Pixel8>(0)[0] = Pixel8{0, 0, 0, 255};
    image.Row<Pixel8>(0)[1] = Pixel8{200, 100, 50, 255};
    image.Row<Pixel8>(1)[0] = Pixel8{100, 40, 20, 255};
    image.Row<Pixel8>(1)[1] = Pixel8{0, 0, 0, 255};
    return image;
}

const Worked8 WorkedSquare[] = {
    // Weights 3/8, 1/8, 3/8, 1/8: red 200/8 + 300/8 = 62.5 up to 63, green 100/8 + 120/8 =
    // 27.5 up to 28, blue 50/8 + 60/8 = 13.75 to 14.
    {"a quarter across, halfway down", One / 4, One / 2, Pixel8{63, 28, 14, 255}},
    // Weights 1/16, 3/16, 3/16, 9/16: red 600/16 + 300/16 = 56.25, green 300/16 + 120/16 =
    // 26.25, blue 150/16 + 60/16 = 13.125.
    {"three quarters across and down", 3 * One / 4, 3 * One / 4, Pixel8{56, 26, 13, 255}},
    // The centre: each corner a quarter; red 300/4 = 75, green 35, blue 17.5 up to 18.
    {"the centre", One / 2, One / 2, Pixel8{75, 35, 18, 255}},
    // Down the left column only: red 100 * 0.25, green 10, blue 5.
    {"a quarter down the left column", 0, One / 4, Pixel8{25, 10, 5, 255}},
};

TEST(HostSampling, BothFractionsWeighTheFourCorners) {
    const HostImage image = Square8();
    for (const Worked8& c : WorkedSquare) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(SampleBilinear8(image.Buffer(), c.X, c.Y), c.Want);
        // A 16-bit sample of the 8-bit layer is its 8-bit sample widened exactly.
        const Pixel8& w = c.Want;
        EXPECT_EQ(SampleBilinear16(image.Buffer(), c.X, c.Y),
                  (Pixel16{std::uint16_t(w.Red * 257), std::uint16_t(w.Green * 257), std::uint16_t(w.Blue * 257), 65535}));
    }
    // On a 16-bit layer the average is rounded at 16 bits: 62.5 * 257 = 16062.5 and
    // 27.5 * 257 = 7067.5, both rounded up.
    HostImage deep(2, 2, Depth::Bits16);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 2; ++x) {
            const Pixel8 p = image.Row<Pixel8>(y)[x];
            deep.Row<Pixel16>(y)[x] = Pixel16{std::uint16_t(p.Red * 257), std::uint16_t(p.Green * 257),
                                              std::uint16_t(p.Blue * 257), 65535};
        }
    }
    EXPECT_EQ(SampleBilinear16(deep.Buffer(), One / 4, One / 2), (Pixel16{16063, 7068, 3534, 65535}));
}

TEST(HostSampling, TheRowFormsGiveTheWorkedSamplesToo) {
    // Wide enough for whole vectors of positions, the fixture in its top-left corner.
    HostImage image(16, 4, Depth::Bits8);
    image.Fill(Pixel16{0, 0, 0, 65535});
    const HostImage square = Square8();
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 2; ++x) image.Row<Pixel8>(y)[x] = square.Row<Pixel8>(y)[x];
    }
    std::vector<SamplePosition> at;
    for (int k = 0; k < 4; ++k) {
        for (const Worked8& c : WorkedSquare) at.push_back(SamplePosition{c.X, c.Y});
    }
    for (const RowKernel kernel : {RowKernel::Best, RowKernel::Scalar}) {
        std::vector<Pixel8> out(at.size());
        SampleBilinearRow8(image.Buffer(), at.data(), std::int32_t(at.size()), out.data(), kernel);
        for (std::size_t i = 0; i < at.size(); ++i) {
            const Worked8& c = WorkedSquare[i % std::size(WorkedSquare)];
            EXPECT_EQ(out[i], c.Want) << c.Name << (kernel == RowKernel::Best ? " (vectors)" : " (scalar)");
        }
    }
}

TEST(HostCopy, WholeCopyIsExactAndConvertsDepth) {
    const HostImage source = Pair8();
    HostImage same(2, 1, Depth::Bits8), deep(2, 1, Depth::Bits16);
    ASSERT_EQ(CopyScaled(source.Buffer(), same.Buffer(), nullptr, nullptr), 0);
    EXPECT_EQ(same.Row<Pixel8>(0)[1], (Pixel8{100, 30, 255, 255}));
    ASSERT_EQ(CopyScaled(source.Buffer(), deep.Buffer(), nullptr, nullptr), 0);
    EXPECT_EQ(deep.Row<Pixel16>(0)[0], (Pixel16{200 * 257, 10 * 257, 0, 65535}));
}

TEST(HostCopy, StripRowsAverageEachBlockWeightedByAlpha) {
    // A 4x2 strip onto a 2x1 row: each output pixel averages a 2x2 block.
    HostImage strip(4, 2, Depth::Bits8);
    const Pixel8 a{100, 0, 0, 255}, b{0, 0, 200, 255}, clear{255, 255, 255, 0};
    Pixel8* top = strip.Row<Pixel8>(0);
    Pixel8* bottom = strip.Row<Pixel8>(1);
    top[0] = a, top[1] = b, bottom[0] = a, bottom[1] = b;              // opaque block
    top[2] = a, top[3] = clear, bottom[2] = clear, bottom[3] = clear;  // one opaque sample in four
    HostImage row(3, 2, Depth::Bits8);
    row.Fill(Pixel16{1, 2, 3, 4});
    const Rect src{0, 0, 4, 2}, dst{1, 1, 3, 2};
    ASSERT_EQ(CopyScaled(strip.Buffer(), row.Buffer(), &src, &dst), 0);
    EXPECT_EQ(row.Row<Pixel8>(1)[1], (Pixel8{50, 0, 100, 255}));
    // The transparent samples add no white: the colour is the opaque one's, the alpha a quarter.
    EXPECT_EQ(row.Row<Pixel8>(1)[2], (Pixel8{100, 0, 0, 64}));
    EXPECT_EQ(row.Row<Pixel8>(0)[1], (Pixel8{0, 0, 0, 0}));  // outside the destination: untouched
}

TEST(HostCopy, RectanglesOutsideTheirImagesAreRefusedAndNothingIsWritten) {
    const HostImage source = Pair8();
    HostImage target(2, 1, Depth::Bits8);
    target.Fill(Pixel16{257, 257, 257, 257});
    const Rect inside{0, 0, 2, 1};
    for (const Rect bad : {Rect{0, 0, 3, 1}, Rect{-1, 0, 1, 1}, Rect{1, 0, 0, 1}, Rect{0, 0, 2, 2}}) {
        EXPECT_NE(CopyScaled(source.Buffer(), target.Buffer(), &bad, &inside), 0);
        EXPECT_NE(CopyScaled(source.Buffer(), target.Buffer(), &inside, &bad), 0);
    }
    EXPECT_EQ(target.Row<Pixel8>(0)[0], (Pixel8{1, 1, 1, 1}));
}

}  // namespace
}  // namespace Quivara::Standin

namespace Quivara::Standin {
namespace {

TEST(HostImageStorage, AdoptedStorageIsLaidOutAsTheImagesOwnAndReleasedOnceWhenTheLastMoveGoes) {
    for (const Depth depth : {Depth::Bits8, Depth::Bits16}) {
        const HostImage own(5, 3, depth);
        // Rows of (5 + 3 padding) pixels: 32 or 64 bytes each, three of them.
        ASSERT_EQ(HostImage::StorageBytes(5, 3, depth), std::size_t(PixelSize(depth)) * 8 * 3);
        std::vector<std::uint64_t> words(HostImage::StorageBytes(5, 3, depth) / 8);
        int released = 0;
        void* seen = nullptr;
        {
            HostImage adopted = HostImage::Adopt(5, 3, depth, words.data(), [&](void* p) {
                ++released;
                seen = p;
            });
            EXPECT_EQ(adopted.Buffer().RowBytes, own.Buffer().RowBytes);
            EXPECT_EQ(adopted.Buffer().Flags, own.Buffer().Flags);
            EXPECT_EQ(adopted.Buffer().PixelData, words.data());
            adopted.Row<std::uint8_t>(2)[0] = 0x7f;  // row 2 starts two rows into the storage
            EXPECT_EQ(reinterpret_cast<std::uint8_t*>(words.data())[2 * own.Buffer().RowBytes], 0x7f);
            HostImage moved = std::move(adopted);
            EXPECT_EQ(released, 0);
            const HostImage copy = moved.Clone();  // a copy of its own, not of the storage
            EXPECT_NE(copy.Buffer().PixelData, words.data());
            EXPECT_EQ(copy.Row<std::uint8_t>(2)[0], 0x7f);
        }
        EXPECT_EQ(released, 1);
        EXPECT_EQ(seen, words.data());
    }
}

}  // namespace
}  // namespace Quivara::Standin

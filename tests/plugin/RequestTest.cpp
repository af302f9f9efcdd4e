// The render command's reading of the parameters: each pop-up item decoded into what the
// engine draws, values no pop-up can deliver decoded to nothing, and the one refusal.
#include "Params.h"
#include "Render.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>

namespace Quivara::Testing {
namespace {

// A parameter list at the effect's defaults, with one value changed.
struct List {
    std::array<ParamSlot, ParamCount> Slots{};
    std::array<ParamSlot*, ParamCount> Pointers{};
    HostInput In{};
    ImageBuffer Output{};

    List() {
        for (std::size_t i = 0; i < Slots.size(); ++i) Pointers[i] = &Slots[i];
        Set(ParamWaveType, 1);
        Set(ParamWaveHeight, 10 << 16);
        Set(ParamPinning, 1);
        Set(ParamAntialiasing, 1);
        In.Quality = 1;
    }
    // Every value part starts with its value, whatever the parameter's type.
    void Set(ParamIndex i, std::int32_t raw) { Slots[i].Value.Popup.Value = raw; }
    RenderRequest Read() const { return ReadRequest(In, Pointers.data(), Output); }
};

TEST(Request, WaveTypeItemsAreTheShapesInTheirListOrder) {
    struct Case {
        std::int32_t Item;
        WaveShape Want;
    };
    const Case cases[] = {{1, WaveSine},       {2, WaveSquare},     {3, WaveTriangle},
                          {4, WaveSawtooth},   {5, WaveCircle},     {6, WaveSemicircle},
                          {7, WaveUncircle},   {8, WaveNoise},      {9, WaveSmoothNoise},
                          // Values the pop-up cannot deliver displace nothing.
                          {0, WaveNone},       {10, WaveNone},      {-1, WaveNone},
                          {INT_MIN, WaveNone}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Item);
        List list;
        list.Set(ParamWaveType, c.Item);
        EXPECT_EQ(list.Read().Shape, c.Want);
    }
}

TEST(Request, PinningItemsSelectTheirEdges) {
    struct Flags {
        std::int32_t Pinning;
        bool Left, Right, Top, Bottom, Center;
    };
    const Flags table[] = {
        {1, false, false, false, false, false}, {2, true, true, true, true, false},
        {3, false, false, false, false, true},  {4, false, false, false, false, false},
        {5, true, false, false, false, false},  {6, false, false, true, false, false},
        {7, false, true, false, false, false},  {8, false, false, false, true, false},
        {9, false, false, false, false, false}, {10, false, false, true, true, false},
        {11, true, true, false, false, false},
        // Values the pop-up cannot deliver pin nothing.
        {0, false, false, false, false, false}, {12, false, false, false, false, false},
        {-1, false, false, false, false, false},
    };
    for (const Flags& f : table) {
        SCOPED_TRACE(f.Pinning);
        List list;
        list.Set(ParamPinning, f.Pinning);
        const PinEdges p = list.Read().Pins;
        EXPECT_EQ(p.Left, f.Left);
        EXPECT_EQ(p.Right, f.Right);
        EXPECT_EQ(p.Top, f.Top);
        EXPECT_EQ(p.Bottom, f.Bottom);
        EXPECT_EQ(p.Center, f.Center);
    }
}

// The factor is the item plus one; outside Low..High a final render is refused, since the
// factor would be 0 or less (a division by zero) or unbounded. A draft never reads it.
TEST(Request, AntialiasingGivesTheFactorOrTheRefusal) {
    struct Case {
        std::int32_t Item;
        std::int32_t Samples;  // in a final render
    };
    const Case cases[] = {{1, 2}, {2, 3}, {3, 4}, {0, 0}, {4, 0}, {-1, 0}, {INT_MIN, 0}, {INT_MAX, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Item);
        List list;
        list.Set(ParamAntialiasing, c.Item);
        const RenderRequest finalRender = list.Read();
        EXPECT_TRUE(finalRender.Supersampled);
        EXPECT_EQ(finalRender.SamplesPerAxis, c.Samples);
        if (c.Samples == 0) {
            ASSERT_NE(RefusalOf(finalRender), nullptr);
            EXPECT_STREQ(RefusalOf(finalRender), "Quivara: Antialiasing must be Low, Medium or High.");
        } else {
            EXPECT_EQ(RefusalOf(finalRender), nullptr);
        }
        list.In.Quality = 0;
        const RenderRequest draftRender = list.Read();
        EXPECT_FALSE(draftRender.Supersampled);
        EXPECT_EQ(draftRender.SamplesPerAxis, 1);
        EXPECT_EQ(RefusalOf(draftRender), nullptr);
    }
}

// Any non-zero Quality is a final render; the output's 16-bit bit alone picks the depth.
TEST(Request, QualityAndDepthComeFromTheHostsRecords) {
    List list;
    list.In.Quality = -5;
    list.Output.Flags = ~ImageFlag16Bit;
    EXPECT_TRUE(list.Read().Supersampled);
    EXPECT_FALSE(list.Read().Output16Bit);
    list.Output.Flags = ImageFlag16Bit;
    EXPECT_TRUE(list.Read().Output16Bit);
}

}  // namespace
}  // namespace Quivara::Testing

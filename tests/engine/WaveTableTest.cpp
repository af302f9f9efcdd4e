// The wave tables: every shape entry by entry, the values a reader checks by eye, the
// host calls that build them, and choices that are not shapes.
#include "FakeHost.h"
#include "WaveTable.h"
#include "support/WaveModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

namespace Quivara::Testing {
namespace {

using Table = ModelTable;

constexpr double TwoPi = 6.283185307179586;

// Builds through a fake host whose mathematics is the C library's, logging its calls.
struct Built {
    Table Entries{};
    std::vector<FakeCall> Calls;
};

// The whole table is filled with prefill before the build, so an entry the build skips comes back
// as prefill. The default, 0x5A5A5A5A, is far above 65536, so a skipped entry also fails the range
// checks. The entries and the call log are copied out because the table and the host are locals.
Built Build(WaveShape shape, std::int32_t prefill = 0x5A5A5A5A) {
    FakeHost host;
    WaveTable table;
    std::fill(std::begin(table.Entry), std::end(table.Entry), prefill);
    BuildWaveTable(host.Port(), shape, table);
    Built b;
    std::copy(std::begin(table.Entry), std::end(table.Entry), b.Entries.begin());
    b.Calls = host.Calls;
    return b;
}

struct Shape {
    const char* Name;
    WaveShape Type;  // the model's number for it is the same
    // Entries 0, 1, 32, 64, 127, 128, 192, 255: the values worth checking by eye.
    std::array<std::int32_t, 8> Telling;
};

// Two rows can be followed by hand. Triangle climbs 1024 per entry from -65536, so entry 32 is
// -65536 + 32768 = -32768 and entry 128 is 65536. Sawtooth climbs 512 per entry, so entry 255 is
// -65536 + 130560 = 65024.
const Shape kShapes[] = {
    {"Sine", WaveSine, {0, 1608, 46341, 65536, 1608, 0, -65536, -1608}},
    {"Square", WaveSquare, {65536, 65536, 65536, 65536, 65536, -65536, -65536, -65536}},
    {"Triangle", WaveTriangle, {-65536, -64512, -32768, 0, 64512, 65536, 0, -64512}},
    {"Sawtooth", WaveSawtooth, {-65536, -65024, -49152, -32768, -512, 0, 32768, 65024}},
    {"Circle", WaveCircle, {0, 11540, 56756, 65536, 11540, 0, -65536, -11540}},
    {"Semicircle", WaveSemicircle, {65536, 49184, -21160, -47976, -65532, -65536, -47976, 49184}},
    {"Uncircle", WaveUncircle, {65536, 53996, 8780, 0, 53996, -65536, 0, -53996}},
    {"Noise", WaveNoise, {-4252, -34868, -47400, -57980, 22212, 14120, 51468, 36012}},
    {"SmoothNoise", WaveSmoothNoise, {2399, 2337, -6790, -1005, -411, -1117, 7530, 2336}},
};

// Position k here names the entry whose value sits at position k of Telling, so both lists must
// keep the same order: k = 2 compares entry 32, which is 46341 for Sine.
constexpr int kTellingIndex[8] = {0, 1, 32, 64, 127, 128, 192, 255};

TEST(WaveTable, TellingValuesOfEveryShape) {
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.Name);
        const Built b = Build(shape.Type);
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(b.Entries[kTellingIndex[k]], shape.Telling[k]) << "entry " << kTellingIndex[k];
        }
    }
}

TEST(WaveTable, EveryEntryOfEveryShapeAndNothingElseIsWritten) {
    // Two different prefills: an entry left unwritten would keep one of them.
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.Name);
        const Table want = ModelWaveTable(shape.Type);
        for (const std::int32_t prefill : {0x5A5A5A5A, -1}) {
            const Built b = Build(shape.Type, prefill);
            for (int i = 0; i < 256; ++i) ASSERT_EQ(b.Entries[i], want[i]) << "entry " << i;
        }
    }
}

TEST(WaveTable, EveryEntryLiesWithinOnePeriodsRange) {
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.Name);
        const Built b = Build(shape.Type);
        for (int i = 0; i < 256; ++i) {
            EXPECT_GE(b.Entries[i], -65536) << "entry " << i;
            EXPECT_LE(b.Entries[i], 65536) << "entry " << i;
        }
    }
}

TEST(WaveTable, SineIsOddAboutHalfAPeriodAndEvenAboutAQuarter) {
    const Table t = Build(WaveSine).Entries;
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[128], 0);
    // Starts at 1 because the mirror of entry 0 would be entry 256, past the end. Entry 1 is 1608
    // and entry 255 is -1608; entry 128 is its own mirror, which forces it to 0.
    for (int i = 1; i < 256; ++i) EXPECT_EQ(t[256 - i], -t[i]) << "entry " << i;
    // Mirrors the first half about entry 64: entries 1 and 127 are both 1608.
    for (int i = 0; i <= 128; ++i) EXPECT_EQ(t[128 - i], t[i]) << "entry " << i;
}

TEST(WaveTable, SquareHasTwoHalvesAndNoZero) {
    const Table t = Build(WaveSquare).Entries;
    // A count equal to the length of the range accounts for every entry in it, so no zero or
    // intermediate value can sit at either edge.
    EXPECT_EQ(std::count(t.begin(), t.begin() + 128, 65536), 128);
    EXPECT_EQ(std::count(t.begin() + 128, t.end(), -65536), 128);
}

TEST(WaveTable, TrianglePeaksOnceAndIsSymmetric) {
    const Table t = Build(WaveTriangle).Entries;
    EXPECT_EQ(std::count(t.begin(), t.end(), 65536), 1);
    EXPECT_EQ(t[128], 65536);
    EXPECT_EQ(t[64], 0);
    EXPECT_EQ(t[192], 0);
    for (int i = 1; i < 256; ++i) EXPECT_EQ(t[256 - i], t[i]) << "entry " << i;
}

TEST(WaveTable, SawtoothStopsOneStepShortOfFullScale) {
    const Table t = Build(WaveSawtooth).Entries;
    // At 512 per entry, full scale would fall on entry 256, which is entry 0 of the next period
    // and holds -65536. The highest value present is therefore 65536 - 512 = 65024.
    EXPECT_EQ(*std::max_element(t.begin(), t.end()), 65024);
    EXPECT_EQ(t[255], 65024);
    EXPECT_EQ(std::count(t.begin(), t.end(), 65536), 0);
    EXPECT_EQ(t[128], 0);
}

TEST(WaveTable, CircleAndUncircleHalvesAreNegations) {
    for (const WaveShape type : {WaveCircle, WaveUncircle}) {
        SCOPED_TRACE(type);
        const Table t = Build(type).Entries;
        for (int k = 0; k < 128; ++k) EXPECT_EQ(t[k + 128], -t[k]) << "entry " << k;
    }
    const Table uncircle = Build(WaveUncircle).Entries;
    // On either side of the zero at entry 64, x is 1/64 from the centre. The root of 1 - 1/4096
    // falls short of 1 by about 1/8192, and 65536 / 8192 gives 8.
    EXPECT_EQ(uncircle[63], 8);
    EXPECT_EQ(uncircle[65], 8);
}

TEST(WaveTable, SemicircleIsOneDipThatIsNotZeroMean) {
    const Table t = Build(WaveSemicircle).Entries;
    EXPECT_EQ(std::count(t.begin(), t.end(), 65536), 1);
    EXPECT_EQ(t[0], 65536);
    for (int k = 1; k < 256; ++k) EXPECT_EQ(t[256 - k], t[k]) << "entry " << k;
    // The values follow 65536 - 131072 * sqrt(1 - x * x) with x = -1 + k / 128, which crosses zero
    // where x * x = 0.75, near k = 17.15. Entry 17 is thus just above zero and entry 18 below it.
    EXPECT_EQ(t[17], 265);
    EXPECT_EQ(t[18], -1487);
    // Positive only near the rim: the sign changes between 17 and 18 and between 238 and 239.
    for (int k = 0; k < 256; ++k) EXPECT_EQ(t[k] > 0, k <= 17 || k >= 239) << "entry " << k;
    EXPECT_EQ(std::accumulate(t.begin(), t.end(), std::int64_t{0}), -9569574);
}

TEST(WaveTable, NoiseIsAFixedPatternOfMultiplesOfFour) {
    const Table t = Build(WaveNoise).Entries;
    EXPECT_EQ(t[0], -4252);
    EXPECT_EQ(t[1], -34868);
    // The fourth state passes 2^31 - 1: entries from here on show a signed state.
    EXPECT_EQ(t[2], -20292);
    EXPECT_EQ(t[3], 43756);
    EXPECT_EQ(t[255], 36012);
    const auto [lo, hi] = std::minmax_element(t.begin(), t.end());
    EXPECT_EQ(*lo, -64444);
    // minmax_element reports the first smallest and the last largest entry, so no earlier entry is
    // as low as entry 214 and no later one as high as entry 134.
    EXPECT_EQ(lo - t.begin(), 214);
    EXPECT_EQ(*hi, 65216);
    EXPECT_EQ(hi - t.begin(), 134);
    for (int i = 0; i < 256; ++i) {
        // The remainder takes the sign of the dividend, so comparing with 0 works for negative
        // entries too: -4252 % 4 is 0. The bound 65532 is the largest multiple of 4 below 65536.
        EXPECT_EQ(t[i] % 4, 0) << "entry " << i;
        EXPECT_LE(t[i], 65532) << "entry " << i;
    }
    // The generator restarts on every build.
    EXPECT_EQ(Build(WaveNoise).Entries, t);
}

TEST(WaveTable, SmoothNoiseIsTwentyTruncatingPasses) {
    const Table t = Build(WaveSmoothNoise).Entries;
    EXPECT_EQ(t[0], 2399);
    EXPECT_EQ(t[1], 2337);
    EXPECT_EQ(t[2], 2121);
    EXPECT_EQ(t[3], 1694);
    EXPECT_EQ(t[255], 2336);
    EXPECT_EQ(*std::min_element(t.begin(), t.end()), -25198);
    EXPECT_EQ(*std::max_element(t.begin(), t.end()), 20327);
    EXPECT_EQ(Build(WaveSmoothNoise).Entries, t);
}

// Only three shapes need the host: the sine calls Sine once per entry, the circles
// SquareRoot once per distinct x, all in ascending order.
TEST(WaveTable, HostMathematicsIsCalledOncePerSampleInOrder) {
    {
        SCOPED_TRACE("Sine");
        const Built b = Build(WaveSine);
        ASSERT_EQ(b.Calls.size(), 256u);
        for (int i = 0; i < 256; ++i) {
            EXPECT_EQ(b.Calls[i].Op, "Sine");
            // The comparison is exact, with no tolerance. Scaling by 1/256, a power of two, does
            // not round, so i * TwoPi is the one rounded step and the result depends on the exact
            // double in TwoPi.
            EXPECT_EQ(b.Calls[i].Arg, (i * TwoPi) * (1.0 / 256)) << "entry " << i;
        }
    }
    struct Circular {
        WaveShape Type;
        int Calls;
        int PerUnit;  // x = -1 + k / PerUnit
    };
    for (const Circular c : {Circular{WaveCircle, 128, 64}, Circular{WaveSemicircle, 256, 128},
                             Circular{WaveUncircle, 128, 64}}) {
        SCOPED_TRACE(c.Type);
        const Built b = Build(c.Type);
        ASSERT_EQ(b.Calls.size(), std::size_t(c.Calls));
        for (int k = 0; k < c.Calls; ++k) {
            // PerUnit is a power of two, so x, its square and 1 - x * x are exact in a double and
            // can be compared without a tolerance. For Circle, k = 32 gives x = -0.5 and the
            // argument 0.75; k = 0 gives 0.
            const double x = -1.0 + double(k) / c.PerUnit;
            EXPECT_EQ(b.Calls[k].Op, "SquareRoot");
            EXPECT_EQ(b.Calls[k].Arg, 1.0 - x * x) << "k " << k;
        }
    }
    for (const WaveShape type : {WaveSquare, WaveTriangle, WaveSawtooth, WaveNoise, WaveSmoothNoise}) {
        SCOPED_TRACE(type);
        EXPECT_TRUE(Build(type).Calls.empty());
    }
}

// WaveNone, and any value the enumeration holds that is no shape.
TEST(WaveTable, ChoicesOutsideTheNineShapesLeaveTheTableAlone) {
    for (const std::int32_t type : {0, 10, -1, std::numeric_limits<std::int32_t>::min(),
                                    std::numeric_limits<std::int32_t>::max()}) {
        SCOPED_TRACE(type);
        // This prefill is outside the range of the shapes, so finding it in all 256 entries means
        // no shape was written there.
        const Built b = Build(static_cast<WaveShape>(type), 0x13579BDF);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(b.Entries[i], 0x13579BDF) << "entry " << i;
        EXPECT_TRUE(b.Calls.empty());
    }
}

}  // namespace
}  // namespace Quivara::Testing

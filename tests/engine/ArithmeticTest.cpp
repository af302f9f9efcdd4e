// The conversions every warp quantity goes through, and the per-sample table index.
#include "Arithmetic.h"
#include "Kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace Quivara {
namespace {

constexpr std::int32_t Int32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t Int32Max = std::numeric_limits<std::int32_t>::max();
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

TEST(Arithmetic, TruncationTowardZeroAndItsOneAnswerForWhatDoesNotFit) {
    struct Case {
        double In;
        std::int32_t Want;
    };
    const Case cases[] = {
        {2.9, 2},
        {-2.9, -2},
        {-0.7, 0},
        {2147483647.9, Int32Max},
        {-2147483648.9, Int32Min},
        {2147483648.0, Int32Min},
        {-2147483649.0, Int32Min},
        {1e300, Int32Min},
        {Inf, Int32Min},
        {-Inf, Int32Min},
        {NaN, Int32Min},
    };
    for (const Case& c : cases) EXPECT_EQ(TruncateToInt32(c.In), c.Want) << c.In;
}

TEST(Arithmetic, RoundToFixedAddsTheHalfToTheProductBeforeTruncating) {
    struct Case {
        const char* Name;
        double In;
        std::int32_t Want;
    };
    const Case cases[] = {
        {"One", 1.0, 65536},
        {"MinusOne", -1.0, -65536},
        {"HalfAwayFromZero", 0.5 / 65536, 1},
        {"NegativeHalfAwayFromZero", -0.5 / 65536, -1},
        {"NegativeZero", -0.0, 0},
        {"JustUnderAHalf", 0.49 / 65536, 0},
        // 0.5 - 2^-54 is below a half, but adding 0.5 in double rounds up to 1.0: the rule
        // gives 1 where rounding the exact product would give 0.
        {"AdditionRoundsUp", 0.49999999999999994 / 65536, 1},
        {"ThreePointTwoSteps", 3.2, 209715},
        {"MinusThreePointTwo", -3.2, -209715},
        {"PastThirtyTwoBits", 32768.0, Int32Min},
        {"NotANumber", NaN, Int32Min},
    };
    for (const Case& c : cases) EXPECT_EQ(RoundToFixed(c.In), c.Want) << c.Name;
    // Symmetric for every value in a period's range.
    for (int i = -65536; i <= 65536; i += 97) {
        const double v = std::sin(i * 0.001);
        EXPECT_EQ(RoundToFixed(-v), -RoundToFixed(v)) << v;
    }
}

TEST(Arithmetic, WrapAroundIsTwosComplement) {
    EXPECT_EQ(WrapAdd(Int32Max, 1), Int32Min);
    EXPECT_EQ(WrapAdd(Int32Min, -1), Int32Max);
    EXPECT_EQ(WrapSub(Int32Min, 5898240), 2141585408);
    EXPECT_EQ(WrapNeg(Int32Min), Int32Min);
    EXPECT_EQ(WrapAdd(-32767, 65536), 32769);
}

// The index truncates toward zero, then keeps its low 8 bits.
TEST(TableIndex, TruncatesTowardZeroAndWrapsOntoTheTable) {
    struct Case {
        const char* Name;
        Fixed Phase;
        double Start;
        unsigned Want;
    };
    const Case cases[] = {
        {"JustBelowZeroIsZero", 0, -0.7, 0},
        {"JustAboveMinusOne", 0, -0.9999, 0},
        {"MinusOnePointTwoIsTheLastEntry", 0, -1.2, 255},
        {"ThreePointTwoSteps", 209715, 0.0, 3},
        {"PhaseAndStartAdd", 209715, -98.0, 162},  // 3.19997 - 98 = -94.8: entry -94
        {"OnePeriodOn", 256 << 16, 0.5, 0},
        {"NegativeAccumulator", -(3 << 16), 0.0, 253},
        {"LowestAccumulator", Int32Min, 0.0, 0},  // -32768 is a whole number of periods
        {"SumOutOfRange", 0, 3e9, 0},
        {"NotANumber", 0, NaN, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(TableIndex(c.Phase, c.Start), c.Want) << c.Name;
}

// A chunk's indices, worked out several at a time, against TableIndex column by column:
// starts far from zero, sums that leave the 32 bits or are not numbers, steps that wrap the
// accumulator, and lengths that leave tails of every size.
TEST(TableIndex, OfAChunkAreEachColumnsOwn) {
    struct Case {
        const char* Name;
        Fixed Phase;
        Fixed Step;
        double Start;
    };
    const Case cases[] = {
        {"Default", 0, 209715, 0.0},
        {"NegativeStep", 12345, -654321, 17.25},
        {"WrapsTheAccumulator", Int32Max - 3 * 65536, 2 << 16, 0.0},
        {"LargeStepsWrapOften", Int32Min, Int32Max / 3, -3.5},
        {"StartNearTheLimit", 0, 1 << 16, 2147450000.0},
        {"SumsLeaveTheRange", 7, 1 << 30, 2147483000.0},
        {"NegativeStartTruncatesUp", -5, 31, -1e9},
        {"NotANumber", 0, 65536, NaN},
        {"Infinite", 0, 65536, -Inf},
        {"TinyStart", 1, 1, 1e-300},
    };
    for (const Case& c : cases) {
        for (const std::int32_t n : {1, 3, 4, 5, 8, 13, ChunkColumns}) {
            std::int32_t got[ChunkColumns];
            TableIndices(c.Phase, c.Step, c.Start, n, got);
            Fixed phase = c.Phase;
            for (std::int32_t k = 0; k < n; ++k) {
                phase = WrapAdd(phase, c.Step);
                ASSERT_EQ(got[k], static_cast<std::int32_t>(TableIndex(phase, c.Start))) << c.Name << ", column " << k << " of " << n;
            }
        }
    }
}

// Positions of a chunk: the table's displacement plus the column's and the row's, each
// coordinate wrapping on its own.
TEST(TableIndex, PositionsOfAChunkWrapEachCoordinate) {
    WarpSetup w{};
    w.DisplaceX = Int32Max;
    w.DisplaceY = Int32Min + 1;
    WaveTable table{};
    for (int i = 0; i < WaveTableSize; ++i) table.Entry[i] = (i * 2053) % 131073 - 65536;
    const DisplacementTable d(w, table);
    std::int32_t idx[ChunkColumns];
    for (std::int32_t k = 0; k < ChunkColumns; ++k) idx[k] = (k * 37) % WaveTableSize;
    for (const Fixed x : {0, Int32Max - 100000, Int32Min}) {
        for (const std::int32_t n : {1, 2, 4, 7, ChunkColumns}) {
            Displacement at[ChunkColumns];
            UnpinnedPositions(d, idx, n, x, 32768, Int32Max, at);
            for (std::int32_t k = 0; k < n; ++k) {
                const Fixed column = WrapAdd(x, static_cast<Fixed>(32768u * static_cast<std::uint32_t>(k)));
                ASSERT_EQ(at[k].X, WrapAdd(column, d.Entry[idx[k]].X)) << x << ", column " << k;
                ASSERT_EQ(at[k].Y, WrapAdd(Int32Max, d.Entry[idx[k]].Y)) << x << ", column " << k;
            }
        }
    }
}

}  // namespace
}  // namespace Quivara

// An animated file's delays as the host's times: exact on the delays' own time scale.
#include "cli/job/FrameTimes.h"

#include <gtest/gtest.h>

#include <vector>

namespace Quivara::Cli {
namespace {

using Files::FrameDelay;

TEST(FrameTimes, DelaysGiveEachFrameItsOwnExactTime) {
    struct Case {
        const char* Name;
        std::vector<FrameDelay> Delays;
        std::uint32_t TimeScale, Mean;  // the rate a movie plays them at
        std::vector<std::int64_t> Starts;  // empty: n * Mean
        int Quick;
    };
    const Case cases[] = {
        // A 10 fps GIF: frame n at n/10 s, in hundredths; a steady rate.
        {"equal", {{10, 100}, {10, 100}, {10, 100}}, 100, 10, {}, 0},
        {"varied", {{10, 100}, {20, 100}, {5, 100}, {40, 100}}, 100, 19, {0, 10, 30, 35, 75}, 0},
        // 0 and 1 hundredths play as 10, and all-quick frames are a steady 10 fps.
        {"quick", {{0, 100}, {1, 100}, {2, 100}}, 100, 7, {0, 10, 20, 22}, 2},
        {"all quick", {{0, 100}, {0, 100}}, 100, 10, {}, 2},
        // Thousandths and hundredths share a time scale of 1000.
        {"mixed scales", {{5, 100}, {125, 1000}}, 1000, 88, {0, 50, 175}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto times = TimesOfDelays(c.Delays);
        ASSERT_TRUE(times);
        EXPECT_EQ(times->Rate.TimeScale, c.TimeScale);
        EXPECT_EQ(times->Rate.FrameDuration, c.Mean);
        EXPECT_EQ(times->Starts, c.Starts);
        EXPECT_EQ(times->Quick, c.Quick);
    }
    // No delays, or parts of a second with no common scale the host holds: none.
    EXPECT_FALSE(TimesOfDelays({}));
    EXPECT_FALSE(TimesOfDelays({{1, 999983}, {1, 999979}}));
}

TEST(FrameTimes, AGifKeepsTheDelaysOfTheFramesRendered) {
    const auto varied = TimesOfDelays({{10, 100}, {20, 100}, {5, 100}, {40, 100}});
    ASSERT_TRUE(varied);
    EXPECT_EQ(GifDelays(*varied, 0, 3), (std::vector<std::uint16_t>{10, 20, 5, 40}));
    EXPECT_EQ(GifDelays(*varied, 1, 2), (std::vector<std::uint16_t>{20, 5}));
    EXPECT_EQ(StartOf(*varied, 3), 35);
    // Thousandths rounded to hundredths, never to 0.
    const auto fine = TimesOfDelays({{125, 1000}, {22, 1000}, {4, 1000}});
    ASSERT_TRUE(fine);
    EXPECT_EQ(GifDelays(*fine, 0, 2), (std::vector<std::uint16_t>{13, 2, 10}));
}

}  // namespace
}  // namespace Quivara::Cli

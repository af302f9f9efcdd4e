// What every bridge does with a host's values: times to a ratio, the effect's rows at the
// host's strides, and the module found beside the bridge.
#include "bridges/common/BridgeModule.h"
#include "bridges/common/HostValues.h"
#include "bridges/common/Session.h"
#include "standin/ParamNames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace Quivara::Bridges {
namespace {

// Checks what a bridge does with the values a host hands it. TimeFromUnits takes a double and the
// number of its units in a second, and gives an optional pair, Time over Scale. The tests compare
// that pair both as whole numbers and as a quotient in doubles. A Session renders through the test
// module and returns an empty string, or the reason it could not. LoadModuleBeside reports failure
// by throwing, so its test reads the exception's text.
constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

TEST(TimeFromUnits, FindsTheRatioHostsMeantByTheirDoubles) {
    struct Case {
        const char* Name;
        double Value;
        std::uint32_t Units;
        std::int32_t Time;
        std::uint32_t Scale;
    };
    // The wanted ratios are in lowest terms: 40.0 at 1000 units a second is 40/1000, so 1/25, and
    // frame 1000 at 30000/1001 is 1001000/30000, so 1001/30. A time too small to matter, 1e-13,
    // becomes 0/1 and is not refused.
    const Case cases[] = {
        {"zero", 0.0, 1, 0, 1},
        {"melt's 1/25 s", 1 / 25.0, 1, 1, 25},
        {"ffmpeg's 40 ms", 40.0, 1000, 1, 25},
        {"ffmpeg's frame 7 at 25 fps", 7 * 0.04 * 1000, 1000, 7, 25},
        {"NTSC frame 1 in ms", 1 * (1001.0 / 30000.0) * 1000, 1000, 1001, 30000},
        {"NTSC frame 1000 as MLT divides", 1000 / (30000.0 / 1001.0), 1, 1001, 30},
        {"negative", -0.5, 1, -1, 2},
        {"whole seconds", 86400.0, 1, 86400, 1},
        {"the 32-bit limit", 2147483647.0, 1, 2147483647, 1},
        {"below a picosecond", 1e-13, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto t = TimeFromUnits(c.Value, c.Units);
        ASSERT_TRUE(t.has_value());
        EXPECT_EQ(t->Time, c.Time);
        EXPECT_EQ(t->Scale, c.Scale);
    }
}

TEST(TimeFromUnits, EveryFrameOfCommonRatesRendersAtTheToolsTime) {
    // The effect divides the pair in doubles; the tool passes frame n at n * D over N.
    const std::pair<std::uint32_t, std::uint32_t> rates[] = {{24, 1}, {25, 1}, {30000, 1001}, {60000, 1001}, {50, 1}};
    for (const auto& [n, d] : rates) {
        // 997 shares no factor with any rate's numerator, so the 201 frames visited at each rate
        // fall on varied fractions of a second.
        for (std::int64_t frame = 0; frame < 200000; frame += 997) {
            const double seconds = double(frame) / (double(n) / double(d));  // as MLT computes it
            const double ms = double(frame) * (double(d) / double(n)) * 1000;  // as ffmpeg computes it
            for (const auto& t : {TimeFromUnits(seconds, 1), TimeFromUnits(ms, 1000)}) {
                ASSERT_TRUE(t.has_value());
                // Exact equality is fair here: both terms fit a double exactly, and division
                // rounds equal fractions to the same double, so 7/25 and 280/1000 agree to the
                // last bit. A ratio that is only close can fail.
                ASSERT_EQ(double(t->Time) / double(t->Scale), double(frame * d) / double(n))
                    << "frame " << frame << " at " << n << "/" << d;
            }
        }
    }
}

TEST(TimeFromUnits, KeepsAnyRepresentableTimeCloseAndRefusesTheRest) {
    // The tolerance grows with the time. 2e9 + 0.37 may be off by about 2, since Time has 32 bits
    // and even a Scale of 2 would need 4000000000; 1e-9 may come out as 0.
    for (const double v : {0.123456789, 1234.56789e-3, 3.14159265358979, 1e-9, 99999.999999, 2e9 + 0.37}) {
        SCOPED_TRACE(v);
        const auto t = TimeFromSeconds(v);
        ASSERT_TRUE(t.has_value());
        EXPECT_NEAR(double(t->Time) / double(t->Scale), v, std::max(v * 1e-9, 1e-9));
    }
    // 2147483648 and -2147483649 lie one past either end of a 32-bit Time. NaN compares false with
    // everything, so a plain range test could let it through.
    for (const double v : {NaN, Inf, -Inf, -3.6893488147419103e20, 2147483648.0, -2147483649.0, 1.8446744073709552e10}) {
        SCOPED_TRACE(v);
        EXPECT_FALSE(TimeFromSeconds(v).has_value());
    }
    // With no units in a second there is nothing to divide by, so the answer is empty.
    EXPECT_FALSE(TimeFromUnits(1.0, 0).has_value());
}

TEST(Session, RendersHostRowsAtAnyStrideAndTellsWhyItCannot) {
    Session s(Standin::PluginModule::Load(QUIVARA_TEST_MODULE));
    // A 5x3 frame whose pixels name their place, rows 7 pixels apart in and 6 out.
    std::vector<std::uint8_t> in(7 * 4 * 3), out(6 * 4 * 3, 0xEE);
    // Input rows start 28 bytes apart. Pixel (4, 2) begins at byte (2 * 7 + 4) * 4 = 72 and holds
    // 160, 160, 9, 255, so a row or column read from the wrong place shows in the comparison.
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            std::uint8_t* p = &in[std::size_t((y * 7 + x) * 4)];
            p[0] = std::uint8_t(x * 40), p[1] = std::uint8_t(y * 80), p[2] = 9, p[3] = 255;
        }
    }
    s.SetValue(Standin::FindParam(s.Params(), "Wave Height"), 0);  // the effect copies its input
    HostPixels p{5, 3, Standin::Depth::Bits8, 7 * 4, 6 * 4};
    ASSERT_EQ(s.Render(in.data(), out.data(), p, {}), "");
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(0, std::memcmp(&out[std::size_t(y * 6 * 4)], &in[std::size_t(y * 7 * 4)], 5 * 4)) << "row " << y;
        // Output rows are 24 bytes apart but hold 20 bytes of pixels; byte 20 keeps its 0xEE fill
        // only if the copy stops at the row's width.
        EXPECT_EQ(out[std::size_t(y * 6 * 4 + 5 * 4)], 0xEE) << "past row " << y;
    }
    EXPECT_EQ(s.Render(in.data(), out.data(), HostPixels{}, {}), "");  // nothing to render
    // The buffers hold 84 and 72 bytes, so this size has to be refused before any pixel is
    // touched, and the reason must name it.
    const std::string why = s.Render(in.data(), out.data(), HostPixels{INT32_MAX, 1, Standin::Depth::Bits16, 0, 0}, {});
    EXPECT_NE(why.find("2147483647x1"), std::string::npos) << why;
}

TEST(LoadModuleBeside, NamesEveryPlaceItLooked) {
    // The variable must be unset first, or its path would be reported in place of the listed ones.
    ASSERT_EQ(unsetenv("QUIVARA_MODULE"), 0);
    try {
        LoadModuleBeside(reinterpret_cast<const void*>(&TimeFromUnits), {"nowhere/Quivara.so", "../nor/here.so"});
        FAIL() << "found a module";
    } catch (const Standin::ModuleError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("nowhere/Quivara.so"), std::string::npos) << what;
        // Only the tail is matched, so the message may write the leading ../ in another form.
        EXPECT_NE(what.find("nor/here.so"), std::string::npos) << what;
        EXPECT_NE(what.find("QUIVARA_MODULE"), std::string::npos) << what;
    }
    ASSERT_EQ(setenv("QUIVARA_MODULE", "/no/such/Quivara.so", 1), 0);
    try {
        LoadModuleBeside(reinterpret_cast<const void*>(&TimeFromUnits), {});
        FAIL() << "found a module";
    } catch (const Standin::ModuleError& e) {
        EXPECT_NE(std::string(e.what()).find("named by $QUIVARA_MODULE"), std::string::npos) << e.what();
    }
    // The environment belongs to the whole process, so later tests would see the bad path.
    unsetenv("QUIVARA_MODULE");
}

}  // namespace
}  // namespace Quivara::Bridges

// --time in time units or in seconds.
#include "cli/options/TimeValue.h"
#include "cli/options/RenderOptions.h"

#include <gtest/gtest.h>

#include <string>

namespace Quivara::Cli {
namespace {

// A bare number is already a count of time units and ignores the scale: 45 stays 45. A trailing s
// multiplies by the scale, and the product must be whole: 1.5 s at 30 is 45.
TEST(ParseTime, TakesUnitsOrSecondsThatComeToWholeUnits) {
    struct Case {
        const char* Text;
        std::uint32_t Scale;
        std::int32_t Want;
    };
    // Either side of the decimal point may be left empty, and trailing zeros change nothing. The
    // lowest value is written as a subtraction because 2147483648 by itself does not fit an int.
    const Case cases[] = {
        {"45", 30, 45},          {"-7", 30, -7},           {"1.5s", 30, 45},
        {"-1.5s", 30, -45},      {"0s", 30, 0},            {".5s", 2, 1},
        {"2.s", 24, 48},         {"1.001s", 1000, 1001},   {"1.0010000s", 1000, 1001},
        // 1001/30000 s a frame, NTSC: a frame's time in seconds is exact at its own scale.
        {"0.0333666s", 10000000, 333666},
        // The host's range at both ends, and a scale that makes a thousandth-odd second whole.
        {"2147483647s", 1, 2147483647},  {"-2147483648s", 1, -2147483647 - 1},
        {"0.0009765625s", 1024, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseTime(c.Text, c.Scale), c.Want) << c.Text << " at " << c.Scale;
}

// 1.01 s at 30 is 30.3 units, so the message offers 30 and 31. Below zero the lower neighbour
// still comes first: -31, then -30.
TEST(ParseTime, RefusesSecondsBetweenUnitsNamingTheTwoNearest) {
    struct Case {
        const char* Text;
        std::uint32_t Scale;
        const char* Message;
    };
    // Message may be just a fragment of the whole text. 2147483647.5 s at 1 is both fractional and
    // out of range, and the range message is the one expected.
    const Case cases[] = {
        {"1.01s", 30, "--time \"1.01s\": 30.3 time units at --time-scale 30, not a whole number; the nearest are 30 "
                      "(1 s) and 31 (1.03333 s)"},
        {"-1.01s", 30, "the nearest are -31 (-1.03333 s) and -30 (-1 s)"},
        {"0.1s", 24, "the nearest are 2 (0.0833333 s) and 3 (0.125 s)"},
        {"2147483648s", 1, "--time \"2147483648s\": past the host's 32-bit time"},
        {"2147483647.5s", 1, "past the host's 32-bit time"},
        {"1.5", 30, "--time \"1.5\": expected a whole number of time units"},
        {"s", 30, "or seconds like 1.5s"},
        {"1.5ms", 30, "--time \"1.5ms\": expected"},
        {"1e3s", 30, "--time \"1e3s\": expected"},
        {"1s", 0, "--time-scale 0 has no seconds"},
    };
    for (const Case& c : cases) {
        try {
            ParseTime(c.Text, c.Scale);
            // Records a failure without throwing, so the remaining cases still run.
            ADD_FAILURE() << c.Text << " was taken";
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace Quivara::Cli

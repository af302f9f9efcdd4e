// Frame-number patterns in file names.
#include "cli/Common.h"
#include "cli/Sequence.h"

#include <gtest/gtest.h>

#include <string>

namespace Quivara::Cli {
namespace {

TEST(FramePattern, ExpandsEachSpellingOfTheFrameNumber) {
    struct Case {
        const char* Path;
        std::int64_t Frame;
        const char* Want;
    };
    const Case cases[] = {
        {"shot.####.exr", 7, "shot.0007.exr"},   {"shot.#.exr", 123, "shot.123.exr"},
        {"shot.%04d.exr", 7, "shot.0007.exr"},   {"shot.%d.exr", 7, "shot.7.exr"},
        {"shot.%4d.exr", 7, "shot.   7.exr"},    {"a#b/shot.##.png", 3, "a#b/shot.03.png"},
        {"%%/f.%012d.png", 5, "%%/f.000000000005.png"},
        {"f.############.png", 5, "f.000000000005.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path);
        const auto p = FramePattern::Find("OUTPUT", c.Path);
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(p->Expand(c.Frame), c.Want);
    }
    EXPECT_FALSE(FramePattern::Find("OUTPUT", "100%.png").has_value());
    EXPECT_FALSE(FramePattern::Find("OUTPUT", "dir#1/plain.png").has_value());
}

TEST(FramePattern, RefusesTwoPatternsAndAbsurdPaddingNamingThePath) {
    const char* bad[] = {"a.##.%02d.png", "f.%013d.png", "f.#############.png", "f.%99999999999d.png",
                         "f.%999999999999999999999d.png"};
    for (const char* path : bad) {
        SCOPED_TRACE(path);
        try {
            FramePattern::Find("OUTPUT", path);
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("OUTPUT \"") + path + "\""), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace Quivara::Cli

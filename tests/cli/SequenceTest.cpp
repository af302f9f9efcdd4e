// Frame-number patterns in file names, and the list of frames a job renders.
#include "cli/Common.h"
#include "cli/Sequence.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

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

// Every frame of the list, through At(), as a plain vector.
std::vector<std::int64_t> Frames(const FrameList& list) {
    std::vector<std::int64_t> frames;
    for (std::int64_t i = 0; i < list.Count(); ++i) frames.push_back(list.At(i));
    return frames;
}

TEST(FrameList, FiltersAndSlicesKeepTheFramesInOrderAcrossRuns) {
    const FrameList range = FrameList::Of(FrameRange{1001, 1010});
    EXPECT_EQ(range.Count(), 10);
    EXPECT_EQ(range.Runs().size(), 1u);
    EXPECT_EQ(range.At(0), 1001);
    EXPECT_EQ(range.At(9), 1010);

    // Gaps split the runs; indices run on across them.
    const FrameList missing = range.Filter([](std::int64_t n) { return n != 1003 && n != 1004 && n != 1008; });
    EXPECT_EQ(Frames(missing), (std::vector<std::int64_t>{1001, 1002, 1005, 1006, 1007, 1009, 1010}));
    ASSERT_EQ(missing.Runs().size(), 3u);
    EXPECT_EQ(missing.First(), 1001);
    EXPECT_EQ(missing.Last(), 1010);

    struct Case {
        std::int64_t Begin, End;
        std::vector<std::int64_t> Want;
    };
    const Case slices[] = {
        {0, 2, {1001, 1002}},                    // one run, whole
        {1, 4, {1002, 1005, 1006}},              // across a gap
        {2, 7, {1005, 1006, 1007, 1009, 1010}},  // to the end
        {6, 99, {1010}},                         // clamped at the end
        {-5, 1, {1001}},                         // clamped at the start
        {4, 4, {}},
    };
    for (const Case& c : slices) {
        SCOPED_TRACE(testing::Message() << c.Begin << " to " << c.End);
        const FrameList slice = missing.Slice(c.Begin, c.End);
        EXPECT_EQ(Frames(slice), c.Want);
        EXPECT_EQ(slice.Count(), std::int64_t(c.Want.size()));
    }

    // A huge range is a run, not a list of numbers.
    const FrameList huge = FrameList::Of(FrameRange{0, 99999999});
    EXPECT_EQ(huge.Count(), 100000000);
    EXPECT_EQ(huge.At(12345678), 12345678);
    EXPECT_EQ(huge.Slice(50000000, 50000002).At(1), 50000001);
}

TEST(FrameList, AppendMergesNeighboursAndRefusesFramesOutOfOrder) {
    FrameList list;
    EXPECT_TRUE(list.Empty());
    for (std::int64_t n : {3, 4, 5, 9, 10}) list.Append(n);
    EXPECT_EQ(list.Runs().size(), 2u);
    EXPECT_EQ(Frames(list), (std::vector<std::int64_t>{3, 4, 5, 9, 10}));
    EXPECT_THROW(list.Append(10), std::invalid_argument);
    EXPECT_THROW(list.Append(7), std::invalid_argument);
    EXPECT_THROW(list.At(5), std::out_of_range);
    EXPECT_THROW(list.At(-1), std::out_of_range);
}

}  // namespace
}  // namespace Quivara::Cli

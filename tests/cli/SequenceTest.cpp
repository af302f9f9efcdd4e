// Frame-number patterns in file names, and the list of frames a job renders.
#include "cli/options/CommandLine.h"
#include "cli/options/Sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Existing files are found by listing a folder and reading each name back into its frame:
// only the exact name the pattern gives for a frame counts.
TEST(FramePattern, ReadsAFrameNumberBackOnlyFromTheNameItGives) {
    struct Case {
        const char* Pattern;
        const char* Path;
        std::int64_t Frame;  // -1: not a name of the pattern
    };
    const Case cases[] = {
        {"shot.####.exr", "shot.0007.exr", 7},       {"shot.####.exr", "shot.12345.exr", 12345},
        {"shot.####.exr", "shot.007.exr", -1},       {"shot.####.exr", "shot.00007.exr", -1},
        {"shot.####.exr", "shot.0007.exr.tmp", -1},  {"shot.####.exr", "shot.-007.exr", -1},
        {"shot.####.exr", "shot.00a7.exr", -1},      {"shot.#.exr", "shot.0.exr", 0},
        {"shot.#.exr", "shot.01.exr", -1},           {"shot.%4d.exr", "shot.   7.exr", 7},
        {"shot.%4d.exr", "shot.0007.exr", -1},       {"dir/s.##.png", "dir/s.99.png", 99},
        {"dir/s.##.png", "s.99.png", -1},            {"f.#.png", "f.99999999999999999999.png", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Pattern) + " " + c.Path);
        const auto frame = FramePattern::Find("INPUT", c.Pattern)->FrameOf(c.Path);
        EXPECT_EQ(frame.value_or(-1), c.Frame);
    }
    EXPECT_EQ(FramePattern::Find("INPUT", "a/b/s.#.png")->FolderPart(), "a/b/");
    EXPECT_EQ(FramePattern::Find("INPUT", "s.#.png")->FolderPart(), "");
    EXPECT_EQ(FramePattern::Find("INPUT", "/s.#.png")->FolderPart(), "/");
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

TEST(FrameList, ContainsExactlyItsFrames) {
    FrameList list;
    for (std::int64_t n : {3, 4, 5, 9, 20, 21}) list.Append(n);
    for (std::int64_t n = -1; n <= 23; ++n) {
        const bool in = (n >= 3 && n <= 5) || n == 9 || n == 20 || n == 21;
        EXPECT_EQ(list.Contains(n), in) << n;
    }
    EXPECT_FALSE(FrameList().Contains(0));
    EXPECT_TRUE(FrameList::Of(FrameRange{0, 99999999}).Contains(99999999));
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

// Every frame in exactly one slice, in order, each slice one contiguous run of the list,
// their lengths differing by at most one: over lists with gaps and with fewer frames
// than slices.
TEST(FrameSlice, CutsEveryListIntoRunsThatCoverItOnce) {
    const FrameList gappy = FrameList::Of(FrameRange{10, 30}).Filter([](std::int64_t n) { return n % 7 != 0; });
    const FrameList lists[] = {FrameList::Of(FrameRange{0, 0}), FrameList::Of(FrameRange{1001, 1100}), gappy,
                               FrameList::Of(FrameRange{5, 7})};
    for (const FrameList& list : lists) {
        for (std::int64_t n : {1, 2, 3, 7, 8, 100, 101}) {
            SCOPED_TRACE(testing::Message() << list.Count() << " frames in " << n << " slices");
            std::vector<std::int64_t> joined;
            std::int64_t shortest = list.Count(), longest = 0;
            for (std::int64_t k = 0; k < n; ++k) {
                const std::vector<std::int64_t> part = Frames(FrameSlice{k, n}.Of(list));
                joined.insert(joined.end(), part.begin(), part.end());
                shortest = std::min<std::int64_t>(shortest, std::int64_t(part.size()));
                longest = std::max<std::int64_t>(longest, std::int64_t(part.size()));
            }
            EXPECT_EQ(joined, Frames(list));  // in order, none twice, none left out
            EXPECT_LE(longest - shortest, 1);
        }
    }
    // Worked numbers: 10 frames in 4 slices are 3, 3, 2 and 2 long, the longer first.
    const FrameList ten = FrameList::Of(FrameRange{0, 9});
    EXPECT_EQ(Frames(FrameSlice{0, 4}.Of(ten)), (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_EQ(Frames(FrameSlice{1, 4}.Of(ten)), (std::vector<std::int64_t>{3, 4, 5}));
    EXPECT_EQ(Frames(FrameSlice{2, 4}.Of(ten)), (std::vector<std::int64_t>{6, 7}));
    EXPECT_EQ(Frames(FrameSlice{3, 4}.Of(ten)), (std::vector<std::int64_t>{8, 9}));
    // The largest range in the most slices stays exact.
    const FrameList huge = FrameList::Of(FrameRange{0, 99999999});
    const FrameList last = FrameSlice{999999999, 1000000000}.Of(huge);
    EXPECT_TRUE(last.Empty());
    // 10^8 = 7 * 14285714 + 2: two slices of 14285715 come first.
    const FrameList middle = FrameSlice{3, 7}.Of(huge);
    EXPECT_EQ(middle.First(), 2 * 14285715 + 14285714);
    EXPECT_EQ(middle.Count(), 14285714);
}

TEST(FrameSlice, ParsesKOfNFromZeroAndNamesABadValue) {
    const FrameSlice s = FrameSlice::Parse("3/8");
    EXPECT_EQ(s.Index, 3);
    EXPECT_EQ(s.Count, 8);
    EXPECT_EQ(FrameSlice::Parse("0/1").Count, 1);
    struct Bad {
        const char* Text;
        const char* Says;
    };
    const Bad bad[] = {
        {"8/8", "K is 0 to 7 for N = 8"},  {"9/8", "K is 0 to 7"},      {"0/0", "at least 1"},
        {"3", "expected K/N"},             {"a/b", "expected K/N"},     {"-1/8", "expected K/N"},
        {"1/8/2", "expected K/N"},         {"/8", "expected K/N"},      {"1 /8", "expected K/N"},
        {"0/1000000001", "expected K/N"},  {"", "expected K/N"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.Text);
        try {
            FrameSlice::Parse(b.Text);
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(std::string("--slice \"") + b.Text + "\""), std::string::npos) << what;
            EXPECT_NE(what.find(b.Says), std::string::npos) << what;
        }
    }
}

// GIF keeps a frame's delay in hundredths of a second in 16 bits: the delay is the nearest
// one, and a rate past either end plays at that end, said so.
TEST(FrameRate, GifDelaysAreTheNearestHundredthsWithinSixteenBits) {
    struct Case {
        const char* Fps;
        std::uint16_t Hundredths;
        bool Clamped;
    };
    const Case cases[] = {
        {"25", 4, false},          {"24", 4, false},          {"30", 3, false},     {"60", 2, false},
        {"100", 1, false},         {"30000/1001", 3, false},  {"1/655", 65500, false}, {"100/65535", 65535, false},
        {"101", 1, true},          {"2147483647", 1, true},   {"1/656", 65535, true}, {"1/2147483647", 65535, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Fps);
        const FrameRate::GifDelay delay = FrameRate::Parse(c.Fps).ForGif();
        EXPECT_EQ(delay.Hundredths, c.Hundredths);
        EXPECT_EQ(delay.Clamped, c.Clamped);
    }
}

}  // namespace
}  // namespace Quivara::Cli

// quivara render --checksum: what works in every build, image files or not.
#include "Tool.h"
#include "standin/Image.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

namespace Quivara::Testing {
namespace {

// "FRAME HASH" lines as a map; a single hash under frame -1.
std::map<long, std::string> Hashes(const std::string& out) {
    // A map keeps the frames sorted and one entry per number. A frame printed twice therefore
    // shrinks the count, and a caller that checks the size notices.
    std::map<long, std::string> hashes;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // The first space decides the form of the line: "12 00ff..." has its space at index 2, so
        // the key is 12 and the hash starts at index 3.
        const auto space = line.find(' ');
        if (space == std::string::npos) {
            hashes[-1] = line;
        } else {
            // std::stol throws when the text before the space is not a number, which fails the
            // calling test instead of filing the line under a wrong frame.
            hashes[std::stol(line.substr(0, space))] = line.substr(space + 1);
        }
    }
    return hashes;
}

// Three runs at one size are compared. The first gives the reference, the second names the test
// card as input and must print the same, and the third changes one parameter and must not.
TEST(RenderChecksum, IsSixteenHexDigitsAndFollowsTheParameters) {
    ScratchDir dir;
    const ToolRun a = RunTool({"render", "--checksum", "--size", "48x32"}, dir.Path());
    ASSERT_EQ(a.Status, 0) << a.Err;
    EXPECT_TRUE(a.Err.empty()) << a.Err;
    // Sixteen digits and the newline make 17. This is an ASSERT because the later comparisons mean
    // little if the output is not a hash at all.
    ASSERT_EQ(a.Out.size(), 17u) << a.Out;
    // The first character that is not a lower-case hex digit must be the newline at index 16, so
    // upper-case digits, a prefix or a space would fail.
    EXPECT_EQ(a.Out.find_first_not_of("0123456789abcdef"), 16u);
    EXPECT_EQ(RunTool({"render", "--checksum", "--size", "48x32", "builtin:testcard"}, dir.Path()).Out, a.Out);
    EXPECT_NE(RunTool({"render", "--checksum", "--size", "48x32", "--wave-height", "3"}, dir.Path()).Out, a.Out);
}

// Frame n at 24 frames per second lies at time n on a scale of 24. A single render with --time n
// --time-scale 24 must then give the hash that the sequence prints for frame n.
TEST(RenderChecksum, SequenceFramesTravelAndEqualSingleFramesAtTheirTimes) {
    ScratchDir dir;
    const std::vector<std::string> common{"render", "--checksum", "--size", "40x24", "--wave-speed", "2"};
    auto args = common;
    args.insert(args.end(), {"--frames", "3-6", "--fps", "24"});
    const ToolRun seq = RunTool(args, dir.Path());
    ASSERT_EQ(seq.Status, 0) << seq.Err;
    const auto frames = Hashes(seq.Out);
    // Frames 3 to 6 inclusive are four. The count is asserted before the loop because at() throws
    // for a frame that is absent.
    ASSERT_EQ(frames.size(), 4u) << seq.Out;
    for (long n = 3; n <= 6; ++n) {
        SCOPED_TRACE(n);
        auto single = common;
        single.insert(single.end(), {"--time", std::to_string(n), "--time-scale", "24"});
        const ToolRun one = RunTool(single, dir.Path());
        ASSERT_EQ(one.Status, 0) << one.Err;
        // Hashes() dropped the newline when it split the lines, so it is put back. Comparing the
        // whole output also shows that a single render prints its hash without a frame number.
        EXPECT_EQ(frames.at(n) + "\n", one.Out);
        // Frame 3 is the first in the map and has no earlier frame to differ from.
        if (n > 3) {
            EXPECT_NE(frames.at(n), frames.at(n - 1)) << "the wave should have moved";
        }
    }
    // Frames are independent renders: how many run at once changes nothing.
    for (const char* jobs : {"1", "3"}) {
        // The whole output is compared as text, so the lines must also come in the same order when
        // several frames render at once.
        auto again = args;
        again.insert(again.end(), {"--jobs", jobs});
        EXPECT_EQ(RunTool(again, dir.Path()).Out, seq.Out) << "--jobs " << jobs;
    }
}

TEST(RenderChecksum, FpsAsARatioTimesEachFrame) {
    ScratchDir dir;
    // At 30000/1001 frames per second, frame 2 is at time 2002 of 30000.
    const ToolRun seq = RunTool({"render", "--checksum", "--size", "24x16", "--frames", "2", "--fps", "30000/1001"},
                                dir.Path());
    // The same moment is given directly: two frames of 1001 units each, on a scale of 30000 units
    // per second.
    const ToolRun one = RunTool({"render", "--checksum", "--size", "24x16", "--time", "2002", "--time-scale", "30000"},
                                dir.Path());
    ASSERT_EQ(seq.Status, 0) << seq.Err;
    EXPECT_EQ(Hashes(seq.Out).at(2) + "\n", one.Out);
}

// Each row is appended to "render --checksum" and must be refused with status 2, one line on
// stderr and nothing on stdout. A new option or check gets its row in the table.
TEST(RenderChecksum, UsageErrorsNameTheOptionAndExitTwo) {
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        // Searched for as a substring of stderr, so a row needs only the part of the message that
        // matters to it.
        const char* Message;
    };
    // Some limits follow from arithmetic. 0.01 seconds at 30 units per second is 0.3 of a unit, so
    // it names no whole time. 9223372036854775808 is 2 to the power of 63, one more than a signed
    // 64-bit number holds.
    const Case cases[] = {
        {"unknown option", {"--frobnicate"}, "--frobnicate"},
        {"unknown item", {"--wave-type", "zigzag"}, "--wave-type \"zigzag\": expected sine, square"},
        // A slip of the fingers gets the name meant.
        {"mistyped option", {"--wave-hieght", "5"}, "--wave-hieght; did you mean --wave-height? (see quivara render"},
        {"mistyped options", {"--dept=8", "--wave_speed", "2"}, "did you mean --wave-speed for --wave_speed, --depth for --dept=8?"},
        {"mistyped item", {"--wave-type", "sinus"}, "or an item number 1 to 9; did you mean sine?"},
        {"item cut short", {"--pinning", "left"}, "did you mean left-edge?"},
        {"value out of range", {"--wave-height", "32001"}, "--wave-height \"32001\": expected -32000 to 32000"},
        {"beyond fixed point", {"--wave-height", "40000"}, "--wave-height \"40000\": expected -32000 to 32000"},
        {"item out of range", {"--pinning", "12"}, "--pinning \"12\": expected an item number 1 to 11"},
        {"not a number", {"--wave-width", "wide"}, "--wave-width \"wide\": expected a number"},
        {"malformed ratio", {"--downsample", "1/x"}, "--downsample \"1/x\": expected a ratio"},
        {"upsampling", {"--downsample", "2/1"}, "--downsample \"2/1\": expected a reduction"},
        {"upsampling one axis", {"--downsample", "1/2", "--downsample-y", "3/2"}, "--downsample-y \"3/2\": expected a reduction"},
        {"malformed frame range", {"--frames", "a-b"}, "--frames \"a-b\": expected FIRST-LAST"},
        {"backward frame range", {"--frames", "5-2"}, "--frames \"5-2\": the last frame comes before the first"},
        {"frames with a time", {"--frames", "0-2", "--time", "4"}, "--time and --time-scale: not with --frames"},
        {"bad fps", {"--frames", "0-2", "--fps", "0"}, "--fps \"0\""},
        {"fps without frames", {"--fps", "24"}, "--fps: only with --frames"},
        {"bad size", {"--size", "0x10"}, "--size \"0x10\": expected WIDTHxHEIGHT"},
        // The effect refuses an empty frame in high quality and draws nothing in low.
        {"frame without pixels", {"--size", "0x10", "--unchecked"}, "--size \"0x10\": a frame without pixels"},
        {"frame without rows", {"--size", "5x0", "--unchecked", "--quality", "low"}, "--size \"5x0\": a frame without pixels"},
        {"output with checksum", {"in.png", "out.png"}, "give only INPUT"},
        {"size for a file", {"--size", "8x6", "in.png"}, "--size: only for the built-in test card"},
        // Columns past 32767 came out transparent: no 16.16 sample position reaches them.
        {"past the sample positions", {"--size", "40000x4"}, "--size \"40000x4\": expected WIDTHxHEIGHT, each 1 to 32767"},
        {"past them unchecked", {"--size", "4x32768", "--unchecked"}, "--size \"4x32768\": at most 32767 pixels a side"},
        // An empty value is not the option left out.
        {"empty number", {"--wave-height", ""}, "--wave-height \"\": an empty value"},
        {"empty item", {"--wave-type", ""}, "--wave-type \"\": an empty value"},
        {"empty ratio", {"--downsample", ""}, "--downsample \"\": an empty value"},
        {"empty depth", {"--depth", ""}, "--depth \"\": an empty value"},
        {"empty frames", {"--frames", ""}, "--frames \"\": an empty value"},
        {"empty time scale", {"--time-scale", ""}, "--time-scale \"\": an empty value"},
        {"empty input", {""}, "\"\": an empty file name"},
        // Each value as given, with what is valid.
        {"no reduction even unchecked", {"--downsample", "0/0"}, "--downsample \"0/0\": expected a reduction"},
        {"too large in any notation", {"--wave-height", "1e308"}, "--wave-height \"1e308\": expected -32000 to 32000"},
        {"past 64 bits", {"--time", "9223372036854775808"}, "--time \"9223372036854775808\": expected a whole number"},
        {"jobs out of range", {"--jobs", "5000"}, "--jobs \"5000\": expected 0 (every core) to 1024"},
        {"seconds between frames", {"--time", "0.01s"}, "--time \"0.01s\": 0.3 time units at --time-scale 30"},
        {"no such colour", {"--background", "mauve"}, "--background \"mauve\": expected black, white"},
        {"jpeg quality out of range", {"--jpeg-quality", "0"}, "--jpeg-quality \"0\": expected 1 to 100"},
        {"jpeg quality with no JPEG", {"--jpeg-quality", "80"}, "--jpeg-quality: only for a JPEG OUTPUT (.jpg)"},
    };
    // The folder stays without the in.png and out.png that some rows name, so those rows also show
    // that the options are judged before the files are looked for.
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> args{"render", "--checksum"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const ToolRun run = RunTool(args, dir.Path());
        // EXPECT and not ASSERT, so that one wrong row does not hide the results of the rows after
        // it.
        EXPECT_EQ(run.Status, 2) << run.Err;
        EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
        // Position 0 means that stderr begins with the command's name, not merely that the name
        // occurs in it.
        EXPECT_EQ(run.Err.find("quivara render: "), 0u) << run.Err;
        EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << "one line: " << run.Err;
        EXPECT_TRUE(run.Out.empty()) << run.Out;
    }
    // --unchecked would not pass it either, so the message does not suggest it.
    const ToolRun noReduction = RunTool({"render", "--checksum", "--downsample", "0/0"}, dir.Path());
    EXPECT_EQ(noReduction.Err.find("--unchecked"), std::string::npos) << noReduction.Err;
    // Progress calls are counted from 1, so 0 names none of them. The trace command has the same
    // status for a usage error, under its own name.
    const ToolRun trace = RunTool({"trace", "--cancel-at", "0"}, dir.Path());
    EXPECT_EQ(trace.Status, 2);
    EXPECT_EQ(trace.Err, "quivara trace: --cancel-at \"0\": expected a Progress call's number, from 1\n");
    // The effect answers an empty frame at high quality as out of memory; trace says why.
    const ToolRun empty = RunTool({"trace", "--size", "0x10", "--unchecked"}, dir.Path());
    // Trace succeeds although the effect refused: the refusal is part of what it reports on
    // stdout, and the explanation goes to stderr.
    EXPECT_EQ(empty.Status, 0);
    EXPECT_NE(empty.Out.find("{\"result\":516}"), std::string::npos) << empty.Out;
    EXPECT_NE(empty.Err.find("quivara trace: note: an output 0 pixels wide leaves the effect no strip to allocate"),
              std::string::npos)
        << empty.Err;
}

// Starts a sequence far too long to finish, interrupts it, and checks that the status, the printed
// hashes and the closing report agree with each other.
TEST(RenderChecksum, CtrlCStopsTheRendersAndExits130) {
    ScratchDir dir;
    // Long enough that the interrupt lands mid-render whatever the machine.
    const pid_t pid = StartTool({"render", "--checksum", "--size", "2000x1500", "--antialiasing", "high",
                                 "--frames", "0-199", "--jobs", "2"},
                                dir.Path());
    // Until the process catches SIGINT, the signal's default action would end it at once, without
    // the report that is checked below.
    ASSERT_TRUE(WaitUntilCatching(pid, SIGINT));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into the render
    kill(pid, SIGINT);
    // The clock starts after the signal, so the limit at the end measures how long stopping takes
    // and not the render before it.
    const auto start = std::chrono::steady_clock::now();
    const ToolRun run = FinishTool(pid, dir.Path());
    // The shell's convention for a signal: 128 plus the number of SIGINT, which is 2.
    EXPECT_EQ(run.Status, 130) << run.Err;
    // Frames finished before the stop may have printed their hashes, in order from the
    // first; the stopped ones print none.
    std::istringstream lines(run.Out);
    std::string line;
    // Counts the lines and is also the frame number that the next line must carry, so a gap or a
    // swapped pair fails.
    int frames = 0;
    while (std::getline(lines, line)) {
        EXPECT_EQ(line.rfind(std::to_string(frames) + " ", 0), 0u) << line;
        // The digits of the frame number, a space and sixteen hex digits: a line for frame 12 has
        // 2 + 17 = 19 characters.
        EXPECT_EQ(line.size(), std::to_string(frames).size() + 17) << line;
        ++frames;
    }
    EXPECT_LT(frames, 200) << "not every frame";
    // The task's report comes last, and counts what was not made as cancelled.
    EXPECT_TRUE(std::regex_match(run.Err, std::regex("quivara render: cancelled\nquivara render: frames 0-199: " +
                                                     std::to_string(frames) + " rendered, 0 skipped, 0 failed, " +
                                                     std::to_string(200 - frames) + " cancelled, [0-9.]+ s\n")))
        << run.Err;
    // Stopped at the next Progress call (a row), not after the whole sequence.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

}  // namespace
}  // namespace Quivara::Testing

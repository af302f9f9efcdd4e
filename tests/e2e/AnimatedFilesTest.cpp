// Animated files and numbered inputs rendered whole, as movies are: an animated GIF at its
// own frames' delays, and a numbered input as the frames found.
#include "Tool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace Quivara::Testing {
namespace {

namespace fs = std::filesystem;

// The offset of each frame's delay in a GIF, from its graphic control blocks (the files
// here are small enough that no pixel data looks like one).
std::vector<std::size_t> DelayOffsets(const std::string& gif) {
    std::vector<std::size_t> at;
    for (auto k = gif.find("\x21\xF9\x04"); k != std::string::npos; k = gif.find("\x21\xF9\x04", k + 1)) {
        at.push_back(k + 4);
    }
    return at;
}

std::vector<int> Delays(const fs::path& path) {
    const std::string gif = ReadText(path);
    std::vector<int> delays;
    for (const std::size_t k : DelayOffsets(gif)) {
        delays.push_back(std::uint8_t(gif[k]) | std::uint8_t(gif[k + 1]) << 8);
    }
    return delays;
}

// A four-frame GIF of the test card whose frames last 0.1, 0.2, 0.05 and 0.4 s.
void MakeAnimation(const ScratchDir& dir) {
    const ToolRun run = RunTool({"render", "--size", "24x16", "--pinning", "all-edges", "--frames", "0-3", "anim.gif"},
                                dir.Path());
    ASSERT_EQ(run.Status, 0) << run.Err;
    std::string gif = ReadText(dir / "anim.gif");
    const std::vector<std::size_t> at = DelayOffsets(gif);
    ASSERT_EQ(at.size(), 4u);
    const int delays[] = {10, 20, 5, 40};
    for (std::size_t k = 0; k < 4; ++k) gif[at[k]] = char(delays[k]), gif[at[k] + 1] = 0;
    WriteText(dir / "anim.gif", gif);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(AnimatedFiles, AGifRendersWholeEachFrameAtItsOwnDelay) {
    ScratchDir dir;
    MakeAnimation(dir);
    // Whole by default, into a GIF that keeps the delays; --frames narrows the range.
    ToolRun run = RunTool({"render", "anim.gif", "out.gif"}, dir.Path());
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(Delays(dir / "out.gif"), (std::vector<int>{10, 20, 5, 40}));
    EXPECT_NE(run.Err.find("frames 0-3: 4 rendered"), std::string::npos) << run.Err;
    run = RunTool({"render", "anim.gif", "part.gif", "--frames", "1-2"}, dir.Path());
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(Delays(dir / "part.gif"), (std::vector<int>{20, 5}));
    // --fps overrides the delays, and says so.
    run = RunTool({"render", "anim.gif", "steady.gif", "--fps", "25"}, dir.Path());
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(Delays(dir / "steady.gif"), (std::vector<int>{4, 4, 4, 4}));
    EXPECT_NE(run.Err.find("--fps 25: the frames of anim.gif are timed at that rate, not by its own delays (0.05 to "
                           "0.4 s each)"),
              std::string::npos)
        << run.Err;
    // A movie plays at one rate, and says which.
    run = RunTool({"render", "anim.gif", "out.mp4"}, dir.Path());
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_NE(run.Err.find("out.mp4: a movie plays its frames at one rate, here 5.26316 per second"), std::string::npos)
        << run.Err;

    // Frame n renders at the time the delays before it add up to, in hundredths: each
    // frame's input (the GIF's frames, as a wave of 0 gives them back) rendered at that
    // time gives the frame's pixels.
    run = RunTool({"render", "anim.gif", "in.#.png", "--wave-height", "0"}, dir.Path());
    ASSERT_EQ(run.Status, 0) << run.Err;
    run = RunTool({"render", "anim.gif", "--checksum", "--frames", "0-3"}, dir.Path());
    ASSERT_EQ(run.Status, 0) << run.Err;
    const std::vector<std::string> frames = Lines(run.Out);
    ASSERT_EQ(frames.size(), 4u);
    const char* hundredths[] = {"0", "10", "30", "35"};
    for (int n = 0; n < 4; ++n) {
        const ToolRun one = RunTool({"render", "in." + std::to_string(n) + ".png", "--checksum", "--time",
                                     hundredths[n], "--time-scale", "100"},
                                    dir.Path());
        ASSERT_EQ(one.Status, 0) << one.Err;
        EXPECT_EQ(std::to_string(n) + " " + Lines(one.Out).at(0), frames[std::size_t(n)]) << n;
    }
    // Not at 30 per second, as it was.
    run = RunTool({"render", "in.2.png", "--checksum", "--time", "2", "--time-scale", "30"}, dir.Path());
    EXPECT_NE("2 " + Lines(run.Out).at(0), frames[2]);

    // Into a still, the first frame, with a word about the others.
    run = RunTool({"render", "anim.gif", "first.png"}, dir.Path());
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_NE(run.Err.find("anim.gif holds 4 images; rendering the first"), std::string::npos) << run.Err;
}

TEST(AnimatedFiles, AWebpsFramesAreTimedByItsOwnDelaysInThousandths) {
    ScratchDir dir;
    // Four frames of 0.1 s, which the image library reads without their timing.
    const std::string make = "cd '" + dir.Path().string() +
                             "' && ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=32x24:rate=10:duration=0.4 "
                             "-c:v libwebp_anim -lossless 1 -loop 0 anim.webp";
    ASSERT_EQ(std::system(make.c_str()), 0);
    ToolRun run = RunTool({"render", "anim.webp", "in.#.png", "--wave-height", "0"}, dir.Path());
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Err.find("no delays"), std::string::npos) << run.Err;
    run = RunTool({"render", "anim.webp", "--checksum", "--frames", "3"}, dir.Path());
    ASSERT_EQ(run.Status, 0) << run.Err;
    const ToolRun one =
        RunTool({"render", "in.3.png", "--checksum", "--time", "300", "--time-scale", "1000"}, dir.Path());
    EXPECT_EQ("3 " + Lines(one.Out).at(0), Lines(run.Out).at(0));
    run = RunTool({"render", "anim.webp", "out.gif"}, dir.Path());
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(Delays(dir / "out.gif"), (std::vector<int>{10, 10, 10, 10}));
}

TEST(AnimatedFiles, AGifRenderedWholeIsSlicedAndResumedAsASequenceIs) {
    ScratchDir dir;
    MakeAnimation(dir);
    ToolRun run = RunTool({"render", "anim.gif", "f.####.png", "--slice", "1/2"}, dir.Path());
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"anim.gif", "f.0002.png", "f.0003.png"}));
    run = RunTool({"render", "anim.gif", "f.####.png", "--resume"}, dir.Path());
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_NE(run.Err.find("frames 0-3: 2 rendered, 2 skipped, 0 failed"), std::string::npos) << run.Err;
    run = RunTool({"render", "anim.gif", "f.####.png", "--resume"}, dir.Path());
    EXPECT_NE(run.Err.find("frames 0-3: 0 rendered, 4 skipped, 0 failed"), std::string::npos) << run.Err;
}

TEST(NumberedInputs, WithoutFramesTheFramesFoundRenderAndAGapIsSaid) {
    ScratchDir dir;
    for (const char* n : {"1", "2", "3", "5"}) {
        const ToolRun made = RunTool({"render", "--size", "16x12", "--time", n, std::string("in.") + n + ".png"},
                                     dir.Path());
        ASSERT_EQ(made.Status, 0) << made.Err;
    }
    ToolRun run = RunTool({"render", "in.#.png", "out.#.png"}, dir.Path());
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_NE(run.Err.find("in.#.png: 1 of frames 1-5 is missing: 4; rendering the 4 there are (--frames 1-5 refuses "
                           "a gap)"),
              std::string::npos)
        << run.Err;
    EXPECT_NE(run.Err.find("frames 1-5: 4 rendered, 0 skipped, 0 failed"), std::string::npos) << run.Err;
    for (const char* n : {"1", "2", "3", "5"}) EXPECT_TRUE(fs::exists(dir / (std::string("out.") + n + ".png"))) << n;
    EXPECT_FALSE(fs::exists(dir / "out.4.png"));
    // Each frame at its own number's time, as with --frames.
    run = RunTool({"render", "in.#.png", "--checksum"}, dir.Path());
    const ToolRun asked = RunTool({"render", "in.#.png", "--checksum", "--frames", "1-3"}, dir.Path());
    ASSERT_EQ(asked.Status, 0) << asked.Err;
    const std::vector<std::string> all = Lines(run.Out), some = Lines(asked.Out);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 3), some);
    EXPECT_EQ(all[3].substr(0, 2), "5 ");

    struct Refused {
        std::vector<std::string> Args;
        int Status;
        const char* Message;
    };
    const Refused refused[] = {
        // --frames asks for every frame of its range.
        {{"in.#.png", "o.#.png", "--frames", "1-5"}, 1, "in.#.png: 1 of frames 1-5 is missing: 4"},
        {{"none.#.png", "o.#.png"}, 1, "none.#.png: no file in this folder is named by this frame-number pattern"},
        {{"in.#.png", "one.png"}, 2, "\"one.png\": 4 frames need a frame-number pattern"},
        {{"in.1.png", "o.#.png"}, 2, "\"o.#.png\" has a frame-number pattern: give --frames"},
    };
    for (const Refused& r : refused) {
        std::vector<std::string> args{"render"};
        args.insert(args.end(), r.Args.begin(), r.Args.end());
        SCOPED_TRACE(r.Message);
        run = RunTool(args, dir.Path());
        EXPECT_EQ(run.Status, r.Status) << run.Err;
        EXPECT_NE(run.Err.find(r.Message), std::string::npos) << run.Err;
    }
}

}  // namespace
}  // namespace Quivara::Testing

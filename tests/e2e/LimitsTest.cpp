// The edges of what the tool takes: the longest names, the largest sizes and ranges, and
// the rates a format cannot keep. Each is either done right or refused before any render.
#include "Tool.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace Quivara::Testing {
namespace {

#ifdef QUIVARA_WITH_IMAGE_IO
// A name of 255 bytes, the most a file system takes, is written like any other: its
// temporary name must fit too.
TEST(Limits, TheLongestFileNameIsWrittenAndLeavesNoTemporaryFile) {
    ScratchDir dir;
    const std::string ascii = std::string(251, 'a') + ".png";
    std::string accented;  // two bytes a letter: no cut may fall inside one
    while (accented.size() + 2 <= 251) accented += "\xC3\xA9";
    accented += ".png";
    for (const std::string& name : {ascii, accented}) {
        SCOPED_TRACE(name.size());
        ASSERT_LE(name.size(), 255u);
        const ToolRun run = RunTool({"render", "--size", "8x6", name}, dir.Path());
        EXPECT_EQ(run.Status, 0) << run.Err;
        EXPECT_EQ(dir.Names(), std::vector<std::string>{name});
        // Replacing it works the same way.
        EXPECT_EQ(RunTool({"render", "--size", "8x6", "--wave-height", "2", name}, dir.Path()).Status, 0);
        EXPECT_EQ(dir.Names(), std::vector<std::string>{name});
        std::filesystem::remove(dir.Path() / name);
    }
}

// A huge range costs nothing before the first frame: the outputs and inputs are looked up
// by listing their folders, not name by name, and a stop asked for comes at once.
TEST(Limits, AHugeFrameRangeStartsAtOnceAndStops) {
    ScratchDir dir;
    const pid_t pid = StartTool({"render", "--size", "8x6", "--quality", "low", "--frames", "0-99999999", "--jobs", "2",
                                 "out.####.png"},
                                dir.Path());
    ASSERT_TRUE(WaitUntilCatching(pid, SIGTERM));
    bool started = false;
    for (int i = 0; i < 6000 && !started; ++i) {  // a minute at most, whatever the load
        started = std::filesystem::exists(dir.Path() / "out.0000.png");
        if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGTERM);
    bool killed = false;
    const ToolRun run = FinishToolWithinAMinute(pid, dir.Path(), killed);
    EXPECT_TRUE(started) << "no frame within a minute";
    EXPECT_FALSE(killed) << "SIGTERM was not heeded within a minute";
    EXPECT_EQ(run.Status, 128 + SIGTERM) << run.Err;
    for (const std::string& name : dir.Names()) EXPECT_EQ(name.find(".quivara-"), std::string::npos) << name;

    // Frames missing from a numbered input are named as runs between the frames found.
    ScratchDir seq;
    for (const char* frame : {"in.0000.png", "in.0001.png", "in.0002.png", "in.0005.png", "in.0099.png"}) {
        ASSERT_EQ(RunTool({"render", "--size", "8x6", frame}, seq.Path()).Status, 0);
    }
    const ToolRun gaps = RunTool({"render", "in.####.png", "out.####.png", "--frames", "1-99999999"}, seq.Path());
    EXPECT_EQ(gaps.Status, 1);
    EXPECT_EQ(gaps.Err, "quivara render: in.####.png: 99999995 of frames 1-99999999 are missing: 3 to 4, 6 to 98, "
                        "100 to 99999999\n");
}

// The delay of an animated GIF's first frame, in hundredths of a second, from its graphic
// control extension.
int FirstGifDelay(const std::string& gif) {
    const auto at = gif.find("\x21\xF9\x04");
    if (at == std::string::npos || at + 6 > gif.size()) return -1;
    return static_cast<unsigned char>(gif[at + 4]) | static_cast<unsigned char>(gif[at + 5]) << 8;
}

// GIF keeps each frame's delay in hundredths of a second in 16 bits: a slow rate wrapped
// round to a short delay, a fast one overflowed.
TEST(Limits, AGifKeepsItsFramesDelayWithinWhatTheFormatHolds) {
    struct Case {
        const char* Fps;
        int Delay;
        const char* Note;  // empty: none
    };
    const Case cases[] = {
        {"24", 4, ""},
        {"60", 2, ""},
        {"1000", 1, "--fps 1000: a GIF's frames last 0.01 to 655.35 seconds each; anim.gif plays at 100 frames per second"},
        {"2147483647", 1, "anim.gif plays at 100 frames per second"},
        {"1/700", 65535, "--fps 1/700: a GIF's frames last 0.01 to 655.35 seconds each; anim.gif plays at 0.0015259"},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Fps);
        const ToolRun run = RunTool({"render", "--size", "8x6", "--frames", "0-1", "--fps", c.Fps, "builtin:testcard",
                                     "anim.gif"},
                                    dir.Path());
        ASSERT_EQ(run.Status, 0) << run.Err;
        EXPECT_EQ(FirstGifDelay(ReadText(dir / "anim.gif")), c.Delay);
        if (*c.Note == '\0') {
            EXPECT_EQ(run.Err.find("note:"), std::string::npos) << run.Err;
        } else {
            EXPECT_NE(run.Err.find(c.Note), std::string::npos) << run.Err;
        }
    }
}
#endif

}  // namespace
}  // namespace Quivara::Testing

// quivara render as one task of a render farm: slices of a range, resuming what an earlier
// task left, and the report and status a scheduler reads.
#include "Tool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifdef QUIVARA_WITH_IMAGE_IO
#  include <OpenImageIO/imageio.h>
#endif

namespace Quivara::Testing {
namespace {

namespace fs = std::filesystem;

struct Report {
    long Rendered = -1, Skipped = -1, Failed = -1, Cancelled = -1;
};

// The counts of the task's report, the last line of standard error.
Report ReportOf(const ToolRun& run) {
    static const std::regex line("quivara render: [^\n]*: ([0-9]+) rendered, ([0-9]+) skipped, ([0-9]+) failed, "
                                 "(?:([0-9]+) cancelled, )?[0-9.]+ s\n$");
    std::smatch m;
    if (!std::regex_search(run.Err, m, line)) return {};
    return {std::stol(m[1]), std::stol(m[2]), std::stol(m[3]), m[4].matched ? std::stol(m[4]) : 0};
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(FarmTask, SlicesTogetherRenderTheWholeRangeOnceInAnyNumberOfTasks) {
    ScratchDir dir;
    const std::vector<std::string> base{"render", "--checksum", "--size", "32x24", "--frames", "3-15"};
    const ToolRun whole = RunTool(base, dir.Path());
    ASSERT_EQ(whole.Status, 0) << whole.Err;
    ASSERT_EQ(Lines(whole.Out).size(), 13u);
    for (int n : {1, 4, 13, 20}) {
        SCOPED_TRACE(n);
        std::vector<std::string> joined;
        for (int k = 0; k < n; ++k) {
            const std::string slice = std::to_string(k) + "/" + std::to_string(n);
            const ToolRun task = RunTool(Join(base, {"--slice", slice}), dir.Path());
            ASSERT_EQ(task.Status, 0) << task.Err;
            const std::vector<std::string> lines = Lines(task.Out);
            joined.insert(joined.end(), lines.begin(), lines.end());
            EXPECT_EQ(ReportOf(task).Rendered, long(lines.size())) << task.Err;
            // More tasks than frames: the ones past the end have nothing to do, and say so.
            if (lines.empty()) {
                EXPECT_NE(task.Err.find("no frames (slice " + slice + " of 3-15)"), std::string::npos) << task.Err;
            }
        }
        EXPECT_EQ(joined, Lines(whole.Out));  // the same frames, in order, each once
    }
}

TEST(FarmTask, BadSlicesAndResumesAreUsageErrorsNamingTheValue) {
    ScratchDir dir;
    struct Case {
        std::vector<std::string> Args;
        const char* Says;
    };
    const Case cases[] = {
        {{"--frames", "0-9", "--checksum", "--slice", "4/4"}, "--slice \"4/4\": slices count from 0, so K is 0 to 3"},
        {{"--frames", "0-9", "--checksum", "--slice", "0/0"}, "--slice \"0/0\": N, the number of slices, must be"},
        {{"--frames", "0-9", "--checksum", "--slice", "one/4"}, "--slice \"one/4\": expected K/N"},
        {{"--checksum", "--slice", "0/4"}, "--slice 0/4: only with --frames"},
        {{"--frames", "0-9", "--slice", "0/4", "out.gif"}, "--slice: \"out.gif\" is one file holding every frame"},
        {{"--frames", "0-9", "--resume", "out.gif"}, "--resume: \"out.gif\" is one file holding every frame"},
        {{"--frames", "0-9", "--resume", "--checksum"}, "--resume: --checksum writes no files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Says);
        const ToolRun run = RunTool(Join({"render", "--size", "32x24"}, c.Args), dir.Path());
        EXPECT_EQ(run.Status, 2);
        EXPECT_EQ(Lines(run.Err).size(), 1u) << run.Err;
        EXPECT_NE(run.Err.find(c.Says), std::string::npos) << run.Err;
    }
    EXPECT_EQ(dir.Names(), std::vector<std::string>{});
}

#ifdef QUIVARA_WITH_IMAGE_IO

namespace OIIO = OIIO_NAMESPACE;

// A small picture whose pixels differ with `seed`, in any format OpenImageIO writes.
void WritePicture(const std::string& path, int seed, const char* userData = nullptr) {
    OIIO::ImageSpec spec(40, 30, 3, OIIO::TypeDesc::UINT8);
    if (userData) spec.attribute("dpx:UserData", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, int(std::strlen(userData))), userData);
    std::vector<unsigned char> pixels(40 * 30 * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7 + std::size_t(seed) * 31);
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out && out->open(path, spec) && out->write_image(OIIO::TypeDesc::UINT8, pixels.data()) && out->close())
        << path << ": " << OIIO::geterror();
}

OIIO::ImageSpec Header(const std::string& path) {
    auto in = OIIO::ImageInput::open(path);
    if (!in) throw std::runtime_error(path + ": " + OIIO::geterror());
    return in->spec();
}

std::string NoteOf(const std::string& path) {
    const OIIO::ImageSpec spec = Header(path);
    if (const OIIO::ParamValue* p = spec.find_attribute("dpx:UserData")) {
        return std::string(static_cast<const char*>(p->data()), p->type().size());
    }
    return spec.get_string_attribute("QuivaraRender");
}

std::string Frame(const char* pattern, int n) {
    char name[64];
    std::snprintf(name, sizeof name, pattern, n);
    return name;
}

// What a resumed task finds made and what it renders again: a changed input, a file of
// another origin in a frame's place, a frame only begun (its temporary left by a killed
// task), and a frame that failed.
TEST(FarmTask, ResumeRendersOnlyFramesNotMadeFromTheSameInput) {
    ScratchDir dir;
    for (int n = 0; n < 8; ++n) WritePicture(dir / Frame("in.%04d.png", n), n);
    const std::vector<std::string> render{"render", "in.####.png", "out.####.exr", "--frames", "0-7", "--jobs", "1"};

    // A broken input frame stops the task: the frames before it are made, and the report
    // counts the rest as failed.
    WriteText(dir / "in.0005.png", "not a picture");
    const ToolRun broken = RunTool(render, dir.Path());
    EXPECT_EQ(broken.Status, 1);
    EXPECT_NE(broken.Err.find("in.0005.png"), std::string::npos) << broken.Err;
    const Report first = ReportOf(broken);
    EXPECT_EQ(first.Rendered, 5) << broken.Err;
    EXPECT_EQ(first.Failed, 3) << broken.Err;
    EXPECT_EQ(first.Cancelled, 0) << broken.Err;
    EXPECT_EQ(Lines(broken.Err).back().rfind("quivara render: frames 0-7: ", 0), 0u) << "the report comes last";

    WritePicture(dir / "in.0005.png", 5);
    const ToolRun finished = RunTool(Join(render, {"--resume"}), dir.Path());
    ASSERT_EQ(finished.Status, 0) << finished.Err;
    EXPECT_EQ(ReportOf(finished).Rendered, 3);
    EXPECT_EQ(ReportOf(finished).Skipped, 5);
    const ToolRun again = RunTool(Join(render, {"--resume"}), dir.Path());
    ASSERT_EQ(again.Status, 0) << again.Err;
    EXPECT_EQ(ReportOf(again).Rendered, 0);
    EXPECT_EQ(ReportOf(again).Skipped, 8);

    // An input rewritten (a new modification time), another file where frame 4 was, and
    // frame 6 gone with its temporary left behind.
    const std::string note1 = NoteOf(dir / "out.0001.exr");
    fs::last_write_time(dir / "in.0001.png", fs::last_write_time(dir / "in.0001.png") + std::chrono::seconds(5));
    WritePicture(dir / "out.0004.exr", 99);
    fs::rename(dir / "out.0006.exr", dir / ".out.0006.exr.quivara-1234-0.tmp");
    const ToolRun resumed = RunTool(Join(render, {"--resume"}), dir.Path());
    ASSERT_EQ(resumed.Status, 0) << resumed.Err;
    EXPECT_EQ(ReportOf(resumed).Rendered, 3) << resumed.Err;
    EXPECT_EQ(ReportOf(resumed).Skipped, 5) << resumed.Err;
    EXPECT_NE(NoteOf(dir / "out.0001.exr"), note1);
    EXPECT_EQ(NoteOf(dir / "out.0004.exr").rfind("quivara-render ", 0), 0u);
    EXPECT_TRUE(fs::exists(dir / "out.0006.exr"));
}

// A frame's file cut short keeps its header, and so its note: a resumed task renders it
// again, and counts it as rendered, in each format that holds the note. Cut at half its
// size, and by its last byte alone.
TEST(FarmTask, ResumeRendersAgainAFrameWhoseFileWasCutShort) {
    for (const char* ext : {"png", "exr", "dpx"}) {
        for (const bool lastByte : {false, true}) {
            SCOPED_TRACE(std::string(ext) + (lastByte ? ", its last byte cut" : ", cut at half its size"));
            ScratchDir dir;
            ASSERT_EQ(RunTool({"render", "--size", "96x64", "plate.png"}, dir.Path()).Status, 0);
            const std::string pattern = std::string("f.####.") + ext;
            const std::vector<std::string> render{"render", "plate.png", pattern, "--frames", "0-2", "--quality", "low"};
            ASSERT_EQ(RunTool(render, dir.Path()).Status, 0);
            const std::string frame1 = dir / Frame((std::string("f.%04d.") + ext).c_str(), 1);
            const std::string whole = ReadText(frame1);
            WriteText(frame1, whole.substr(0, lastByte ? whole.size() - 1 : whole.size() / 2));
            const ToolRun resumed = RunTool(Join(render, {"--resume"}), dir.Path());
            ASSERT_EQ(resumed.Status, 0) << resumed.Err;
            EXPECT_EQ(ReportOf(resumed).Rendered, 1) << resumed.Err;
            EXPECT_EQ(ReportOf(resumed).Skipped, 2) << resumed.Err;
            // Made again, whole (a DPX says when it was made, so only its size is the same).
            EXPECT_EQ(ReadText(frame1).size(), whole.size()) << "the frame is made again, whole";
        }
    }
}

// Each option that changes the pixels or how they are written changes the note, so that a
// resumed task never keeps a frame made with other settings; the frames' own times count,
// not their place in the range.
TEST(FarmTask, ResumeRendersAgainWhateverSettingChanged) {
    // Each case's change replaces the default of its option.
    const std::vector<std::string> defaults{"--size", "48x32", "--frames", "0-1"};
    const auto args = [&](const std::vector<std::string>& change) {
        std::vector<std::string> a = Join({"render", "out.####.png"}, change);
        for (std::size_t i = 0; i < defaults.size(); i += 2) {
            if (change.empty() || change[0] != defaults[i]) a = Join(a, {defaults[i], defaults[i + 1]});
        }
        return a;
    };
    struct Case {
        std::vector<std::string> Change;
        long Rendered;
    };
    const Case cases[] = {
        {{}, 0},
        {{"--wave-height", "3"}, 2},
        {{"--wave-type", "square"}, 2},
        {{"--wave-width", "20"}, 2},
        {{"--direction", "45"}, 2},
        {{"--wave-speed", "2"}, 2},
        {{"--pinning", "center"}, 2},
        {{"--phase", "90"}, 2},
        {{"--antialiasing", "high"}, 2},
        {{"--quality", "low"}, 2},
        {{"--fps", "24"}, 2},
        {{"--downsample", "1/2"}, 2},
        {{"--pixel-aspect", "2/1"}, 2},
        {{"--depth", "16"}, 2},
        {{"--size", "50x32"}, 2},
        {{"--frames", "1-2"}, 1},  // frame 1 is the same render wherever the range starts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Change.empty() ? "nothing" : c.Change[0] + " " + c.Change[1]);
        ScratchDir dir;
        ASSERT_EQ(RunTool(args({}), dir.Path()).Status, 0);
        const ToolRun run = RunTool(Join(args(c.Change), {"--resume"}), dir.Path());
        ASSERT_EQ(run.Status, 0) << run.Err;
        EXPECT_EQ(ReportOf(run).Rendered, c.Rendered) << run.Err;
        EXPECT_EQ(ReportOf(run).Rendered + ReportOf(run).Skipped, 2) << run.Err;
    }
}

TEST(FarmTask, ResumeNeedsAFormatWithRoomForTheNote) {
    ScratchDir dir;
    WritePicture(dir / "plate.png", 1);
    for (const char* out : {"out.exr", "out.png", "out.dpx"}) {
        SCOPED_TRACE(out);
        const ToolRun made = RunTool({"render", "plate.png", out, "--resume"}, dir.Path());
        ASSERT_EQ(made.Status, 0) << made.Err;
        EXPECT_EQ(ReportOf(made).Rendered, 1) << made.Err;
        const ToolRun kept = RunTool({"render", "plate.png", out, "--resume"}, dir.Path());
        EXPECT_EQ(ReportOf(kept).Skipped, 1) << kept.Err;
        // The note of an input made by quivara is never passed on as the output's own.
        const ToolRun again = RunTool({"render", out, std::string("re-") + out}, dir.Path());
        ASSERT_EQ(again.Status, 0) << again.Err;
        EXPECT_NE(NoteOf(dir / (std::string("re-") + out)), NoteOf(dir / out));
        EXPECT_EQ(NoteOf(dir / (std::string("re-") + out)).rfind("quivara-render ", 0), 0u);
    }
    for (const char* out : {"out.tif", "out.jpg", "out.tga", "out.bmp"}) {
        SCOPED_TRACE(out);
        const ToolRun refused = RunTool({"render", "plate.png", out, "--resume"}, dir.Path());
        EXPECT_EQ(refused.Status, 2);
        EXPECT_NE(refused.Err.find(fs::path(out).extension().string() + " files keep no note"), std::string::npos)
            << refused.Err;
        EXPECT_FALSE(fs::exists(dir / out));
    }
    // A DPX keeps its input's own user data rather than the note.
    WritePicture(dir / "scan.dpx", 2, "scanner calibration 7");
    const ToolRun refused = RunTool({"render", "scan.dpx", "warped.dpx", "--resume"}, dir.Path());
    EXPECT_EQ(refused.Status, 2);
    EXPECT_NE(refused.Err.find("keeps the DPX user data of scan.dpx"), std::string::npos) << refused.Err;
    ASSERT_EQ(RunTool({"render", "scan.dpx", "warped.dpx"}, dir.Path()).Status, 0);
    EXPECT_EQ(NoteOf(dir / "warped.dpx"), "scanner calibration 7");
}

// A movie's frames come from one decoder, in order: a slice of it starts at its own first
// frame, and a resumed one with frames made in its middle renders only the others.
TEST(FarmTask, SlicesOfAMovieResumeAroundTheFramesMade) {
    ScratchDir dir;
    const std::string make = "cd '" + dir.Path().string() +
                             "' && ffmpeg -v error -f lavfi -i testsrc2=size=96x64:rate=25 -frames:v 12 -c:v ffv1 "
                             "clip.mkv";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    ASSERT_EQ(RunTool({"render", "clip.mkv", "whole.####.png", "--frames", "0-11"}, dir.Path()).Status, 0);
    const std::vector<std::string> slice{"render", "clip.mkv", "part.####.png", "--frames", "0-11", "--slice", "1/2"};
    ASSERT_EQ(RunTool(slice, dir.Path()).Status, 0);
    fs::remove(dir / "part.0007.png");
    fs::remove(dir / "part.0010.png");
    const ToolRun resumed = RunTool(Join(slice, {"--resume"}), dir.Path());
    ASSERT_EQ(resumed.Status, 0) << resumed.Err;
    EXPECT_EQ(ReportOf(resumed).Rendered, 2) << resumed.Err;
    EXPECT_EQ(ReportOf(resumed).Skipped, 4) << resumed.Err;
    for (int n = 0; n < 12; ++n) {
        SCOPED_TRACE(n);
        const bool inSlice = n >= 6;
        ASSERT_EQ(fs::exists(dir / Frame("part.%04d.png", n)), inSlice);
        if (inSlice) {
            EXPECT_EQ(ReadText(dir / Frame("part.%04d.png", n)), ReadText(dir / Frame("whole.%04d.png", n)));
        }
    }
}

#endif  // QUIVARA_WITH_IMAGE_IO

}  // namespace
}  // namespace Quivara::Testing

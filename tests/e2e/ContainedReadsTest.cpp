// A reader of the image library that crashes, aborts, loops or allocates without end on a
// file ends only the worker that read it: that file fails with one line saying what ended
// it, every other file of the batch is written, a stop ends the worker at once, and the
// tool never takes more than the memory limit for it. The faults are staged by a preloaded
// library (CrashingLibrary.c) where a damaged file would set off a codec, and shown on
// two damaged files that set off the library's own readers (made here: a PSD and a DDS).
#ifdef QUIVARA_WITH_IMAGE_IO
#include "Tool.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#  define QUIVARA_TEST_SANITIZED 1
#endif

namespace Quivara::Testing {
namespace {

namespace fs = std::filesystem;

// Lines of the text that are errors (not the tool's notes).
std::vector<std::string> ErrorLines(const std::string& err) {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        if (line.find(": note: ") == std::string::npos) lines.push_back(line);
    }
    return lines;
}

// The processes whose parent is `pid`.
std::vector<pid_t> ChildrenOf(pid_t pid) {
    std::vector<pid_t> children;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        const std::string stat = ReadText(e.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        long parent = 0;
        rest >> state >> parent;
        if (parent == pid) children.push_back(pid_t(std::stol(name)));
    }
    return children;
}

bool Gone(pid_t pid) {
    const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0);
}

// The 896-byte DDS whose pixel format has every mask zero: the library's reader looks for
// each channel's shift in its mask for ever. A 16x16 RGB texture of 24 bits a pixel.
std::string DdsWithoutMasks() {
    std::string dds = "DDS ";
    const auto word = [&dds](std::uint32_t v) {
        for (int k = 0; k < 4; ++k) dds += char(v >> (8 * k));
    };
    for (const std::uint32_t v : {124u, 0x1007u, 16u, 16u, 48u, 0u, 0u}) word(v);  // size, flags, h, w, pitch
    dds += std::string(44, '\0');  // reserved
    for (const std::uint32_t v : {32u, 0x40u, 0u, 24u, 0u, 0u, 0u, 0u}) word(v);  // RGB, 24 bits, masks all zero
    for (const std::uint32_t v : {0x1000u, 0u, 0u, 0u, 0u}) word(v);  // a texture
    for (int i = 0; i < 16 * 16 * 3; ++i) dds += char(i * 7);
    return dds;
}

// A PSD whose layer count field is negative (-3: three layers, the first alpha the merged
// transparency), each layer 2000000000 rows high, in 592 bytes: the library allocates for
// each declared layer's rows as it reads the file, past any memory limit of the tool.
std::string PsdOfNegativeLayerCount() {
    std::string psd;
    const auto big = [&psd](std::uint64_t v, int bytes) {
        for (int k = bytes - 1; k >= 0; --k) psd += char(v >> (8 * k));
    };
    psd += "8BPS";
    big(1, 2);
    psd += std::string(6, '\0');
    big(3, 2), big(8, 4), big(16, 4), big(8, 2), big(3, 2);  // RGB, 16x8, 8 bits
    big(0, 4), big(0, 4);  // no colour mode data, no image resources
    std::string layers;
    std::swap(psd, layers);
    big(std::uint16_t(-3), 2);
    for (int l = 0; l < 3; ++l) {
        big(0, 4), big(0, 4), big(2000000000, 4), big(1, 4);  // top, left, bottom, right
        big(1, 2), big(0, 2), big(2, 4);  // one channel: id 0, 2 bytes
        psd += "8BIMnorm";
        psd += std::string("\xff\0\0\0", 4);
        big(12, 4), big(0, 4), big(0, 4), big(0, 4);  // extra data: no mask, no ranges, no name
    }
    for (int l = 0; l < 3; ++l) big(0, 2);  // each channel raw
    std::swap(psd, layers);
    big(layers.size() + 4, 4);
    big(layers.size(), 4);
    psd += layers;
    big(0, 2);
    for (int i = 0; i < 16 * 8 * 3; ++i) psd += char(i * 5);
    return psd;
}

struct Fault {
    const char* Name;
    const char* Cue;  // in the bad file's name
    std::vector<std::string> Env;
    const char* Says;  // what ended the worker, in the file's line
};

TEST(ContainedReads, EachFaultEndsOnlyItsFileAndTheBatchGoesOn) {
    const Fault faults[] = {
        {"a crash", "crash-on-read", {}, "could not be read: the image library crashed on it (SIGSEGV"},
        {"an abort", "abort-on-read", {}, "could not be read: the image library crashed on it (SIGABRT"},
        {"an endless loop", "loop-on-read", {"QUIVARA_READ_CPU_SECONDS=2"},
         "could not be read: the image library was stopped after 2 s of processor time on it"},
#ifndef QUIVARA_TEST_SANITIZED  // a sanitizer's shadow memory takes all the address space
        {"an allocation without end", "alloc-on-read", {"QUIVARA_MEMORY_LIMIT=256M"},
         "could not be read: the image library went past the memory limit of 256 MiB reading it"},
#endif
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.Name);
        ScratchDir dir;
        // Four good stills, and the bad one larger, so that it is read first and every
        // good file comes after its worker's end.
        for (const char* good : {"a.tga", "b.tga", "c.tga", "d.tga"}) {
            ASSERT_EQ(RunTool({"render", "--size", "16x12", good}, dir.Path()).Status, 0);
        }
        const std::string bad = std::string("bad.") + f.Cue + ".tga";
        ASSERT_EQ(RunTool({"render", "--size", "32x24", bad}, dir.Path()).Status, 0);
        fs::create_directory(dir.Path() / "out");
        std::vector<std::string> env = f.Env;
        env.push_back(std::string("LD_PRELOAD=") + QUIVARA_CRASHING_LIBRARY);
        const std::vector<std::string> args{"render", "a.tga", "b.tga", bad, "c.tga", "d.tga", "out/", "--jobs", "1"};
#ifdef QUIVARA_TEST_SANITIZED
        const pid_t pid = StartTool(args, dir.Path(), env);
#else
        // Whatever the build, the storm takes at most 4 GiB of the machine.
        const pid_t pid = StartToolWithAddressSpace(args, dir.Path(), env, std::uint64_t{4} << 30);
#endif
        bool killed = false;
        const ToolRun run = FinishToolWithinAMinute(pid, dir.Path(), killed);
        EXPECT_FALSE(killed) << "the tool did not end within a minute";
        EXPECT_EQ(run.Status, 1) << run.Err;
        const std::vector<std::string> lines = ErrorLines(run.Err);
        if (lines.size() != 2) {
            ADD_FAILURE() << "not the file's line and the count: " << run.Err;
            continue;
        }
        EXPECT_EQ(lines[0].rfind("quivara render: " + bad + ": could not be read: ", 0), 0u) << run.Err;
#ifndef QUIVARA_TEST_SANITIZED  // there the sanitizer's own handler ends a worker that faults
        EXPECT_NE(lines[0].find(f.Says), std::string::npos) << run.Err;
#endif
        EXPECT_EQ(lines[1], "quivara render: 1 of 5 inputs failed (said above); the other 4 are done");
        for (const char* good : {"a.tga", "b.tga", "c.tga", "d.tga"}) {
            EXPECT_TRUE(fs::exists(dir.Path() / "out" / good)) << good << " was not written";
        }
        EXPECT_FALSE(fs::exists(dir.Path() / "out" / bad));
        EXPECT_EQ(fs::directory_iterator(dir.Path() / "out") == fs::directory_iterator(), false);
        std::size_t names = 0;
        for (const auto& e : fs::directory_iterator(dir.Path() / "out")) names += e.path().filename() != "" ? 1 : 0;
        EXPECT_EQ(names, 4u) << "no temporary file left";
        EXPECT_LT(run.PeakKiB, 1024 * 1024) << "the tool and its workers took " << run.PeakKiB << " KiB";
    }
}

// Ctrl-C and SIGTERM end a worker caught in a loop at once, and the tool with them; no
// worker outlives the tool. The loop is staged, or the library's own on a DDS without
// pixel-format masks.
TEST(ContainedReads, AStopEndsAWorkerCaughtInALoopAtOnce) {
    struct Case {
        const char* Name;
        int Signal, Status;
        bool Dds;
    };
    for (const Case& c : {Case{"SIGINT, a staged loop", SIGINT, 130, false},
                          Case{"SIGTERM, a staged loop", SIGTERM, 143, false},
                          Case{"SIGINT, the DDS", SIGINT, 130, true}, Case{"SIGTERM, the DDS", SIGTERM, 143, true}}) {
        SCOPED_TRACE(c.Name);
        ScratchDir dir;
        std::string input = "masks.dds";
        std::vector<std::string> env;
        if (c.Dds) {
            WriteText(dir / input, DdsWithoutMasks());
        } else {
            input = "plate.loop-on-read.tga";
            ASSERT_EQ(RunTool({"render", "--size", "16x12", input}, dir.Path()).Status, 0);
            env.push_back(std::string("LD_PRELOAD=") + QUIVARA_CRASHING_LIBRARY);
        }
        const pid_t pid = StartTool({"render", input, "out.tga"}, dir.Path(), env);
        ASSERT_TRUE(WaitUntilCatching(pid, c.Signal));
        // Until the worker has started on the file (a tool without workers reads it itself).
        std::vector<pid_t> workers;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while ((workers = ChildrenOf(pid)).empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto sent = std::chrono::steady_clock::now();
        kill(pid, c.Signal);
        bool killed = false;
        const ToolRun run = FinishToolWithinAMinute(pid, dir.Path(), killed);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
        EXPECT_FALSE(killed) << "the stop was ignored";
        EXPECT_EQ(run.Status, c.Status) << run.Err;
        EXPECT_LT(seconds, 5.0);
        EXPECT_EQ(workers.size(), 1u) << "one worker reads the file";
        for (const pid_t worker : workers) {
            EXPECT_TRUE(Gone(worker)) << "the worker outlived the tool";
            if (!Gone(worker)) kill(worker, SIGKILL);
        }
        EXPECT_FALSE(fs::exists(dir.Path() / "out.tga"));
    }
}

// The PSD whose layer count is negative takes no more than the memory limit allows: its
// read fails with its line.
TEST(ContainedReads, APsdOfNegativeLayerCountStaysWithinTheMemoryLimit) {
    ScratchDir dir;
    WriteText(dir / "layers.psd", PsdOfNegativeLayerCount());
    const std::vector<std::string> args{"render", "layers.psd", "out.tga"};
    const std::vector<std::string> env{"QUIVARA_MEMORY_LIMIT=128M"};
#ifdef QUIVARA_TEST_SANITIZED
    const pid_t pid = StartTool(args, dir.Path(), env);
#else
    // Whatever the build, the file takes at most 6 GiB of the machine.
    const pid_t pid = StartToolWithAddressSpace(args, dir.Path(), env, std::uint64_t{6} << 30);
#endif
    bool killed = false;
    const ToolRun run = FinishToolWithinAMinute(pid, dir.Path(), killed);
    EXPECT_EQ(run.Status, 1) << run.Err;
    const std::vector<std::string> lines = ErrorLines(run.Err);
    ASSERT_EQ(lines.size(), 1u) << run.Err;
    EXPECT_EQ(lines[0].rfind("quivara render: layers.psd: could not be read: ", 0), 0u) << run.Err;
    EXPECT_LT(run.PeakKiB, 512 * 1024) << "the tool and its workers took " << run.PeakKiB << " KiB";
    EXPECT_FALSE(fs::exists(dir.Path() / "out.tga"));
}

// The DDS whose reader loops for ever fails within the processor time bound, among good
// files that are written.
TEST(ContainedReads, ADdsWithoutMasksFailsWithinItsBoundAmongGoodFiles) {
    ScratchDir dir;
    for (const char* good : {"a.tga", "b.tga"}) {
        ASSERT_EQ(RunTool({"render", "--size", "16x12", good}, dir.Path()).Status, 0);
    }
    WriteText(dir / "masks.dds", DdsWithoutMasks());
    ASSERT_EQ(ReadText(dir / "masks.dds").size(), 896u);
    fs::create_directory(dir.Path() / "out");
    const pid_t pid = StartTool({"render", "a.tga", "masks.dds", "b.tga", "out/{name}.tga", "--jobs", "1"},
                                dir.Path(), {"QUIVARA_READ_CPU_SECONDS=2"});
    bool killed = false;
    const ToolRun run = FinishToolWithinAMinute(pid, dir.Path(), killed);
    EXPECT_FALSE(killed) << "the tool did not end within a minute";
    EXPECT_EQ(run.Status, 1) << run.Err;
    const std::vector<std::string> lines = ErrorLines(run.Err);
    ASSERT_EQ(lines.size(), 2u) << run.Err;
    EXPECT_EQ(lines[0], "quivara render: masks.dds: could not be read: the image library was stopped after 2 s of "
                        "processor time on it, the bound on reading one file: the file is damaged, or needs a higher "
                        "QUIVARA_READ_CPU_SECONDS");
    EXPECT_EQ(lines[1], "quivara render: 1 of 3 inputs failed (said above); the other 2 are done");
    EXPECT_TRUE(fs::exists(dir.Path() / "out" / "a.tga"));
    EXPECT_TRUE(fs::exists(dir.Path() / "out" / "b.tga"));
}

}  // namespace
}  // namespace Quivara::Testing
#endif  // QUIVARA_WITH_IMAGE_IO

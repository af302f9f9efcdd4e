// quivara render on movies that ffmpeg makes from its own test sources, read back by
// ffmpeg and ffprobe: every frame in, every frame out, the pixels a render gives, and the
// children stopped and reaped whatever happens.
#include "Tool.h"
#include "standin/Image.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <sstream>
#include <thread>

// Drives the tool on real movies in a fresh scratch directory per test and checks what it writes,
// prints and leaves behind. RunProgram runs ffmpeg and ffprobe to make the clips and to read
// results back. Pixels are mostly compared as hashes: DecodedHashes turns ffmpeg's raw frames into
// the same hex text that ChecksumLines takes from the tool's output. The tests that stop a render
// midway start the tool, wait for its ffmpeg children in /proc, send a signal and only then
// collect the result. They finish by checking that earlier files are untouched and that no process
// still works in the directory.
extern char** environ;

namespace Quivara::Testing {
namespace {

namespace fs = std::filesystem;
using Standin::Depth;

// Status holds the exit code, or 128 plus the signal number when a signal ended the program, so
// SIGKILL reads as 137.
struct ProgramRun {
    int Status = -1;
    std::string Out, Err;
};

// ffmpeg or ffprobe, found on PATH, run in `dir`.
ProgramRun RunProgram(std::vector<std::string> argv, const fs::path& dir) {
    // The pointers lead into argv's own strings, so argv is taken by value and must not change
    // until the spawn. The closing null marks the end of the list for posix_spawnp.
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    // Output goes to files rather than pipes, so a child can write megabytes of raw video without
    // anyone draining it while waitpid blocks. The child opens these paths after the working
    // directory has changed, so `dir` must be absolute.
    const std::string out = (dir / ".program-out").string(), err = (dir / ".program-err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // ffmpeg takes key commands from its standard input; an empty one keeps it from reading the
    // terminal the tests run in.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child inherits the working directory, so it is switched just for the spawn and put back
    // before the result is checked, which covers a failed start too. It belongs to the whole
    // process: no other thread may rely on relative paths meanwhile.
    const fs::path previous = fs::current_path();
    fs::current_path(dir);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    fs::current_path(previous);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("could not start " + argv[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // The files are read only after waitpid, when the child can write no more. They are then
    // removed, so that tests comparing directory listings do not find them.
    ProgramRun run{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ReadText(out), ReadText(err)};
    fs::remove(out);
    fs::remove(err);
    return run;
}

// A clip made by ffmpeg: `source` is a lavfi graph, `codec` the arguments after it.
void MakeClip(const fs::path& dir, const std::string& name, const std::string& source,
              const std::vector<std::string>& codec) {
    // `codec` may also bring a second input, such as a sine tone, because the output name comes
    // after it. A failed ASSERT returns from this function only, not from the test that called it.
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source};
    argv.insert(argv.end(), codec.begin(), codec.end());
    argv.push_back(name);
    const ProgramRun run = RunProgram(argv, dir);
    ASSERT_EQ(run.Status, 0) << run.Err;
}

// Every frame of a movie as ffmpeg decodes it, each one once, hashed as the tool hashes a
// render's pixels.
std::vector<std::string> DecodedHashes(const fs::path& dir, const std::string& movie, int width, int height,
                                       Depth depth) {
    // With passthrough, ffmpeg neither repeats nor drops frames to even out the rate, so the count
    // is the movie's own. The samples come as 4 bytes a pixel, or 8 at 16 bits in little-endian
    // order, and are copied into the image unconverted.
    const ProgramRun run = RunProgram({"ffmpeg", "-v", "error", "-i", movie, "-fps_mode", "passthrough", "-f",
                                       "rawvideo", "-pix_fmt", depth == Depth::Bits8 ? "rgba" : "rgba64le", "pipe:1"},
                                      dir);
    EXPECT_EQ(run.Status, 0) << run.Err;
    const std::size_t rowBytes = std::size_t(width) * (depth == Depth::Bits8 ? 4 : 8);
    const std::size_t frameBytes = rowBytes * std::size_t(height);
    // The loop below would pass over a partial frame at the end, so it is caught here. At 96x64
    // and 8 bits a frame is 96 * 4 * 64 = 24576 bytes, and 20 frames are 491520.
    EXPECT_EQ(run.Out.size() % frameBytes, 0u);
    std::vector<std::string> hashes;
    for (std::size_t at = 0; at + frameBytes <= run.Out.size(); at += frameBytes) {
        Standin::HostImage image(width, height, depth);
        // ffmpeg packs its rows without gaps. Copying through Row assumes nothing about how the
        // image spaces its own.
        for (int y = 0; y < height; ++y) {
            void* row = depth == Depth::Bits8 ? static_cast<void*>(image.Row<Pixel8>(y))
                                              : static_cast<void*>(image.Row<Pixel16>(y));
            std::memcpy(row, run.Out.data() + at + std::size_t(y) * rowBytes, rowBytes);
        }
        // Sixteen hex digits and the closing zero. The padding keeps leading zeros, without which
        // a small hash would not match the tool's text.
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(Standin::PixelChecksum(image)));
        hashes.push_back(hex);
    }
    return hashes;
}

// The hashes of "FRAME HASH" lines, in order.
std::vector<std::string> ChecksumLines(const std::string& out) {
    std::vector<std::string> hashes;
    std::istringstream lines(out);
    // "7 00ab" gives "00ab". A line without a space is kept whole, because npos + 1 wraps round to
    // 0.
    for (std::string line; std::getline(lines, line);) hashes.push_back(line.substr(line.find(' ') + 1));
    return hashes;
}

// The streams of a file as ffprobe's JSON, which serves for a PNG as well as for a movie. When
// ffprobe prints nothing, parse throws and the test fails there.
nlohmann::json Probe(const fs::path& dir, const std::string& movie) {
    const ProgramRun run = RunProgram({"ffprobe", "-v", "error", "-show_streams", "-of", "json", movie}, dir);
    EXPECT_EQ(run.Status, 0) << run.Err;
    return nlohmann::json::parse(run.Out);
}

// The types keep the order of the streams in the file, so a comparison with {"video", "audio"}
// checks the order as well as the presence of both.
std::vector<std::string> CodecTypes(const nlohmann::json& probe) {
    std::vector<std::string> types;
    for (const auto& s : probe["streams"]) types.push_back(s["codec_type"].get<std::string>());
    return types;
}

// One process as /proc/PID/stat describes it. State is the kernel's letter, where Z means ended
// but not yet reaped by its parent.
struct Process {
    pid_t Pid;
    std::string Name;
    char State;
};

// The processes whose parent is `parent`.
std::vector<Process> ChildrenOf(pid_t parent) {
    std::vector<Process> children;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string stat = ReadText(e.path() / "stat");
        // The name stands in parentheses and may itself hold spaces or parentheses, hence the
        // first '(' and the last ')'. In "412 (ffmpeg) S 400" they are at 4 and 11: the name is
        // the 6 characters from 5, and the state and parent are read from 13 on. Entries of /proc
        // that are not processes have no such text and are passed over.
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        // stoi reads the leading process number and stops at the space after it.
        if (ppid == parent) children.push_back({std::stoi(stat), stat.substr(open + 1, close - open - 1), state});
    }
    return children;
}

// Processes working in `dir`: what the tool started there and left running.
std::vector<pid_t> ProcessesIn(const fs::path& dir) {
    std::vector<pid_t> found;
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::error_code ec;
        // An entry without a cwd link, or a process that has just gone or may not be looked into,
        // sets ec and gives an empty path, which matches nothing. The link holds a resolved path,
        // so `dir` must be free of symbolic links to match.
        if (fs::read_symlink(e.path() / "cwd", ec) == dir) found.push_back(std::stoi(e.path().filename().string()));
    }
    return found;
}

// Waits (up to a minute) until the tool runs `count` ffmpeg children.
bool WaitForEncoders(pid_t tool, std::size_t count) {
    // A steady clock keeps the minute a minute even if the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto children = ChildrenOf(tool);
        // A new child bears its parent's name until it executes the program, so the name shows
        // that ffmpeg itself has started. Those that have ended but are not reaped do not count as
        // running.
        if (std::size_t(std::count_if(children.begin(), children.end(), [](const Process& p) {
                return p.Name == "ffmpeg" && p.State != 'Z';
            })) >= count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The file `name` runs from on this process's PATH, or "".
std::string OnPath(const std::string& name) {
    std::istringstream path(std::getenv("PATH"));
    for (std::string folder; std::getline(path, folder, ':');) {
        if (access((folder + "/" + name).c_str(), X_OK) == 0) return folder + "/" + name;
    }
    return "";
}

// Waits (up to a minute) until a child of a child of `tool` runs `name`.
bool WaitForGrandchild(pid_t tool, const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const Process& child : ChildrenOf(tool)) {
            for (const Process& p : ChildrenOf(child.Pid)) {
                if (p.Name == name) return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// testsrc draws a frame counter, so every frame differs from the one before.
const std::string Counter = "testsrc=size=96x64:rate=25";

// ffmpeg's own decoding is the reference. With a wave height of 0 the render must hand the pixels
// through unchanged, so the two lists of hashes have to agree frame by frame.
TEST(Movies, EveryFrameComesOutOnceInOrderToTheLast) {
    struct Clip {
        const char* Name;
        std::vector<std::string> Codec;
        Depth Decoded = Depth::Bits8;  // ProRes holds 10 bits: the frames render at 16
    };
    // H.264 with B-frames holds back the last frames until the decoder is drained; MKV
    // and AVI list no frame count, so the frames are counted.
    const Clip clips[] = {
        {"bframes.mp4", {"-frames:v", "20", "-c:v", "libx264", "-bf", "3", "-g", "8", "-pix_fmt", "yuv420p"}},
        {"lossless.mkv", {"-frames:v", "20", "-c:v", "ffv1"}},
        {"jpeg.avi", {"-frames:v", "20", "-c:v", "mjpeg", "-q:v", "3"}},
        {"prores.mov", {"-frames:v", "20", "-c:v", "prores_ks"}, Depth::Bits16},
    };
    ScratchDir dir;
    for (const Clip& c : clips) {
        SCOPED_TRACE(c.Name);
        MakeClip(dir.Path(), c.Name, Counter, c.Codec);
        const auto want = DecodedHashes(dir.Path(), c.Name, 96, 64, c.Decoded);
        // Without a full reference, two short or empty lists could agree and prove nothing.
        ASSERT_EQ(want.size(), 20u);
        const ToolRun all = RunTool({"render", c.Name, "--checksum", "--frames", "0-19", "--wave-height", "0"},
                                    dir.Path());
        ASSERT_EQ(all.Status, 0) << all.Err;
        const auto got = ChecksumLines(all.Out);
        EXPECT_EQ(got, want);
        ASSERT_EQ(got.size(), 20u);
        // Were the last frames alike, the match above could not tell a decoder that repeats a
        // frame from one that reaches the end.
        EXPECT_NE(got[17], got[18]);
        EXPECT_NE(got[18], got[19]);
        // A range is those frames, not the first ones renumbered.
        const ToolRun tail = RunTool({"render", c.Name, "--checksum", "--frames", "16-19", "--wave-height", "0"},
                                     dir.Path());
        ASSERT_EQ(tail.Status, 0) << tail.Err;
        EXPECT_EQ(ChecksumLines(tail.Out), std::vector<std::string>(want.begin() + 16, want.end()));
        // Frame 20 is one past the end. The whole request fails, although 18 and 19 exist.
        const ToolRun past = RunTool({"render", c.Name, "--checksum", "--frames", "18-20"}, dir.Path());
        EXPECT_EQ(past.Status, 1);
        EXPECT_NE(past.Err.find(std::string(c.Name) + ": has 20 frames, 0 to 19"), std::string::npos) << past.Err;
    }
    // A clip cut without re-encoding: its edit list drops the frames before the cut,
    // which its container still counts.
    const ProgramRun cut = RunProgram({"ffmpeg", "-v", "error", "-ss", "0.3", "-i", "bframes.mp4", "-c", "copy",
                                       "edited.mp4"},
                                      dir.Path());
    ASSERT_EQ(cut.Status, 0) << cut.Err;
    const auto edited = DecodedHashes(dir.Path(), "edited.mp4", 96, 64, Depth::Bits8);
    // The cut must have taken frames away, or the rest would only repeat the check on a whole
    // movie.
    ASSERT_LT(edited.size(), 20u);
    const ToolRun kept = RunTool({"render", "edited.mp4", "--checksum", "--frames",
                                  "0-" + std::to_string(edited.size() - 1), "--wave-height", "0"},
                                 dir.Path());
    ASSERT_EQ(kept.Status, 0) << kept.Err;
    EXPECT_EQ(ChecksumLines(kept.Out), edited);
    // One frame more than the edited movie shows. Were 12 left, 0-11 would render above and 0-12
    // be refused here, with the count after the edit and not the container's.
    const ToolRun beyond = RunTool({"render", "edited.mp4", "--checksum", "--frames",
                                    "0-" + std::to_string(edited.size())},
                                   dir.Path());
    EXPECT_NE(beyond.Err.find("has " + std::to_string(edited.size()) + " frames"), std::string::npos) << beyond.Err;

    // Without --frames, a movie renders whole into numbered files, on every core.
    const ToolRun whole = RunTool({"render", "bframes.mp4", "f.####.png", "--wave-height", "0"}, dir.Path());
    ASSERT_EQ(whole.Status, 0) << whole.Err;
    EXPECT_TRUE(fs::exists(dir.Path() / "f.0019.png"));
    EXPECT_FALSE(fs::exists(dir.Path() / "f.0020.png"));
    // Into a still, its first frame, and a word about the others.
    const ToolRun still = RunTool({"render", "bframes.mp4", "--checksum", "--wave-height", "0"}, dir.Path());
    ASSERT_EQ(still.Status, 0) << still.Err;
    // For a still, the hash stands alone on its line, without a frame number before it.
    EXPECT_EQ(still.Out, DecodedHashes(dir.Path(), "bframes.mp4", 96, 64, Depth::Bits8)[0] + "\n");
    EXPECT_NE(still.Err.find("bframes.mp4 holds 20 frames; rendering the first (--frames 0-19"), std::string::npos)
        << still.Err;
}

TEST(Movies, LateSlicesSeekAndGiveExactlyTheFramesOfAWholeRender) {
    // H.264 with B-frames and a key frame every 12 frames, and the same cut without
    // re-encoding, which writes an edit list: its first frames hang on a key frame that the
    // decoder decodes and drops.
    ScratchDir dir;
    MakeClip(dir.Path(), "bframes.mp4", Counter,
             {"-frames:v", "120", "-c:v", "libx264", "-bf", "3", "-g", "12", "-pix_fmt", "yuv420p"});
    const ProgramRun cut = RunProgram({"ffmpeg", "-v", "error", "-ss", "1.3", "-i", "bframes.mp4", "-c", "copy",
                                       "edited.mp4"},
                                      dir.Path());
    ASSERT_EQ(cut.Status, 0) << cut.Err;
    const ProgramRun flags = RunProgram({"ffprobe", "-v", "error", "-select_streams", "0", "-show_entries",
                                         "packet=flags", "-of", "csv=p=0", "edited.mp4"},
                                        dir.Path());
    ASSERT_NE(flags.Out.find('D'), std::string::npos) << "the cut has no packets that its edit list drops";

    // An ffmpeg on PATH that notes how each decoder was started, and one whose demuxer
    // seeks coarsely: it lands far past the key frame asked for.
    const std::string ffmpeg = OnPath("ffmpeg"), ffprobe = OnPath("ffprobe");
    ASSERT_FALSE(ffmpeg.empty() || ffprobe.empty());
    const std::string log = dir / "decoders.log";
    const auto wrapper = [&](const std::string& name, bool coarse) {
        const fs::path bin = dir.Path() / name;
        fs::create_directory(bin);
        fs::create_symlink(ffprobe, bin / "ffprobe");
        WriteText(bin / "ffmpeg", "#!/bin/sh\nn=$#\nprev=\nfor a in \"$@\"; do\n  if [ \"$prev\" = -ss ] && " +
                                      std::string(coarse ? "true" : "false") +
                                      "; then set -- \"$@\" 1000; else set -- \"$@\" \"$a\"; fi\n  prev=$a\ndone\n"
                                      "shift $n\nprintf '%s\\n' \"$*\" >> " + log + "\nexec " + ffmpeg + " \"$@\"\n");
        fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
        return "PATH=" + bin.string() + ":/usr/bin:/bin";
    };
    const std::string noting = wrapper("noting", false), coarse = wrapper("coarse", true);

    for (const std::string clip : {"bframes.mp4", "edited.mp4"}) {
        SCOPED_TRACE(clip);
        const auto decoded = DecodedHashes(dir.Path(), clip, 96, 64, Depth::Bits8);
        ASSERT_GT(decoded.size(), 80u);
        const std::string frames = "0-" + std::to_string(decoded.size() - 1);
        // The effect leaves the frames as they are: each line is the frame the decoder gave.
        const std::vector<std::string> common{"render", clip, "--frames", frames, "--wave-height", "0", "--checksum"};
        const ToolRun whole = RunTool(common, dir.Path());
        ASSERT_EQ(whole.Status, 0) << whole.Err;
        EXPECT_EQ(ChecksumLines(whole.Out), decoded);
        for (const std::string& path : {noting, coarse}) {
            SCOPED_TRACE(path);
            std::string slices;
            for (int k = 0; k < 8; ++k) {
                fs::remove(log);
                auto args = common;
                args.insert(args.end(), {"--slice", std::to_string(k) + "/8"});
                const ToolRun slice = RunTool(args, dir.Path(), {path});
                ASSERT_EQ(slice.Status, 0) << slice.Err;
                EXPECT_EQ(slice.Err.find("damage"), std::string::npos) << slice.Err;
                slices += slice.Out;
                const std::string started = ReadText(log);
                // A slice from frame 0 decodes from there; a later one seeks to a key frame.
                if (path == noting) {
                    EXPECT_EQ(started.find(" -ss ") != std::string::npos, k > 0) << started;
                }
            }
            EXPECT_EQ(slices, whole.Out) << "the slices are the whole render's frames, each once";
        }
    }
}

TEST(Movies, AMovieCutShortSaysSoAndFailsForFramesThatNeverCame) {
    // Two seconds at 25 fps, cut at 40% as a copy or a download that stopped leaves it:
    // Matroska declares its duration at the start, MP4 with faststart its frames.
    ScratchDir dir;
    MakeClip(dir.Path(), "whole.mkv", "testsrc=size=96x64:rate=25:duration=2", {"-c:v", "ffv1"});
    MakeClip(dir.Path(), "whole.mp4", "testsrc=size=96x64:rate=25:duration=2",
             {"-c:v", "libx264", "-bf", "3", "-g", "10", "-pix_fmt", "yuv420p", "-movflags", "+faststart"});
    for (const char* name : {"whole.mkv", "whole.mp4"}) {
        const std::string bytes = ReadText(dir / name);
        WriteText(dir / (std::string("short") + fs::path(name).extension().string()), bytes.substr(0, bytes.size() * 2 / 5));
    }
    const auto kept = DecodedHashes(dir.Path(), "short.mkv", 96, 64, Depth::Bits8);
    ASSERT_GT(kept.size(), 5u);
    ASSERT_LT(kept.size(), 45u);
    const std::string last = std::to_string(kept.size() - 1);
    const std::string declared = "though the file declares 2 s, 50 frames at 25 fps";

    // Whole, it renders the frames there are, and says what the file declared.
    const ToolRun whole = RunTool({"render", "short.mkv", "f.####.png", "--wave-height", "0"}, dir.Path());
    EXPECT_EQ(whole.Status, 0) << whole.Err;
    EXPECT_NE(whole.Err.find("quivara render: note: short.mkv: its video ends after " + std::to_string(kept.size()) +
                             " frames (0 to " + last + "), " + declared + ": it was cut short, or is damaged\n"),
              std::string::npos)
        << whole.Err;
    EXPECT_TRUE(fs::exists(dir / ("f." + std::string(4 - last.size(), '0') + last + ".png")));
    const ToolRun sums = RunTool({"render", "short.mkv", "--frames", "0-" + last, "--wave-height", "0", "--checksum"},
                                 dir.Path());
    EXPECT_EQ(ChecksumLines(sums.Out), kept);

    // Frames asked for that never came fail, naming the last that did.
    const ToolRun asked = RunTool({"render", "short.mkv", "--frames", "0-49", "--checksum"}, dir.Path());
    EXPECT_EQ(asked.Status, 1) << asked.Err;
    EXPECT_EQ(asked.Out, "");
    EXPECT_EQ(asked.Err.find("quivara render: short.mkv: its video ends at frame " + last + ", " + declared +
                             "; --frames 0-49 asks for frames that never came\n"),
              0u)
        << asked.Err;

    // MP4's index lists every frame: the decoder finds the end (with a key frame every 10
    // frames, it ends cleanly at the last whole one).
    const ProgramRun decoder = RunProgram({"ffmpeg", "-v", "error", "-i", "short.mp4", "-f", "rawvideo", "-pix_fmt",
                                           "rgba", "pipe:1"},
                                          dir.Path());
    const std::size_t decodable = decoder.Out.size() / (96 * 64 * 4);
    ASSERT_GT(decodable, 1u);
    const ToolRun mp4 = RunTool({"render", "short.mp4", "--frames", "0-49", "--checksum"}, dir.Path());
    EXPECT_EQ(mp4.Status, 1) << mp4.Err;
    EXPECT_NE(mp4.Err.find("short.mp4: could not be read: its video ends at frame " + std::to_string(decodable - 1) +
                           ", though the file declares 50 frames, 0 to 49"),
              std::string::npos)
        << mp4.Err;
    // The whole file declares what it holds: no note.
    const ToolRun complete = RunTool({"render", "whole.mkv", "g.####.png"}, dir.Path());
    EXPECT_EQ(complete.Status, 0) << complete.Err;
    EXPECT_EQ(complete.Err.find("note"), std::string::npos) << complete.Err;
}

// The most memory the started tool has held, read from its own high-water mark until it
// exits (its children's are their own).
long SampledPeakKiB(pid_t pid) {
    long peak = 0;
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    for (;;) {
        std::istringstream lines(ReadText(status));
        bool running = false;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("VmHWM:", 0) == 0) {
                peak = std::max(peak, std::stol(line.substr(6)));
                running = true;
            }
        }
        if (!running) return peak;  // a zombie has no memory left to show
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST(Movies, TheMemoryLimitHoldsForAMoviesFramesInFlight) {
    // A small file of large frames: 2000x2000 at 8 bits is 15.3 MiB a frame, and a frame
    // in flight is that decoded, once more read ahead, its render (15.3 MiB) and 16 MiB of
    // the render's buffers: 61.8 MiB.
    ScratchDir dir;
    MakeClip(dir.Path(), "large.mp4", "testsrc2=size=2000x2000:rate=25",
             {"-frames:v", "12", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    const std::vector<std::string> render{"render", "large.mp4", "--frames", "0-11", "--quality", "low", "--checksum"};

    const ToolRun refused = RunTool(render, dir.Path(), {"QUIVARA_MEMORY_LIMIT=32M"});
    EXPECT_EQ(refused.Status, 1) << refused.Err;
    EXPECT_EQ(refused.Out, "");
    EXPECT_EQ(refused.Err.find("quivara render: large.mp4: reading its 2000x2000 pixels takes 62 MiB of memory, over "
                               "the limit of 32 MiB; raise it with --memory-limit or QUIVARA_MEMORY_LIMIT"),
              0u)
        << refused.Err;

    // 200 MiB holds three such frames: the workers asked for are lowered to fit.
    const ToolRun free = RunTool(render, dir.Path());
    ASSERT_EQ(free.Status, 0) << free.Err;
    auto args = render;
    args.insert(args.end(), {"--jobs", "8", "--memory-limit", "200M"});
    const pid_t pid = StartTool(args, dir.Path());
    const long peak = SampledPeakKiB(pid);
    const ToolRun held = FinishTool(pid, dir.Path());
    ASSERT_EQ(held.Status, 0) << held.Err;
    EXPECT_EQ(held.Out, free.Out);
    EXPECT_NE(held.Err.find("quivara render: note: 3 frames at a time rather than 8: each takes about 62 MiB in "
                            "flight, and the memory limit is 200 MiB (--memory-limit raises it)\n"),
              std::string::npos)
        << held.Err;
    // The frames within the limit, and the tool's own code and libraries beside them (the
    // sanitizers' shadow memory is not the tool's).
#ifndef __SANITIZE_ADDRESS__
    EXPECT_LT(peak, (200 + 48) * 1024) << "KiB at the most";
#else
    (void)peak;
#endif
}

// The wave moves with time, so a frame's pixels depend on its number and on the rate. That lets
// checksums show whether the tool used the right time for each frame.
TEST(Movies, EachOutputFrameIsTheRenderOfThatFrameAtItsTime) {
    ScratchDir dir;
    MakeClip(dir.Path(), "clip.mp4", "testsrc2=size=96x64:rate=25:duration=1",
             {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:v", "libx264", "-bf", "2", "-pix_fmt",
              "yuv420p", "-c:a", "aac", "-shortest"});
    // The input's rate is the wave's time unless --fps says otherwise.
    const std::vector<std::string> wave{"--wave-height", "4", "--wave-width", "9"};
    // Only the extra options differ between calls; the clip, range and wave stay the same. The
    // lambda returns a value, which rules out ASSERT, so a failed run is reported by EXPECT and
    // the comparison goes on.
    const auto checksums = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"render", "clip.mp4", "--checksum", "--frames", "0-24"});
        args.insert(args.end(), wave.begin(), wave.end());
        const ToolRun run = RunTool(args, dir.Path());
        EXPECT_EQ(run.Status, 0) << run.Err;
        return ChecksumLines(run.Out);
    };
    const auto atInputRate = checksums({});
    EXPECT_EQ(atInputRate, checksums({"--fps", "25"}));
    // This gives the line above its meaning: frame 10 falls at 0.4 s at 25 per second and at 0.33
    // s at 30, and the wave must show it.
    EXPECT_NE(atInputRate, checksums({"--fps", "30"}));

    // Into FFV1, every bit kept: decoded again, each frame is that render. The clip has
    // no alpha, so neither has the movie; the checksums see the render's own alpha, so
    // the frames are compared as ffmpeg decodes a lossless copy of each render.
    std::vector<std::string> args{"render", "clip.mp4", "out.mkv"};
    args.insert(args.end(), wave.begin(), wave.end());
    ToolRun run = RunTool(args, dir.Path());
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_NE(run.Err.find("the audio of clip.mp4 is copied into out.mkv"), std::string::npos) << run.Err;
    args = {"render", "clip.mp4", "ref.####.png", "--frames", "0-24"};
    args.insert(args.end(), wave.begin(), wave.end());
    run = RunTool(args, dir.Path());
    ASSERT_EQ(run.Status, 0) << run.Err;
    // ref.%04d.png is ffmpeg's way of writing the tool's ref.####.png. bgr0 drops the alpha, as
    // out.mkv does. No rate is given, since only the decoded pixels are compared.
    const ProgramRun ref = RunProgram({"ffmpeg", "-v", "error", "-i", "ref.%04d.png", "-c:v", "ffv1", "-pix_fmt",
                                       "bgr0", "ref.mkv"},
                                      dir.Path());
    ASSERT_EQ(ref.Status, 0) << ref.Err;
    const auto frames = DecodedHashes(dir.Path(), "out.mkv", 96, 64, Depth::Bits8);
    // One second at 25 per second. The count also keeps two empty lists from passing as equal.
    EXPECT_EQ(frames.size(), 25u);
    EXPECT_EQ(frames, DecodedHashes(dir.Path(), "ref.mkv", 96, 64, Depth::Bits8));
    const nlohmann::json out = Probe(dir.Path(), "out.mkv");
    EXPECT_EQ(CodecTypes(out), (std::vector<std::string>{"video", "audio"}));
    EXPECT_EQ(out["streams"][0]["r_frame_rate"], "25/1");

    // With alpha and 16 bits (the test card), the checksums themselves.
    const std::vector<std::string> card{"--size", "64x48", "--frames", "0-9", "--fps", "24", "--depth", "16",
                                        "--wave-height", "5"};
    // With a single file name and no input, the test card is rendered into it. The options in
    // `card` serve this run and the checksum run, so the two differ only in where the frames go.
    args = {"render", "card.mkv"};
    args.insert(args.end(), card.begin(), card.end());
    run = RunTool(args, dir.Path());
    ASSERT_EQ(run.Status, 0) << run.Err;
    args = {"render", "--checksum"};
    args.insert(args.end(), card.begin(), card.end());
    run = RunTool(args, dir.Path());
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(DecodedHashes(dir.Path(), "card.mkv", 64, 48, Depth::Bits16), ChecksumLines(run.Out));
    EXPECT_EQ(Probe(dir.Path(), "card.mkv")["streams"][0]["r_frame_rate"], "24/1");

    // A range keeps the sound of its frames; --no-audio leaves it out.
    run = RunTool({"render", "clip.mp4", "part.mkv", "--frames", "10-19"}, dir.Path());
    ASSERT_EQ(run.Status, 0) << run.Err;
    const nlohmann::json part = Probe(dir.Path(), "part.mkv");
    ASSERT_EQ(CodecTypes(part), (std::vector<std::string>{"video", "audio"}));
    const ProgramRun audio = RunProgram({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                         "csv=p=0", "part.mkv"},
                                        dir.Path());
    // 10 / 25 = 0.4 s. AAC comes in packets of 1024 samples, about 23 ms at 44.1 kHz, so the sound
    // cannot be cut exactly there.
    EXPECT_NEAR(std::stod(audio.Out), 0.4, 0.06) << "ten frames at 25 per second";
    run = RunTool({"render", "clip.mp4", "silent.mp4", "--no-audio"}, dir.Path());
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(CodecTypes(Probe(dir.Path(), "silent.mp4")), std::vector<std::string>{"video"});
}

// The same frames are written as ProRes and as lossless FFV1, and the second serves as the
// reference for the first. ProRes changes colours slightly, so values are compared here and not
// hashes.
TEST(Movies, AlphaSurvivesProRes4444AndComesBackIn) {
    ScratchDir dir;
    const std::vector<std::string> card{"--size", "64x48", "--frames", "0-4", "--wave-height", "6"};
    std::vector<std::string> args{"render", "card.mov"};
    args.insert(args.end(), card.begin(), card.end());
    ToolRun run = RunTool(args, dir.Path());
    ASSERT_EQ(run.Status, 0) << run.Err;
    const nlohmann::json probe = Probe(dir.Path(), "card.mov");
    EXPECT_EQ(probe["streams"][0]["codec_name"], "prores");
    // rfind from position 0 asks whether the text starts this way, so yuva444p10le and
    // yuva444p12le both pass.
    EXPECT_EQ(probe["streams"][0]["pix_fmt"].get<std::string>().rfind("yuva444p", 0), 0u) << probe.dump();
    args = {"render", "card.mkv"};
    args.insert(args.end(), card.begin(), card.end());
    run = RunTool(args, dir.Path());
    ASSERT_EQ(run.Status, 0) << run.Err;
    const auto decode = [&](const char* movie) {
        return RunProgram({"ffmpeg", "-v", "error", "-i", movie, "-f", "rawvideo", "-pix_fmt", "rgba", "pipe:1"},
                          dir.Path())
            .Out;
    };
    const std::string prores = decode("card.mov"), lossless = decode("card.mkv");
    ASSERT_EQ(prores.size(), lossless.size());
    // 5 frames of 64 * 48 pixels at 4 bytes make 61440 bytes.
    ASSERT_EQ(prores.size(), 5u * 64 * 48 * 4);
    int alphaOff = 0;
    double colourError = 0;
    for (std::size_t i = 0; i < prores.size(); ++i) {
        // char may be signed: without the cast to an unsigned byte, 0xFF against 0x00 would count
        // as 1 apart instead of 255.
        const int d = std::abs(int(std::uint8_t(prores[i])) - int(std::uint8_t(lossless[i])));
        // Every fourth byte is alpha. There the worst single difference counts, as one wrong pixel
        // is already a loss.
        if (i % 4 == 3) {
            alphaOff = std::max(alphaOff, d);
        } else {
            // Colour differences are summed for a mean over three bytes in four, 46080 of them, so
            // the limit of 0.5 allows a sum just under 23040.
            colourError += d;
        }
    }
    EXPECT_LE(alphaOff, 1) << "ProRes 4444 codes alpha without loss";
    // Lossy, but turned back with the matrix it was made with (a mismatch costs about 3).
    EXPECT_LT(colourError / double(prores.size() * 3 / 4), 0.5);
    // Read back, the movie's alpha reaches the host and the output.
    run = RunTool({"render", "card.mov", "back.####.png", "--wave-height", "0"}, dir.Path());
    ASSERT_EQ(run.Status, 0) << run.Err;
    const nlohmann::json png = Probe(dir.Path(), "back.0000.png");
    EXPECT_EQ(png["streams"][0]["pix_fmt"], "rgba64be") << "RGBA, and 16 bits for ProRes's 10";
}

TEST(Movies, GifFramesKeepTheirTimeInHundredths) {
    ScratchDir dir;
    const ToolRun run = RunTool({"render", "--size", "48x32", "--frames", "0-29", "--fps", "30", "wave.gif"},
                                dir.Path());
    ASSERT_EQ(run.Status, 0) << run.Err;
    // The delay of each frame, from its graphic control extension.
    const std::string gif = ReadText(dir / "wave.gif");
    std::vector<int> delays;
    // The three bytes open the extension and give its length of 4. A byte of flags follows, then
    // the delay with its low byte first, at offsets 4 and 5: 04 00 is 4 hundredths.
    for (auto at = gif.find("\x21\xf9\x04"); at != std::string::npos; at = gif.find("\x21\xf9\x04", at + 1)) {
        delays.push_back(std::uint8_t(gif[at + 4]) | std::uint8_t(gif[at + 5]) << 8);
    }
    // The count also guards the search: the same three bytes turning up by chance in the image
    // data would make it more than 30.
    ASSERT_EQ(delays.size(), 30u);
    for (int d : delays) EXPECT_TRUE(d == 3 || d == 4) << d;
    // 3, 3 and 4 hundredths in turn: a second for thirty frames (the last one lasts as
    // long as the one before), not the 0.9 of a delay of 3 each.
    EXPECT_NEAR(std::accumulate(delays.begin(), delays.end(), 0), 100, 1);
}

TEST(Movies, AKilledEncoderFailsTheRenderAndLeavesNoFile) {
    ScratchDir dir;
    WriteText(dir / "keep.mp4", "an earlier movie");
    const pid_t pid = StartTool({"render", "--size", "1280x720", "--quality", "low", "--frames", "0-2999", "--jobs",
                                 "2", "builtin:testcard", "keep.mp4"},
                                dir.Path());
    ASSERT_TRUE(WaitForEncoders(pid, 1));
    for (const Process& p : ChildrenOf(pid)) {
        if (p.Name == "ffmpeg") kill(p.Pid, SIGKILL);
    }
    const ToolRun run = FinishTool(pid, dir.Path());
    EXPECT_EQ(run.Status, 1) << run.Err;
    EXPECT_NE(run.Err.find("quivara render: keep.mp4: could not be written: ffmpeg was killed by signal 9"),
              std::string::npos)
        << run.Err;
    EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 3)
        << "the alpha note, the error and the task's report: " << run.Err;
    EXPECT_NE(run.Err.find("frames 0-2999: 0 rendered, 0 skipped, 3000 failed, "), std::string::npos) << run.Err;
    EXPECT_EQ(ReadText(dir / "keep.mp4"), "an earlier movie");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"keep.mp4"});
    EXPECT_TRUE(ProcessesIn(dir.Path()).empty());
}

TEST(Movies, CtrlCStopsAndReapsTheChildrenAndLeavesNoMovie) {
    ScratchDir dir;
    MakeClip(dir.Path(), "long.mp4", "testsrc2=size=320x240:rate=25",
             {"-frames:v", "400", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    WriteText(dir / "out.mov", "an earlier movie");
    const auto before = dir.Names();
    const pid_t pid = StartTool({"render", "long.mp4", "out.mov", "--antialiasing", "high", "--jobs", "2"},
                                dir.Path());
    // The decoder and the encoder.
    ASSERT_TRUE(WaitForEncoders(pid, 2));
    for (const Process& p : ChildrenOf(pid)) EXPECT_NE(p.State, 'Z') << p.Name << " was left unreaped";
    kill(pid, SIGINT);
    const ToolRun run = FinishTool(pid, dir.Path());
    EXPECT_EQ(run.Status, 130) << run.Err;
    // The task's report follows: a movie is kept whole or not at all.
    EXPECT_EQ(run.Err.rfind("quivara render: cancelled\nquivara render: frames 0-399: 0 rendered, 0 skipped, 0 "
                            "failed, 400 cancelled, ",
                            0),
              0u)
        << run.Err;
    EXPECT_EQ(ReadText(dir / "out.mov"), "an earlier movie");
    EXPECT_EQ(dir.Names(), before);
    EXPECT_TRUE(ProcessesIn(dir.Path()).empty());
}

TEST(Movies, CtrlCStopsWhatAWrapperScriptStartedToo) {
    // Many installs put a script on PATH that runs the real program: the tool's child is
    // then the script, and what hangs is the script's own child.
    ScratchDir dir;
    MakeClip(dir.Path(), "clip.mp4", "testsrc2=size=64x48:rate=25:duration=0.2",
             {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
    for (const std::string wrapped : {"ffprobe", "ffmpeg"}) {
        SCOPED_TRACE(wrapped + " is a script whose child hangs");
        const fs::path bin = dir.Path() / ("bin-" + wrapped);
        fs::create_directory(bin);
        for (const std::string program : {"ffprobe", "ffmpeg"}) {
            const std::string real = OnPath(program);
            ASSERT_FALSE(real.empty()) << program;
            if (program != wrapped) {
                fs::create_symlink(real, bin / program);
                continue;
            }
            WriteText(bin / program, "#!/bin/sh\nsleep 600\nexec " + real + " \"$@\"\n");
            fs::permissions(bin / program, fs::perms::owner_all);
        }
        const pid_t pid = StartTool({"render", "clip.mp4", "--frames", "0-4", "--checksum"}, dir.Path(),
                                    {"PATH=" + bin.string() + ":/usr/bin:/bin"});
        ASSERT_TRUE(WaitUntilCatching(pid, SIGINT));
        ASSERT_TRUE(WaitForGrandchild(pid, "sleep"));
        const auto stopped = std::chrono::steady_clock::now();
        kill(pid, SIGINT);
        bool killed = false;
        const ToolRun run = FinishToolWithinAMinute(pid, dir.Path(), killed);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
        const auto left = ProcessesIn(dir.Path());
        for (const pid_t p : left) kill(p, SIGKILL);  // a failing build leaves them for ten minutes
        EXPECT_FALSE(killed) << "the tool waited for the script's child";
        EXPECT_EQ(run.Status, 130) << run.Err;
        // It stops within the tenth of a second it polls at; a loaded machine may take longer.
        EXPECT_LT(seconds, 5.0);
        EXPECT_TRUE(left.empty()) << "the script's child was left running";
    }
}

TEST(Movies, AnInputThatIsNoFileIsRefusedBeforeFfprobeRuns) {
    ScratchDir dir;
    ASSERT_EQ(mkfifo((dir / "pipe.mp4").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", dir.Path() / "zero.mov");
    fs::create_directory(dir.Path() / "folder.mkv");
    const std::pair<const char*, const char*> cases[] = {
        {"pipe.mp4", "pipe.mp4: is a named pipe; inputs are movie files (regular files)"},
        {"zero.mov", "zero.mov: is a character device; inputs are movie files (regular files)"},
        {"folder.mkv", "folder.mkv: is a folder, not a movie file"},
        {"missing.mp4", "missing.mp4: no such file"},
    };
    for (const auto& [input, message] : cases) {
        SCOPED_TRACE(input);
        // A pipe would keep ffprobe, and so the tool, waiting for ever.
        bool killed = false;
        const ToolRun run = FinishToolWithinAMinute(StartTool({"render", input, "out.mkv"}, dir.Path()), dir.Path(),
                                                    killed);
        for (const pid_t p : ProcessesIn(dir.Path())) kill(p, SIGKILL);
        EXPECT_FALSE(killed);
        EXPECT_EQ(run.Status, 1) << run.Err;
        EXPECT_EQ(run.Err, std::string("quivara render: ") + message + "\n");
    }
}

TEST(Movies, FailuresNameTheCauseAndLoseNothing) {
    ScratchDir dir;
    MakeClip(dir.Path(), "clip.mp4", "testsrc2=size=64x48:rate=25:duration=0.4",
             {"-f", "lavfi", "-i", "sine=duration=0.4", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
              "-shortest"});
    WriteText(dir / "junk.mp4", std::string(4000, 'x'));
    WriteText(dir / "keep.mp4", "an earlier movie");
    // A PATH with ffmpeg on it and no ffprobe.
    fs::create_directory(dir.Path() / "bin");
    // Walks PATH in order and links the first executable ffmpeg found, the one a plain call would
    // start. The search must stop there, as a second link of the same name would throw. PATH has
    // to be set.
    std::istringstream path(std::getenv("PATH"));
    for (std::string folder; std::getline(path, folder, ':');) {
        if (access((folder + "/ffmpeg").c_str(), X_OK) != 0) continue;
        fs::create_symlink(folder + "/ffmpeg", dir.Path() / "bin" / "ffmpeg");
        break;
    }
    // Args follow "render", and Env holds NAME=value entries for the tool's environment. Status is
    // 1 where a program is absent or the movie itself falls short, and 2 where the options, names,
    // sizes or formats do not go together.
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        std::vector<std::string> Env;
        int Status;
        const char* Message;
    };
    const std::string onlyFfmpeg = "PATH=" + (dir.Path() / "bin").string();
    // The clip lasts 0.4 s at 25 per second, which makes 10 frames, so 5-10 asks for one too many.
    // Many cases name keep.mp4 as the output, so that a refusal also shows that an existing movie
    // is left as it was.
    const Case cases[] = {
        {"no ffmpeg", {"builtin:testcard", "keep.mp4", "--frames", "0-1"}, {"PATH=/nonexistent"}, 1,
         "ffmpeg: not found on PATH; movies are read and written through it (Debian: apt-get install ffmpeg)"},
        {"no ffprobe", {"clip.mp4", "out.mkv"}, {onlyFfmpeg}, 1, "ffprobe: not found on PATH"},
        {"not a movie", {"junk.mp4", "out.mkv"}, {}, 1, "junk.mp4: not a readable movie: "},
        {"frames past the end", {"clip.mp4", "out.mkv", "--frames", "5-10"}, {}, 1, "clip.mp4: has 10 frames, 0 to 9"},
        {"options in the codec", {"clip.mp4", "keep.mp4", "--video-codec", "h264 -y"}, {}, 2,
         "--video-codec \"h264 -y\": expected h264, h265, prores, ffv1 or vp9"},
        {"options in the quality", {"clip.mp4", "keep.mp4", "--video-quality", "18 -vf"}, {}, 2,
         "--video-quality \"18 -vf\": expected H.264's constant rate factor, a whole number 0 (best) to 51"},
        {"quality out of range", {"clip.mp4", "keep.mp4", "--video-quality", "52"}, {}, 2, "to 51"},
        {"a profile for h264", {"clip.mp4", "keep.mp4", "--video-quality", "hq"}, {}, 2, "constant rate factor"},
        {"codec the container lacks", {"clip.mp4", "keep.mp4", "--video-codec", "ffv1"}, {}, 2,
         "a .mp4 file does not hold FFV1"},
        {"a lossless codec's quality", {"clip.mp4", "out.mkv", "--video-quality", "10"}, {}, 2,
         "FFV1 is lossless and takes none"},
        {"codec for a still", {"clip.mp4", "out.png", "--video-codec", "h264"}, {}, 2,
         "--video-codec: only for a movie OUTPUT"},
        {"audio the container lacks", {"clip.mp4", "out.webm"}, {}, 2,
         "the audio of clip.mp4 is aac, which a .webm file does not hold"},
        {"odd size in 4:2:0", {"builtin:testcard", "keep.mp4", "--size", "65x48", "--frames", "0-1"}, {}, 2,
         "needs an even width and height, and the frames are 65x48"},
        {"over its input", {"clip.mp4", "./clip.mp4"}, {}, 2, "would overwrite the input"},
        // A single file is the OUTPUT, so it must not be a movie of the user's.
        {"only a movie", {"clip.mp4"}, {}, 2, "\"clip.mp4\" exists: a single file names the OUTPUT"},
    };
    // Taken once all fixtures are in place, the bin folder included, so each case starts from the
    // same listing and has to leave it so.
    const auto before = dir.Names();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto args = c.Args;
        args.insert(args.begin(), "render");
        const ToolRun run = RunTool(args, dir.Path(), c.Env);
        EXPECT_EQ(run.Status, c.Status) << run.Err;
        EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
        // Starting two characters from the end skips the final newline and finds the one before
        // the last line. In "a\nb\n" that is position 1, which gives "b\n"; with a single line
        // npos + 1 is 0 and the whole text is taken. Notes may come first, but the error has to
        // come last.
        const std::string last = run.Err.substr(run.Err.rfind('\n', run.Err.size() - 2) + 1);
        EXPECT_EQ(last.find("quivara render: "), 0u) << run.Err;
        EXPECT_EQ(ReadText(dir / "keep.mp4"), "an earlier movie");
        EXPECT_EQ(dir.Names(), before) << "nothing new, nothing lost";
    }
    // What the test card made, the next test card may replace.
    for (int i = 0; i < 2; ++i) {
        // The second round finds the first one's card.mkv in place and must still succeed, unlike
        // the clip.mp4 case above.
        const ToolRun run = RunTool({"render", "--size", "32x24", "--frames", "0-1", "card.mkv"}, dir.Path());
        EXPECT_EQ(run.Status, 0) << run.Err;
    }
    // Puts the directory back as `before` lists it, since the runs below are compared with it
    // again.
    fs::remove(dir.Path() / "card.mkv");
    // A full disk, whichever container.
    for (const char* name : {"keep.mp4", "out.mkv", "out.gif"}) {
        SCOPED_TRACE(name);
        // One name exists already and two are new: the first run must keep the old movie, the
        // others must leave no part of a file behind.
        const ToolRun run = RunToolWithFileLimit({"render", "--size", "320x240", "--frames", "0-19",
                                                  "builtin:testcard", name},
                                                 dir.Path(), 8192);
        EXPECT_EQ(run.Status, 1) << run.Err;
        EXPECT_NE(run.Err.find(std::string(name) + ": could not be written"), std::string::npos) << run.Err;
        EXPECT_EQ(ReadText(dir / "keep.mp4"), "an earlier movie");
        EXPECT_EQ(dir.Names(), before);
    }
}

}  // namespace
}  // namespace Quivara::Testing

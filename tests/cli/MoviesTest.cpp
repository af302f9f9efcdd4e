// The movie side's own parts: the child processes it runs, and the encodings a movie
// OUTPUT's name and options choose.
#ifndef _WIN32
#include "cli/movies/ChildProcess.h"
#include "cli/movies/Movies.h"
#include "cli/run/Errors.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace Quivara::Cli::Movies {
namespace {

// The script stays one argument, parsed by sh and not by ChildProcess. Failure messages show the
// program's base name, hence "sh" below.
std::vector<std::string> Shell(const std::string& script) { return {FindProgram("sh"), "-c", script}; }

TEST(ChildProcess, SaysHowTheChildEndedWithItsLastLine) {
    StopToken stop;
    struct Case {
        const char* Script;
        bool Ok;
        const char* Failure;
    };
    const Case cases[] = {
        {"exit 0", true, "sh exited with status 0"},
        {"exit 3", false, "sh exited with status 3"},
        // ffmpeg's "[component @ address]" becomes the component's name.
        {"echo early >&2; echo '[libx264 @ 0x55d0c8a1c2c0] broken' >&2; exit 1", false,
         "sh exited with status 1: libx264: broken"},
        {"kill -9 $$", false, "sh was killed by signal 9 (Killed)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Script);
        // Neither input nor output is piped, yet the last line of standard error is still gathered
        // for Failure.
        ChildProcess child(Shell(c.Script), ChildProcess::Stream::None, ChildProcess::Stream::None);
        // Wait comes first: how the child ended is not known before it. Of two error lines the
        // later one is reported, so "early" is missing from the expected text.
        EXPECT_EQ(child.Wait(stop), c.Ok);
        EXPECT_EQ(child.Failure(), c.Failure);
    }
}

TEST(ChildProcess, PipesBothWaysAndSeesTheEnds) {
    StopToken stop;
    // More than a pipe holds, so that both sides must take turns.
    const std::string sent(3 << 20, 'q');
    ChildProcess cat({FindProgram("cat")}, ChildProcess::Stream::Pipe, ChildProcess::Stream::Pipe);
    // Ten bytes more than will come, so Read cannot finish by filling the buffer and must notice
    // the end of the stream.
    std::string received(sent.size() + 10, '\0');
    std::size_t got = 0;
    // Reading needs its own thread. With no reader, cat would block on its full output pipe, stop
    // taking input, and leave Write waiting forever.
    std::thread reader([&] { got = cat.Read(received.data(), received.size(), stop); });
    EXPECT_TRUE(cat.Write(sent.data(), sent.size(), stop));
    // cat ends when its input does, so the input must be closed before the join; the other way
    // round, the reader would wait for an end that cannot come.
    cat.CloseInput();
    reader.join();
    EXPECT_EQ(got, sent.size()) << "short only at the end";
    EXPECT_TRUE(received.compare(0, got, sent) == 0);
    EXPECT_TRUE(cat.Wait(stop));

    // A child that no longer reads: the write fails, and this process lives on.
    ChildProcess gone(Shell("exit 0"), ChildProcess::Stream::Pipe, ChildProcess::Stream::None);
    // Waiting first makes sure the child is gone and its end of the pipe closed, so the failure
    // below does not depend on timing.
    EXPECT_TRUE(gone.Wait(stop));
    EXPECT_FALSE(gone.Write(sent.data(), sent.size(), stop));
}

TEST(ChildProcess, AStopEndsAWaitAndTheChildIsReaped) {
    StopToken stop;
    pid_t pid = -1;
    {
        // exec puts sleep in the shell's place under the same process id, so killing that id
        // leaves no grandchild behind.
        ChildProcess sleeper(Shell("exec sleep 30"), ChildProcess::Stream::None, ChildProcess::Stream::Pipe);
        pid = sleeper.Pid();
        // Asks for the stop from another thread, since this one is blocked in Read: sleep writes
        // nothing for 30 seconds.
        std::thread asker([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            stop.Request();
        });
        char byte = 0;
        EXPECT_THROW(sleeper.Read(&byte, 1, stop), Cancelled);
        // Joined inside the scope, because destroying a thread that is still joinable ends the
        // program.
        asker.join();
        // A stop stays requested, so a later Wait is cancelled as well and does not sit out the
        // sleep.
        EXPECT_THROW(sleeper.Wait(stop), Cancelled);
    }
    // Killed and waited for: nothing of it is left to reap.
    errno = 0;
    // -1 with ECHILD means this process has no such child any more. A child still running would
    // give 0, and WNOHANG keeps the check itself from blocking.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(ChildProcess, AProgramNotThereIsNamed) {
    EXPECT_FALSE(FindProgram("sh").empty());
    EXPECT_EQ(FindProgram("quivara-no-such-program"), "");
    // A path with a slash is checked too, not handed back as given.
    EXPECT_EQ(FindProgram("/nonexistent/ffmpeg"), "");
    EXPECT_THROW(ChildProcess({"/nonexistent/ffmpeg"}, ChildProcess::Stream::None, ChildProcess::Stream::None),
                 std::runtime_error);
    try {
        ChildProcess({"/nonexistent/ffmpeg"}, ChildProcess::Stream::None, ChildProcess::Stream::None);
    } catch (const std::runtime_error& e) {
        // The message has the base name and the system's reason, though the program was given as a
        // full path.
        EXPECT_EQ(std::string(e.what()), "ffmpeg: could not be started: No such file or directory");
    }
}

// True if the value directly follows the first occurrence of the name. A name at the very end has
// no value and gives false.
bool Has(const std::vector<std::string>& options, const std::string& name, const std::string& value) {
    const auto at = std::find(options.begin(), options.end(), name);
    return at != options.end() && at + 1 != options.end() && at[1] == value;
}

TEST(Encodings, EachContainerHasItsDefaultAndKeepsWhatItCan) {
    struct Case {
        const char* Path;
        const char* Codec;
        const char* Quality;
        bool Alpha, Deep;
        const char* Encoder;
        const char* PixelFormat;
        bool KeepsAlpha, EvenSize;
    };
    // EvenSize goes with pixel formats that share colour samples between neighbouring pixels (420
    // and 422); the 444 and RGB ones take any size. KeepsAlpha tells what the encoding can hold,
    // not what was asked: a .mov without alpha still has it true, while hq drops the alpha
    // requested. Extensions and codec names match in any case.
    const Case cases[] = {
        {"a.mp4", "", "", true, true, "libx264", "yuv420p", false, true},
        {"a.mov", "", "", true, false, "prores_ks", "yuva444p10le", true, false},
        {"a.mov", "", "", false, false, "prores_ks", "yuv444p10le", true, false},
        {"a.mov", "", "hq", true, false, "prores_ks", "yuv422p10le", false, true},
        {"a.MKV", "", "", true, true, "ffv1", "rgba64le", true, false},
        {"a.mkv", "", "", false, false, "ffv1", "bgr0", true, false},
        {"a.webm", "", "", true, false, "libvpx-vp9", "yuva420p", true, true},
        {"a.mkv", "H265", "", false, true, "libx265", "yuv420p10le", false, true},
        {"a.gif", "", "", true, false, "gif", "", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Path) + " " + c.Codec + " " + c.Quality);
        const Encoding e = ChooseEncoding(c.Path, c.Codec, c.Quality, c.Alpha, c.Deep);
        EXPECT_EQ(e.Encoder, c.Encoder);
        EXPECT_EQ(e.PixelFormat, c.PixelFormat);
        EXPECT_EQ(e.KeepsAlpha, c.KeepsAlpha);
        EXPECT_EQ(e.EvenSize, c.EvenSize);
    }
    // A quality is the one value of the option it sets.
    EXPECT_TRUE(Has(ChooseEncoding("a.mp4", "", "", false, false).Options, "-crf", "18"));
    // "0" is a real quality, the best one, and must not be taken for the empty string, which gives
    // 18.
    EXPECT_TRUE(Has(ChooseEncoding("a.mp4", "h264", "0", false, false).Options, "-crf", "0"));
    // The upper end depends on the codec: 63 for VP9, 51 for H.264.
    EXPECT_TRUE(Has(ChooseEncoding("a.webm", "", "63", false, false).Options, "-crf", "63"));
    // Profile names are accepted in any case and passed on in lower case.
    EXPECT_TRUE(Has(ChooseEncoding("a.mov", "", "4444XQ", false, false).Options, "-profile:v", "4444xq"));
}

TEST(Encodings, RefuseWhatIsNotOnTheirList) {
    struct Case {
        const char* Path;
        const char* Codec;
        const char* Quality;
        const char* Message;
    };
    // Each value has to match as a whole. "18 -vf null" is refused and not cut down to 18, so no
    // further option can ride along into the encoder's arguments. Message is a part of the
    // expected text, not all of it.
    const Case cases[] = {
        {"a.mp4", "libx264", "", "--video-codec \"libx264\": expected h264, h265, prores, ffv1 or vp9"},
        {"a.mp4", "h264 -y", "", "--video-codec \"h264 -y\": expected"},
        {"a.mp4", "-c:v", "", "--video-codec \"-c:v\": expected"},
        {"a.webm", "h264", "", "a .webm file does not hold H.264; it holds vp9"},
        {"a.mp4", "", "18 -vf null", "--video-quality \"18 -vf null\": expected H.264's constant rate factor"},
        {"a.mp4", "", "-1", "a whole number 0 (best) to 51"},
        {"a.mp4", "", "52", "a whole number 0 (best) to 51"},
        {"a.mp4", "", "18.5", "a whole number 0 (best) to 51"},
        {"a.mp4", "", " 18", "a whole number 0 (best) to 51"},
        {"a.webm", "", "64", "a whole number 0 (best) to 63"},
        {"a.mov", "", "ultra", "expected a ProRes profile: proxy, lt, standard, hq, 4444 or 4444xq"},
        {"a.mkv", "", "3", "FFV1 is lossless and takes none"},
        {"a.gif", "h264", "", "a .gif is always GIF"},
        {"a.gif", "", "10", "--video-quality \"10\": a .gif is always GIF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Path) + " " + c.Codec + " " + c.Quality);
        try {
            ChooseEncoding(c.Path, c.Codec, c.Quality, false, false);
            // ADD_FAILURE does not return as FAIL would, so the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
        }
    }
    const Encoding h264 = ChooseEncoding("a.mp4", "", "", false, false);
    EXPECT_NO_THROW(CheckFrameSize("a.mp4", h264, 640, 360));
    // One odd side is enough to refuse the frame: the width here, and the height of 1 in the next
    // check.
    EXPECT_THROW(CheckFrameSize("a.mp4", h264, 641, 360), UsageError);
    EXPECT_THROW(CheckFrameSize("a.mp4", h264, 640, 1), UsageError);
    // The default for .mkv is FFV1 in bgr0, which stores each pixel's colour in full, so both
    // sides may be odd.
    EXPECT_NO_THROW(CheckFrameSize("a.mkv", ChooseEncoding("a.mkv", "", "", false, false), 641, 361));
}

}  // namespace
}  // namespace Quivara::Cli::Movies
#endif

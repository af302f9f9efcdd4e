// Running the built quivara as a user does, in a scratch folder of its own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Quivara::Testing {

struct ToolRun {
    int Status = -1;  // the exit status, or 128 + signal
    std::string Out;
    std::string Err;
    long PeakKiB = 0;  // the most memory the tool held at once
};

// A fresh folder, removed with everything in it at the end of the test.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::filesystem::path& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    // Names in the folder, sorted; temporary files left behind show up here.
    std::vector<std::string> Names() const;

private:
    std::filesystem::path path_;
};

// Runs quivara with `args` in `dir` and waits for it; `env` entries ("NAME=VALUE") are
// set for it on top of this process's environment.
ToolRun RunTool(const std::vector<std::string>& args, const std::filesystem::path& dir,
                const std::vector<std::string>& env = {});

// As RunTool, with files limited to `bytes` (RLIMIT_FSIZE, SIGXFSZ at its default): a
// write past it fails as on a full disk.
ToolRun RunToolWithFileLimit(const std::vector<std::string>& args, const std::filesystem::path& dir,
                             std::uint64_t bytes);

// As StartTool, with the tool's address space limited to `bytes` (the soft RLIMIT_AS, which
// it may lower but not raise past the hard limit): a test of a file that takes memory
// without end takes at most that much of the machine, whatever the build.
pid_t StartToolWithAddressSpace(const std::vector<std::string>& args, const std::filesystem::path& dir,
                                const std::vector<std::string>& env, std::uint64_t bytes);

// Starts quivara without waiting; Finish collects it.
pid_t StartTool(const std::vector<std::string>& args, const std::filesystem::path& dir,
                const std::vector<std::string>& env = {});
ToolRun FinishTool(pid_t pid, const std::filesystem::path& dir);
// As FinishTool, but a tool still running after a minute is killed (SIGKILL), and `Killed`
// says so: a test of a stop that is ignored fails instead of hanging.
ToolRun FinishToolWithinAMinute(pid_t pid, const std::filesystem::path& dir, bool& killed);
// Waits (up to a minute) until the started tool catches `signal`: it is past start-up.
bool WaitUntilCatching(pid_t pid, int signal);

std::string ReadText(const std::filesystem::path& path);
void WriteText(const std::filesystem::path& path, const std::string& text);

}  // namespace Quivara::Testing

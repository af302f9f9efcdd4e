/*
 * Spawns the tool as a child process in a given folder and turns its exit into a ToolRun.
 * StartTool does all the spawning; the variants with a limit lower it in this process around that
 * call, so the child inherits it. Output travels through .stdout and .stderr in the folder, so a
 * started pid must be finished once, with the same folder. Starting changes the current folder,
 * limits and environment of the whole process, so starts must not overlap across threads.
 */
#include "Tool.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>
#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace Quivara::Testing {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "quivara-e2e-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so the path is taken from pattern only
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDir::Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) {
        const std::string name = e.path().filename().string();
        // These two exist between StartTool and FinishTool and are the harness's own, not the
        // tool's.
        if (name != ".stdout" && name != ".stderr") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// Under the sanitizers, leaks are traced through every frame so that the one inside
// OpenImageIO can be told apart (see lsan.supp). Elsewhere these variables do nothing.
void SetSanitizerOptions() {
    // The static runs this once per process; otherwise each start would append the options again.
    static const bool set = [] {
        const char* asan = std::getenv("ASAN_OPTIONS");
        std::string options = asan != nullptr ? asan : "";
        // A test may preload a library of its own ahead of the sanitizer's runtime.
        options += std::string(options.empty() ? "" : ":") + "fast_unwind_on_malloc=0:verify_asan_link_order=0";
        // The caller's options stay in front: "a=1" becomes
        // "a=1:fast_unwind_on_malloc=0:verify_asan_link_order=0". StartTool copies environ later,
        // which is how the child gets them.
        setenv("ASAN_OPTIONS", options.c_str(), 1);
        setenv("LSAN_OPTIONS", "print_suppressions=0:suppressions=" QUIVARA_E2E_LSAN_SUPPRESSIONS, 1);
        return true;
    }();
    (void)set;
}

}  // namespace

pid_t StartTool(const std::vector<std::string>& args, const fs::path& dir, const std::vector<std::string>& env) {
    SetSanitizerOptions();
    // QUIVARA_TEST_TOOL in the environment runs these tests against another build.
    const char* tool = std::getenv("QUIVARA_TEST_TOOL");
    // A variable that is set but empty counts as unset.
    std::vector<std::string> argv{tool != nullptr && *tool != '\0' ? tool : QUIVARA_TEST_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    // The pointers lead into argv's strings, so argv must not change from here until the spawn.
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = (dir / ".stdout").string(), err = (dir / ".stderr").string();
    // The child performs these opens itself, after the current folder has become `dir`, so `dir`
    // should be absolute.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The tool runs in `dir`, so relative names in the arguments are the folder's.
    const fs::path previous = fs::current_path();
    fs::current_path(dir);
    pid_t pid = -1;
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& v) {
            // Names are compared with their '=': "HOME=/x" compares 5 characters, so it replaces
            // "HOME=/root" but not "HOMEPAGE=y". Every entry of env needs its '=', since npos + 1
            // is 0 and zero characters match anything.
            return entry.compare(0, v.find('=') + 1, v, 0, v.find('=') + 1) == 0;
        });
        if (!replaced) environment.push_back(entry);
    }
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<char*> cenv;
    for (auto& e : environment) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    // PATH is not searched. An error comes back as the return value, and is acted on only once the
    // folder is restored.
    const int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
    fs::current_path(previous);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("could not start " + argv[0]);
    return pid;
}

ToolRun RunToolWithFileLimit(const std::vector<std::string>& args, const fs::path& dir, std::uint64_t bytes) {
    // The child inherits the limit, which this process keeps only while it starts it, and
    // SIGXFSZ as it is by default: a write past the limit kills a tool that does not
    // ignore the signal itself.
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    rlimit limited = previous;
    // Only the soft limit is lowered, because an unprivileged process could not raise the hard one
    // again. The limit holds for each file, .stdout and .stderr included.
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
    pid_t pid = -1;
    try {
        pid = StartTool(args, dir);
    } catch (...) {
        setrlimit(RLIMIT_FSIZE, &previous);
        throw;
    }
    setrlimit(RLIMIT_FSIZE, &previous);
    return FinishTool(pid, dir);
}

pid_t StartToolWithAddressSpace(const std::vector<std::string>& args, const fs::path& dir,
                                const std::vector<std::string>& env, std::uint64_t bytes) {
    rlimit previous{};
    getrlimit(RLIMIT_AS, &previous);
    rlimit limited = previous;
    // A soft limit above the hard one would be refused, so 4 GiB under a hard limit of 2 GiB
    // becomes 2 GiB.
    limited.rlim_cur = previous.rlim_max == RLIM_INFINITY ? bytes : std::min<rlim_t>(bytes, previous.rlim_max);
    setrlimit(RLIMIT_AS, &limited);
    pid_t pid = -1;
    try {
        pid = StartTool(args, dir, env);
    } catch (...) {
        setrlimit(RLIMIT_AS, &previous);
        throw;
    }
    setrlimit(RLIMIT_AS, &previous);
    return pid;
}

ToolRun FinishTool(pid_t pid, const fs::path& dir) {
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child, where getrusage would mix in children collected
    // earlier.
    wait4(pid, &status, 0, &usage);
    ToolRun run;
    run.PeakKiB = usage.ru_maxrss;
    // Exit status 3 stays 3; death by SIGKILL (9) gives 137.
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.Out = ReadText(dir / ".stdout");
    run.Err = ReadText(dir / ".stderr");
    fs::remove(dir / ".stdout");
    fs::remove(dir / ".stderr");
    return run;
}

ToolRun FinishToolWithinAMinute(pid_t pid, const fs::path& dir, bool& killed) {
    killed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
        // Looking at /proc leaves the child uncollected, so FinishTool can still wait for it.
        const std::string status = ReadText("/proc/" + std::to_string(pid) + "/stat");
        // Exited and not yet collected: a zombie, state Z after the command's name.
        const auto close = status.rfind(')');
        // The name may itself hold parentheses, hence the last one: in "123 (tool) Z" it is at 9
        // and the state at 11.
        if (status.empty() || (close != std::string::npos && status.compare(close + 2, 1, "Z") == 0)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
        // The pid is still uncollected, so it cannot have passed to another process.
        kill(pid, SIGKILL);
        killed = true;
    }
    return FinishTool(pid, dir);
}

bool WaitUntilCatching(pid_t pid, int signal) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    while (std::chrono::steady_clock::now() < deadline) {
        std::istringstream lines(ReadText(status));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("SigCgt:", 0) != 0) continue;
            const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
            // The mask is hexadecimal with signal n at bit n - 1: SIGTERM (15) is bit 14, 0x4000.
            if ((caught >> (signal - 1)) & 1) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

ToolRun RunTool(const std::vector<std::string>& args, const fs::path& dir, const std::vector<std::string>& env) {
    return FinishTool(StartTool(args, dir, env), dir);
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // Reads to the end without asking for a size, which /proc files give as 0. A file that cannot
    // be opened yields an empty string.
    s << in.rdbuf();
    return s.str();
}

void WriteText(const fs::path& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is written out before
    // returning.
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace Quivara::Testing

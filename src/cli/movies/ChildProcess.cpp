#include "ChildProcess.h"

#include "cli/run/Errors.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

extern char** environ;

namespace Quivara::Cli::Movies {
namespace {

// How long a blocked read, write or wait goes before it looks at the stop request again.
constexpr int StopPollMs = 100;
// Enough of the child's standard error for its last lines.
constexpr std::size_t ErrorTailBytes = 8192;
// Frames pass through the pipes: a larger buffer than the default 64 KiB means fewer
// switches between the two processes. The system may refuse it; that only costs speed.
constexpr int PipeBytes = 1 << 20;

std::string ErrnoText(int error) { return std::generic_category().message(error); }

// Directories usually pass the X_OK test too, hence the check for a regular file.
bool Executable(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Both ends closed when the child is started, unless handed on.
struct Pipe {
    int Read = -1, Write = -1;
    Pipe() {
        int fds[2];
        // Close-on-exec, so that another child started at the same time from another
        // thread never holds this one's pipes open.
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("could not make a pipe: " + ErrnoText(errno));
        Read = fds[0];
        Write = fds[1];
        fcntl(Read, F_SETPIPE_SZ, PipeBytes);
    }
    ~Pipe() {
        if (Read >= 0) close(Read);
        if (Write >= 0) close(Write);
    }
    // Hands the descriptor to the caller, who must now close it; the -1 left behind makes the
    // destructor skip it.
    int TakeRead() { return std::exchange(Read, -1); }
    int TakeWrite() { return std::exchange(Write, -1); }
};

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Waits until `fd` is ready for `events` or a while has passed; a stop ends the wait.
void AwaitReady(int fd, short events, const StopToken& stop) {
    if (stop.Requested()) throw Cancelled();
    pollfd p{fd, events, 0};
    if (poll(&p, 1, StopPollMs) < 0 && errno != EINTR) {
        throw std::runtime_error("could not wait for a child process: " + ErrnoText(errno));
    }
}

// "[libx264 @ 0x55d0c8a1c2c0] message" reads better as "libx264: message".
std::string WithoutAddress(std::string line) {
    if (line.size() > 2 && line[0] == '[') {
        // For "[libx264 @ 0x55d0c8a1c2c0] message", `at` is 8, so substr(1, 7) gives "libx264",
        // and close + 2 skips the "] ". Lines of another shape pass through unchanged.
        const auto at = line.find(" @ 0x");
        const auto close = line.find("] ");
        if (at != std::string::npos && close != std::string::npos && at < close) {
            line = line.substr(1, at - 1) + ": " + line.substr(close + 2);
        }
    }
    return line;
}

}  // namespace

std::string FindProgram(const std::string& name) {
    if (name.empty()) return "";
    if (name.find('/') != std::string::npos) return Executable(name) ? name : "";
    const char* path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    // The <= lets an empty last entry count. An empty entry means the current directory: "/a::/b"
    // tries "/a/name", "./name" and "/b/name" in that order.
    for (std::size_t at = 0; at <= dirs.size();) {
        const auto colon = std::min(dirs.find(':', at), dirs.size());
        const std::string dir = dirs.substr(at, colon - at);
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (Executable(candidate)) return candidate;
        at = colon + 1;
    }
    return "";
}

void IgnoreBrokenPipes() {
    // A static initialiser runs once even when several threads start children together.
    static const bool ignored = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    (void)ignored;
}

ChildProcess::ChildProcess(std::vector<std::string> argv, Stream in, Stream out)
    : name_(std::filesystem::path(argv.at(0)).filename().string()) {
    IgnoreBrokenPipes();
    std::vector<char*> cargv;
    // The pointers refer to this constructor's own copy of the arguments, which outlives the spawn
    // call.
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    std::unique_ptr<Pipe> inPipe, outPipe;
    if (in == Stream::Pipe) inPipe = std::make_unique<Pipe>();
    if (out == Stream::Pipe) outPipe = std::make_unique<Pipe>();
    Pipe errPipe;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (inPipe) {
        // The duplicate made as descriptor 0 does not inherit close-on-exec, so it survives into
        // the program while the original pipe descriptors close there.
        posix_spawn_file_actions_adddup2(&actions, inPipe->Read, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (outPipe) {
        posix_spawn_file_actions_adddup2(&actions, outPipe->Write, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, errPipe.Write, 2);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group: the terminal's Ctrl-C is the tool's to handle.
    posix_spawnattr_setpgroup(&attr, 0);
    // The ignored SIGPIPE would be inherited: the child gets the default back.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t none;
    sigemptyset(&none);
    // Without an empty mask the child would inherit whatever signals the calling thread has
    // blocked.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // posix_spawn returns its error code instead of setting errno, and does not search PATH, so
    // argv[0] must already be a path. On failure the Pipe objects close every end.
    const int rc = posix_spawn(&pid_, cargv[0], &actions, &attr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error(fmt::format("{}: could not be started: {}", name_, ErrnoText(rc)));
    }
    if (inPipe) {
        in_ = inPipe->TakeWrite();
        // Only our end becomes non-blocking; the child's end is a separate open file and still
        // blocks as programs expect.
        SetNonBlocking(in_);
    }
    if (outPipe) {
        out_ = outPipe->TakeRead();
        SetNonBlocking(out_);
    }
    err_ = errPipe.TakeRead();
    // The child's ends close with the Pipe objects, so that its exit is seen as the end
    // of its output.
    errors_ = std::thread([this] {
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(err_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            std::lock_guard lock(errorMutex_);
            errorTail_.append(buffer, std::size_t(n));
            // Trimming waits until the text passes 16384 bytes, then keeps the last 8192, so the
            // front is not shifted on every read. With 16000 bytes held and 4096 arriving, 11904
            // are dropped.
            if (errorTail_.size() > 2 * ErrorTailBytes) errorTail_.erase(0, errorTail_.size() - ErrorTailBytes);
        }
    });
}

ChildProcess::~ChildProcess() {
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    // A thread still joinable when destroyed would terminate the process, so JoinErrors follows
    // even if Kill had nothing to do.
    if (pid_ > 0 && !reaped_) Kill();
    JoinErrors();
}

bool ChildProcess::Write(const void* data, std::size_t size, const StopToken& stop) {
    if (in_ < 0) return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(in_, p, size);
        if (n > 0) {
            p += n;
            size -= std::size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            AwaitReady(in_, POLLOUT, stop);
        } else if (n < 0 && errno == EPIPE) {
            // EPIPE arrives as an error here only because the constructor has SIGPIPE ignored.
            return false;
        } else {
            throw std::runtime_error(fmt::format("could not write to {}: {}", name_, ErrnoText(errno)));
        }
    }
    return true;
}

std::size_t ChildProcess::Read(void* data, std::size_t size, const StopToken& stop) {
    if (out_ < 0) return 0;
    char* p = static_cast<char*>(data);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = read(out_, p + got, size - got);
        if (n > 0) {
            got += std::size_t(n);
        } else if (n == 0) {
            // End of output: the short count is how callers learn that the child has no more to
            // give.
            break;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            AwaitReady(out_, POLLIN, stop);
        } else {
            throw std::runtime_error(fmt::format("could not read from {}: {}", name_, ErrnoText(errno)));
        }
    }
    return got;
}

void ChildProcess::CloseInput() {
    if (in_ >= 0) close(in_);
    // Resetting to -1 makes a second call harmless and keeps the destructor from closing a
    // descriptor number that may have been reused.
    in_ = -1;
}

// Collects the exit status at most once, since the system may give the pid to another process
// afterwards. Without `block`, false means the child is still running.
bool ChildProcess::Reaped(bool block) {
    if (reaped_) return true;
    for (;;) {
        const pid_t r = waitpid(pid_, &status_, block ? 0 : WNOHANG);
        if (r == pid_) break;
        if (r == 0) return false;
        if (errno == EINTR) continue;
        status_ = 0;  // reaped elsewhere: nothing more to learn
        break;
    }
    reaped_ = true;
    return true;
}

bool ChildProcess::Ended() const {
    if (reaped_) return true;
    siginfo_t info{};
    while (waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno != EINTR) return true;  // reaped elsewhere
    }
    return info.si_pid == pid_;
}

void ChildProcess::KillGroup() {
    // The child leads its group until it is reaped, so the group is still its own here.
    if (pid_ <= 0 || reaped_) return;
    if (kill(-pid_, SIGKILL) != 0) kill(pid_, SIGKILL);
}

bool ChildProcess::Wait(const StopToken& stop) {
    for (int ms = 1; !Ended(); ms = std::min(ms * 2, 20)) {
        if (stop.Requested()) {
            Kill();
            throw Cancelled();
        }
        poll(nullptr, 0, ms);
    }
    // What the child left running in its group (a wrapper script's own children) would
    // hold its pipes open, and the tool would wait for it for ever.
    KillGroup();
    Reaped(true);
    JoinErrors();
    return WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
}

void ChildProcess::Kill() {
    if (pid_ <= 0 || reaped_) return;
    KillGroup();
    Reaped(true);
    JoinErrors();
}

void ChildProcess::JoinErrors() {
    if (!errors_.joinable()) return;
    // The thread returns at the end of standard error, so err_ is closed only once nothing reads
    // it.
    errors_.join();
    close(err_);
    err_ = -1;
}

std::string ChildProcess::LastErrorLine() const {
    std::lock_guard lock(errorMutex_);
    std::string_view text = errorTail_;
    for (;;) {
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
        const auto nl = text.find_last_of("\r\n");
        const std::string_view line = nl == std::string_view::npos ? text : text.substr(nl + 1);
        // ffmpeg's "    Last message repeated 2 times" names no cause: the line before it
        // does, if it is still here.
        const auto words = line.find_first_not_of(' ');
        if (words == std::string_view::npos || !line.substr(words).starts_with("Last message repeated")) {
            return WithoutAddress(std::string(line));
        }
        text = text.substr(0, nl == std::string_view::npos ? 0 : nl);
    }
}

void ChildProcess::ForgetErrors() {
    std::lock_guard lock(errorMutex_);
    errorTail_.clear();
}

std::string ChildProcess::Failure() const {
    // status_ means something only once the child is reaped; before that its initial 0 would read
    // as a clean exit.
    if (WIFSIGNALED(status_)) {
        const int signal = WTERMSIG(status_);
        return fmt::format("{} was killed by signal {} ({})", name_, signal, strsignal(signal));
    }
    const std::string line = LastErrorLine();
    const int code = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    return line.empty() ? fmt::format("{} exited with status {}", name_, code)
                        : fmt::format("{} exited with status {}: {}", name_, code, line);
}

}  // namespace Quivara::Cli::Movies

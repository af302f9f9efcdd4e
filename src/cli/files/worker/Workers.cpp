// The tool's side of the read workers (Worker.h): starting them, the pool, a request and
// its reply, what a worker's end means, and the image library that reads through them.
#include "Socket.h"
#include "Worker.h"
#include "cli/files/InputChecks.h"
#include "cli/run/Errors.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace Quivara::Cli::Files {
namespace {

using Wire::Kind;

// How long a wait goes before it looks at the stop request again.
constexpr int StopPollMs = 100;
// Enough of a worker's standard error for its last lines.
constexpr std::size_t ErrorTailBytes = 8192;
// The worker's own MemoryLine without the newlines around it. The two texts must agree, or a
// worker that hit its limit is reported as a crash.
constexpr const char* MemoryLine = "quivara read-worker: its memory limit was reached";

std::string Errno(int error) { return std::generic_category().message(error); }

// A descriptor from 10 up, so that none of the child's ends is already 0 to 3 (a dup2
// onto itself would keep its close-on-exec flag).
int High(int fd) {
    // Takes over the descriptor it is given: that one is closed whether or not the copy was made,
    // and the caller goes on with the result alone.
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    if (high < 0) throw std::runtime_error("could not start a read worker: " + Errno(errno));
    return high;
}

// Null for a signal without a text, where HowItEnded falls back to its number. SIGXCPU is not
// listed because HowItEnded deals with it before asking.
const char* SignalText(int signal) {
    switch (signal) {
    case SIGSEGV: return "SIGSEGV, an invalid memory access";
    case SIGBUS: return "SIGBUS, an invalid memory access";
    case SIGFPE: return "SIGFPE, an arithmetic fault";
    case SIGILL: return "SIGILL, an illegal instruction";
    case SIGABRT: return "SIGABRT, an abort";
    case SIGKILL: return "SIGKILL";
    default: return nullptr;
    }
}

// What a worker's environment says it is.
constexpr const char* WorkerMark = "QUIVARA_READ_WORKER";

// The worker's environment: the tool's, and the mark. A sanitizer build's worker cannot bound its
// address space (the sanitizer's shadow memory takes terabytes of it): there its
// allocator refuses any one allocation past the memory limit and the library's room.
std::vector<std::string> WorkerEnvironment([[maybe_unused]] std::uint64_t memoryBytes) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back(std::string(WorkerMark) + "=1");
#ifdef QUIVARA_WORKER_SANITIZED
    // In whole MiB: a limit of 1 GiB on 8 cores gives 1024 + 256 + 8 * 16 = 1408.
    const std::string limit = fmt::format("allocator_may_return_null=1:max_allocation_size_mb={}",
                                          (memoryBytes + LibrarySlack()) >> 20);
    bool set = false;
    for (std::string& e : env) {
        if (e.rfind("ASAN_OPTIONS=", 0) != 0) continue;
        // Options already set are kept and this one is joined on with a colon; 13 is the length of
        // "ASAN_OPTIONS=", so an empty setting gets no colon.
        e += (e.size() > 13 ? ":" : "") + limit;
        set = true;
    }
    if (!set) env.push_back("ASAN_OPTIONS=" + limit);
#endif
    return env;
}

// What a request is about, for the messages of a worker's end.
struct Request {
    // A reference, so a Request must not outlive the path it was made from. The readers build one
    // for each call from their own path_.
    const std::string& Path;
    std::uint64_t MemoryBytes;
    unsigned Seconds;
};

}  // namespace

// Read from the environment once, at the first call. The whole text must be a number from 1 to
// 86400 (a day): "120" gives 120, while "0" and "60s" give the default.
unsigned ReadSeconds() {
    static const unsigned seconds = [] {
        const char* text = std::getenv("QUIVARA_READ_CPU_SECONDS");
        if (text == nullptr || *text == '\0') return DefaultReadSeconds;
        char* end = nullptr;
        const unsigned long v = std::strtoul(text, &end, 10);
        return *end == '\0' && v >= 1 && v <= 86400 ? unsigned(v) : DefaultReadSeconds;
    }();
    return seconds;
}

// One worker process. A sanitizer build's is started bounded by the memory limit of the
// read that needed it.
class ReadWorker {
public:
    explicit ReadWorker(std::uint64_t memoryBytes) {
        // A program started as a worker that did not serve (one whose main does not hand
        // the hidden command to RunReadWorker) would start workers of its own, without end.
        if (const char* mark = std::getenv(WorkerMark); mark != nullptr && *mark != '\0') {
            throw std::runtime_error("could not start a read worker: this program was started as one, and does not "
                                     "serve");
        }
        int pair[2];
        // Close-on-exec matters because other threads may start workers at the same moment. A
        // worker that inherited another's end would hold it open, and the tool would not see that
        // other worker go.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            throw std::runtime_error("could not start a read worker: " + Errno(errno));
        }
        socket_ = pair[0];
        const int theirs = High(pair[1]);
        int err[2];
        if (pipe2(err, O_CLOEXEC) != 0) {
            close(theirs);
            throw std::runtime_error("could not start a read worker: " + Errno(errno));
        }
        err_ = err[0];
        const int theirErr = High(err[1]);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // Whatever a library prints must never mix with the tool's results.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // The copies made by dup2 lose the close-on-exec flag, so these stay open in the worker
        // while the originals, numbered 10 or more, close as it starts.
        posix_spawn_file_actions_adddup2(&actions, theirErr, 2);
        posix_spawn_file_actions_adddup2(&actions, theirs, 3);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // A group of its own: the terminal's Ctrl-C is the tool's, which ends the group.
        posix_spawnattr_setpgroup(&attr, 0);
        sigset_t defaults;
        sigemptyset(&defaults);
        // A signal the tool ignores would stay ignored in the new program. SIGXCPU above all must
        // be at its default, since that is how the processor time limit ends a worker and how
        // HowItEnded recognises it.
        for (const int s : {SIGPIPE, SIGXCPU, SIGXFSZ, SIGINT, SIGTERM, SIGSEGV, SIGABRT}) sigaddset(&defaults, s);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        // The mask is inherited as well: a signal blocked in the calling thread would otherwise
        // stay blocked in the worker.
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        // Without these flags posix_spawn ignores the group, the defaults and the mask set above.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        char name[] = "quivara";
        std::string command = ReadWorkerCommand;
        char* argv[] = {name, command.data(), nullptr};
        std::vector<std::string> env = WorkerEnvironment(memoryBytes);
        // Pointers into the strings of `env`, which must not change or go away before posix_spawn
        // returns.
        std::vector<char*> cenv;
        for (std::string& e : env) cenv.push_back(e.data());
        cenv.push_back(nullptr);
        // The very file this process runs, even if it was replaced since.
        const int rc = posix_spawn(&pid_, "/proc/self/exe", &actions, &attr, argv, cenv.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        // The tool must give up its copies of the worker's ends: while it held them, neither the
        // socket nor the pipe would report the end of a worker that died.
        close(theirs);
        close(theirErr);
        // posix_spawn returns the error number itself. The pid is put back to -1, as its value
        // after a failure is not specified.
        if (rc != 0) {
            pid_ = -1;
            throw std::runtime_error("could not start a read worker: " + Errno(rc));
        }
        // Lets DrainErrors read until nothing is left without waiting. The worker's writing end is
        // not affected.
        fcntl(err_, F_SETFL, fcntl(err_, F_GETFL) | O_NONBLOCK);
    }

    ~ReadWorker() {
        // Before the descriptors are closed, and for an idle worker too: no worker outlasts its
        // object.
        Kill();
        if (socket_ >= 0) close(socket_);
        if (err_ >= 0) close(err_);
    }
    ReadWorker(const ReadWorker&) = delete;
    ReadWorker& operator=(const ReadWorker&) = delete;

    bool Alive() const { return !ended_; }

    // A request that has no reply.
    void Tell(Kind kind, const Wire::Writer& w) {
        // A failed send means that the worker has gone. Kill then marks it ended, so that
        // WorkerPool::Give drops it.
        if (!ended_ && !Wire::Send(socket_, kind, w.Data())) Kill();
    }

    // A request and its reply. A stop kills the worker and throws Cancelled; a worker that
    // ends first throws the file's line, saying what ended it.
    Wire::Message Call(Kind kind, const Wire::Writer& w, const Request& about, const StopToken& stop) {
        // Words kept from an earlier request must not explain the end of this one.
        tail_.clear();
        if (ended_ || !Wire::Send(socket_, kind, w.Data())) return Ended(about);
        Wire::Receiver receiver;
        for (;;) {
            bool gone = false;
            try {
                // Looked at before the stop, so a reply that is already complete is still
                // returned.
                if (receiver.Pull(socket_, gone)) return receiver.Take();
            } catch (const Wire::Malformed&) {
                // After a bad header there is no telling where the next message starts, so the
                // conversation cannot go on.
                Kill();
                throw;
            }
            if (gone) return Ended(about);
            if (stop.Requested()) {
                Kill();
                throw Cancelled();
            }
            pollfd fds[2] = {{socket_, POLLIN, 0}, {err_, POLLIN, 0}};
            // The timeout bounds how late a stop is noticed. Once the pipe has been closed, the
            // socket is the one descriptor waited on.
            if (poll(fds, err_ >= 0 ? 2 : 1, StopPollMs) < 0 && errno != EINTR) {
                Kill();
                throw std::runtime_error(fmt::format("{}: could not be read: waiting for its worker failed: {}",
                                                     about.Path, Errno(errno)));
            }
            // Read while waiting, because a worker blocked on a full pipe would never get to its
            // reply. A hang-up counts too: DrainErrors then closes the pipe, which would otherwise
            // wake every later poll at once.
            if (err_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) DrainErrors();
        }
    }

    // Ends the whole group at once (SIGKILL) and reaps the worker.
    void Kill() {
        // With pid_ at -1 the call below would signal process 1, and after reaping the number may
        // belong to some other process.
        if (pid_ <= 0 || reaped_) return;
        // A negative number means the process group, which bears the worker's pid because it was
        // started with group 0. Until it is reaped, that number cannot be given out again.
        kill(-pid_, SIGKILL);
        Reap(true);
        ended_ = true;
    }

private:
    void DrainErrors() {
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(err_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return;  // nothing more now
            // End of file: every writing end is closed. From here err_ is -1, which the loops in
            // Call and Ended test for.
            if (n == 0) {
                close(err_);
                err_ = -1;
                return;
            }
            tail_.append(buffer, std::size_t(n));
            // Cut when it passes 16384 bytes, and then down to the last 8192, so that a talkative
            // worker does not cause an erase at every read.
            if (tail_.size() > 2 * ErrorTailBytes) tail_.erase(0, tail_.size() - ErrorTailBytes);
        }
    }

    // True once the worker has been collected, and at once on later calls. Without `block`, false
    // means that it is still running.
    bool Reap(bool block) {
        if (reaped_) return true;
        for (;;) {
            const pid_t r = waitpid(pid_, &status_, block ? 0 : WNOHANG);
            if (r == pid_) break;
            if (r == 0) return false;
            if (errno == EINTR) continue;
            // The status cannot be had, for instance because the child was already collected
            // elsewhere. It counts as reaped with status 0, so that nothing waits for it again.
            status_ = 0;
            break;
        }
        reaped_ = true;
        return true;
    }

    // The worker closed its end: it ended, or is ending. What it said last, and how it
    // ended, make the file's line.
    [[noreturn]] Wire::Message Ended(const Request& about) {
        // Set here and not left to Kill, which returns early when the worker has already been
        // reaped below.
        ended_ = true;
        // One deadline for both loops: reading the last words and waiting for the exit take about
        // two seconds together at the most.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (err_ >= 0 && std::chrono::steady_clock::now() < deadline) {
            pollfd p{err_, POLLIN, 0};
            poll(&p, 1, 20);
            DrainErrors();
        }
        // The worker gets time to finish ending by itself, so that its status shows the real
        // cause; a kill at once could put SIGKILL in its place.
        while (!Reap(false) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Taken before Kill, which reaps the worker and would make this false in every case.
        const bool killedHere = !reaped_;
        Kill();
        throw std::runtime_error(fmt::format("{}: could not be read: {}", about.Path, HowItEnded(about, killedHere)));
    }

    std::string LastLine(bool& memory) const {
        // Looked for anywhere in the tail, since a library may print more after it or before it.
        memory = tail_.find(MemoryLine) != std::string::npos;
        std::string last;
        std::size_t at = 0;
        while (at < tail_.size()) {
            std::size_t nl = tail_.find('\n', at);
            if (nl == std::string::npos) nl = tail_.size();
            std::string line = tail_.substr(at, nl - at);
            at = nl + 1;
            while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
            while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.erase(0, 1);
            // The memory line is passed over, so that the library's own last words are kept: "bad
            // chunk" followed by the memory line gives "bad chunk" with `memory` true.
            if (!line.empty() && line != MemoryLine) last = line;
        }
        if (last.size() > 200) last = last.substr(0, 200) + "...";
        return last;
    }

    // The order of the tests matters. A worker killed by Ended has SIGKILL as its status, which
    // says nothing of the file, so that comes first. The memory line comes before the general
    // signal case, because a worker that reached its limit writes the line and then dies of the
    // signal it caught.
    std::string HowItEnded(const Request& about, bool killedHere) const {
        bool memory = false;
        const std::string last = LastLine(memory);
        const std::string said = last.empty() ? "" : fmt::format(" (its last words: \"{}\")", last);
        if (killedHere) return "its worker closed its end of the conversation and was stopped" + said;
        if (WIFSIGNALED(status_) && WTERMSIG(status_) == SIGXCPU) {
            return fmt::format("the image library was stopped after {} s of processor time on it, the bound on reading "
                               "one file: the file is damaged, or needs a higher QUIVARA_READ_CPU_SECONDS",
                               about.Seconds);
        }
        if (memory) {
            return fmt::format("the image library went past the memory limit of {} reading it: the file is damaged, or "
                               "needs a higher --memory-limit or QUIVARA_MEMORY_LIMIT",
                               ByteCount(about.MemoryBytes));
        }
        if (WIFSIGNALED(status_)) {
            const int signal = WTERMSIG(status_);
            const char* text = SignalText(signal);
            const std::string what = text != nullptr ? text : fmt::format("signal {}", signal);
            return fmt::format("the image library crashed on it ({}){}: the file is damaged, or holds what the library "
                               "cannot read",
                               what, said);
        }
        // No signal ended it, so this was an ordinary exit and WEXITSTATUS applies.
        return fmt::format("the image library's worker ended with status {}{}", WEXITSTATUS(status_), said);
    }

    // Also the number of the worker's process group; -1 until it has been started.
    pid_t pid_ = -1;
    // The tool's ends, -1 when not open. err_ closes earlier than socket_ if the worker's standard
    // error reaches its end.
    int socket_ = -1, err_ = -1;
    int status_ = 0;
    // reaped_ means that status_ is final and pid_ is no longer ours to signal. ended_ means that
    // no further request may be sent, and can be set first, while the process is still going.
    bool reaped_ = false, ended_ = false;
    std::string tail_;
};

namespace {

// The idle workers, and a stop token that sees the run's signals.
class WorkerPool {
public:
    // The worker given back last goes out first, and ended ones met on the way are dropped.
    // `memoryBytes` matters for a newly started worker; a reused one gets its limit with the
    // request that opens a file.
    std::unique_ptr<ReadWorker> Take(std::uint64_t memoryBytes) {
        {
            std::lock_guard lock(mutex_);
            while (!idle_.empty()) {
                std::unique_ptr<ReadWorker> w = std::move(idle_.back());
                idle_.pop_back();
                if (w->Alive()) return w;
            }
        }
        // Outside the lock, so that starting a process does not hold up other threads.
        return std::make_unique<ReadWorker>(memoryBytes);
    }
    void Give(std::unique_ptr<ReadWorker> w) {
        // An ended worker is destroyed as the argument goes, without touching the list.
        if (!w || !w->Alive()) return;
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(w));
    }
    const StopToken& Stop() const { return stop_; }

    // At exit, every worker is ended and reaped, so that none outlives the tool.
    ~WorkerPool() = default;

private:
    std::mutex mutex_;
    // A worker is here while idle; one in use belongs to its Lease.
    std::vector<std::unique_ptr<ReadWorker>> idle_;
    StopToken stop_;
};

WorkerPool& Pool() {
    static WorkerPool pool;
    return pool;
}

// A worker held from a file's opening until it is read or closed.
class Lease {
public:
    explicit Lease(const ReadLimits& limits) : worker_(Pool().Take(limits.MemoryBytes)) {}
    ~Lease() { Release(); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    // A request and its reply, the reply's failure thrown as the file's line.
    Wire::Message Call(Kind kind, const Wire::Writer& w, const Request& about) {
        // Empty after Release, and also after a call that ended the worker or a failure that
        // retired it.
        if (!worker_) throw std::runtime_error(fmt::format("{}: could not be read: it was closed", about.Path));
        Wire::Message reply;
        try {
            reply = worker_->Call(kind, w, about, Pool().Stop());
        } catch (const Wire::Malformed& e) {
            // Destroying the worker kills its process, so it does not return to the pool.
            worker_.reset();
            throw std::runtime_error(fmt::format("{}: could not be read: {}", about.Path, e.what()));
        } catch (...) {
            worker_.reset();  // ended: a fresh one takes the next file
            throw;
        }
        if (reply.Type != Kind::Failure) return reply;
        Wire::Reader r(reply.Payload);
        std::string message = r.Text();
        const bool retire = r.Bool();
        // The worker has said that it should not be used again, for example after a refused
        // allocation. After any other failure it stays with the lease and goes back to the pool on
        // release.
        if (retire) worker_.reset();
        throw std::runtime_error(message);
    }

    void Release() {
        if (!worker_) return;
        // Sent before the worker is given back, so that it drops the open file while idle. No
        // reply is awaited: the socket keeps the order, and the next user's request is read after
        // this one.
        worker_->Tell(Kind::Close, Wire::Writer());
        // The move leaves worker_ empty, which makes a second Release, such as the destructor's,
        // do nothing.
        Pool().Give(std::move(worker_));
    }

private:
    std::unique_ptr<ReadWorker> worker_;
};

[[noreturn]] void Unexpected(const std::string& path) {
    throw std::runtime_error(fmt::format("{}: could not be read: its worker answered out of turn", path));
}

// The pixels of an Image reply, mapped where the worker wrote them.
LoadedImage TakeImage(Wire::Message& reply, const std::string& path) {
    // Owns the descriptor from here on, so that each throw below closes it; the reply is left with
    // -1.
    struct Fd {
        int V;
        ~Fd() {
            if (V >= 0) close(V);
        }
    } fd{std::exchange(reply.Fd, -1)};
    Wire::Reader r(reply.Payload);
    Wire::ImageHeader header;
    try {
        header = Wire::GetImageHeader(r);
        r.End();
        // The byte count and the rows are both taken at the header's depth, so a layout of another
        // depth would describe other pixels than these.
        if (header.Depth != header.Layout.RenderDepth()) throw Wire::Malformed("pixels at another depth than their layout");
    } catch (const Wire::Malformed& e) {
        throw std::runtime_error(fmt::format("{}: could not be read: {}", path, e.what()));
    }
    const std::size_t bytes = Standin::HostImage::StorageBytes(header.Width, header.Height, header.Depth);
    struct stat st {};
    const int seals = fd.V >= 0 ? fcntl(fd.V, F_GET_SEALS) : 0;
    // The size must match to the byte, as the mapping is made from the header's numbers. The two
    // seals looked for matter for a mapped file: one that shrank would fault when its rows are
    // read, and one still written to would change under the tool.
    if (fd.V < 0 || fstat(fd.V, &st) != 0 || std::uint64_t(st.st_size) != bytes ||
        (seals & (F_SEAL_SHRINK | F_SEAL_WRITE)) != (F_SEAL_SHRINK | F_SEAL_WRITE)) {
        throw std::runtime_error(fmt::format("{}: could not be read: its worker's pixels are not the image's", path));
    }
    // Private, because a file sealed against writing cannot be mapped shared and writable.
    // Whatever the tool writes to the rows goes to its own copies of the pages. The mapping
    // outlasts the descriptor, which closes on return.
    void* rows = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd.V, 0);
    if (rows == MAP_FAILED) {
        throw std::runtime_error(fmt::format("{}: could not be read: its pixels could not be mapped: {}", path,
                                             Errno(errno)));
    }
    LoadedImage loaded;
    // The image owns the mapping from here; the deleter carries the length because munmap needs
    // it.
    loaded.Pixels = Standin::HostImage::Adopt(header.Width, header.Height, header.Depth, rows,
                                              [bytes](void* p) { munmap(p, bytes); });
    loaded.Layout = std::move(header.Layout);
    loaded.Clipped = header.Clipped;
    loaded.ChannelNote = std::move(header.ChannelNote);
    return loaded;
}

class WorkerInputFile final : public InputFile {
public:
    WorkerInputFile(std::string path, const ReadLimits& limits)
        : path_(std::move(path)), limits_(limits), lease_(limits) {
        Wire::Writer w;
        // Path, memory, seconds: the order in which Serve reads an Open, and it refuses bytes left
        // over.
        w.Text(path_);
        w.U64(limits_.MemoryBytes);
        w.U32(ReadSeconds());
        Wire::Message reply = lease_.Call(Kind::Open, w, About());
        if (reply.Type != Kind::Info) Unexpected(path_);
        try {
            Wire::Reader r(reply.Payload);
            info_ = Wire::GetInfo(r);
            r.End();
        } catch (const Wire::Malformed& e) {
            throw std::runtime_error(fmt::format("{}: could not be read: {}", path_, e.what()));
        }
    }
    const ImageFileInfo& Info() const override { return info_; }
    LoadedImage Read() override {
        // Neither the path nor the memory limit is sent again: the worker's session kept both from
        // Open.
        Wire::Writer w;
        w.U32(ReadSeconds());
        Wire::Message reply = lease_.Call(Kind::Read, w, About());
        if (reply.Type != Kind::Image) Unexpected(path_);
        LoadedImage image = TakeImage(reply, path_);
        // The mapped pixels no longer need the worker. A second Read finds the lease empty and
        // throws that the file was closed.
        lease_.Release();  // read once: the worker is free for another file
        return image;
    }

private:
    Request About() const { return Request{path_, limits_.MemoryBytes, ReadSeconds()}; }

    std::string path_;
    ReadLimits limits_;
    Lease lease_;
    ImageFileInfo info_;
};

class WorkerFrameReader final : public FrameReader {
public:
    WorkerFrameReader(std::string path, int first, const ReadLimits& limits)
        : path_(std::move(path)), limits_(limits), lease_(limits) {
        Wire::Writer w;
        w.Text(path_);
        // The first frame goes between the path and the memory limit, as Serve expects for
        // OpenFrames.
        w.I32(first);
        w.U64(limits_.MemoryBytes);
        w.U32(ReadSeconds());
        Wire::Message reply = lease_.Call(Kind::OpenFrames, w, About());
        if (reply.Type != Kind::Frames) Unexpected(path_);
        Wire::Reader r(reply.Payload);
        try {
            frames_ = r.I32();
            r.End();
        } catch (const Wire::Malformed& e) {
            throw std::runtime_error(fmt::format("{}: could not be read: {}", path_, e.what()));
        }
    }
    int Frames() const override { return frames_; }
    LoadedImage Read(int frame) override {
        // One worker and one socket serve every caller of this reader; without the lock, two
        // threads could mix their requests or take each other's replies.
        std::lock_guard lock(mutex_);
        Wire::Writer w;
        w.I32(frame);
        w.U32(ReadSeconds());
        Wire::Message reply = lease_.Call(Kind::ReadFrame, w, About());
        if (reply.Type != Kind::Image) Unexpected(path_);
        // The lease is kept here, unlike after WorkerInputFile::Read: more frames may be asked
        // for, and the worker goes back when the reader is destroyed.
        return TakeImage(reply, path_);
    }

private:
    Request About() const { return Request{path_, limits_.MemoryBytes, ReadSeconds()}; }

    std::string path_;
    ReadLimits limits_;
    std::mutex mutex_;
    Lease lease_;
    int frames_ = 0;
};

class WorkerLibrary final : public ImageLibrary {
public:
    explicit WorkerLibrary(const ImageLibrary& (*loaded)()) : loaded_(loaded) {}

    std::string_view Name() const override { return "imagelib"; }
    // Claims any file without looking at its bytes. Whether it can be read is found out by the
    // worker when the file is opened.
    bool Claims(std::span<const std::uint8_t>) const override { return true; }
    std::unique_ptr<InputFile> Open(const std::string& path, const ReadLimits& limits) const override {
        return std::make_unique<WorkerInputFile>(path, limits);
    }
    std::unique_ptr<FrameReader> OpenFrames(const std::string& path, int first,
                                            const ReadLimits& limits) const override {
        return std::make_unique<WorkerFrameReader>(path, first, limits);
    }

    // This and the calls below run in the tool's process, and each asks `loaded_` for the library
    // anew; reading does not.
    bool Writes(std::string_view extension) const override { return loaded_().Writes(extension); }
    OutputFormat Output(std::string_view extension) const override { return loaded_().Output(extension); }
    void Write(const std::string& path, const Standin::HostImage& pixels, const PixelLayout& layout,
               const StopToken& stop, const std::string& note) const override {
        loaded_().Write(path, pixels, layout, stop, note);
    }
    std::unique_ptr<FramesWriter> CreateFramesWriter(const std::string& path, double fps, const PixelLayout& layout,
                                                     const StopToken& stop) const override {
        return loaded_().CreateFramesWriter(path, fps, layout, stop);
    }
    Standin::HostImage ComposeContactSheet(const ContactSheet& sheet, Standin::Depth depth) const override {
        return loaded_().ComposeContactSheet(sheet, depth);
    }

private:
    // Kept as a function, not as a library, so that building this object loads nothing.
    const ImageLibrary& (*loaded_)();
};

}  // namespace

const ImageLibrary& ImageLibraryThroughWorkers(const ImageLibrary& (*loaded)()) {
    // Built at the first call with that call's `loaded`; an argument given later has no effect.
    static const WorkerLibrary library(loaded);
    return library;
}

}  // namespace Quivara::Cli::Files

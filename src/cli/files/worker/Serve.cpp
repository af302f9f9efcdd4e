// A read worker's side: the image library loaded once, then one request after another on
// descriptor 3, each under the limits the tool's request gives, until the tool goes.
#include "Socket.h"
#include "Worker.h"
#include "cli/files/Metadata.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <thread>

namespace Quivara::Cli::Files {
namespace {

using Wire::Kind;

constexpr int ServeFd = 3;

// Set when an allocation was refused: the address space limit was reached.
volatile std::sig_atomic_t gRefused = 0;

void OnAllocationRefused() {
    gRefused = 1;
    throw std::bad_alloc();
}

#ifndef QUIVARA_WORKER_SANITIZED
// A fault after an allocation failed in C code (a null pointer used) is the limit too:
// the tool reads this line as the worker's last and says so. Async-signal-safe: write,
// mmap, munmap, signal and raise only.
constexpr char MemoryLine[] = "\nquivara read-worker: its memory limit was reached\n";

bool NearTheLimit() {
    constexpr std::size_t probe = std::size_t{64} << 20;
    void* p = mmap(nullptr, probe, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return true;
    munmap(p, probe);
    return false;
}

extern "C" void OnWorkerFault(int signal) {
    if (gRefused != 0 || NearTheLimit()) {
        [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, MemoryLine, sizeof MemoryLine - 1);
    }
    std::signal(signal, SIG_DFL);
    raise(signal);  // delivered on return, at its default: the tool sees the signal
}

void CatchFaults() {
    struct sigaction action {};
    action.sa_handler = &OnWorkerFault;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (const int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(s, &action, nullptr);
}
#endif

#ifndef QUIVARA_WORKER_SANITIZED
// What this process maps now, in bytes.
std::uint64_t MappedBytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    return pages * std::uint64_t(sysconf(_SC_PAGE_SIZE));
}

// The address space limit the worker was started with (a parent's own bound), which no
// request's limit goes past.
rlim_t GivenAddressSpace() {
    static const rlim_t given = [] {
        rlimit space{};
        getrlimit(RLIMIT_AS, &space);
        return space.rlim_cur;
    }();
    return given;
}
#endif

// The request's processor time from what was used so far, and its address space.
void Limit(std::uint64_t memoryBytes, unsigned seconds) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const std::uint64_t used = std::uint64_t(usage.ru_utime.tv_sec) + std::uint64_t(usage.ru_stime.tv_sec) + 1;
    rlimit cpu{};
    getrlimit(RLIMIT_CPU, &cpu);
    cpu.rlim_cur = cpu.rlim_max == RLIM_INFINITY ? used + seconds : std::min<rlim_t>(cpu.rlim_max, used + seconds);
    setrlimit(RLIMIT_CPU, &cpu);
#ifndef QUIVARA_WORKER_SANITIZED
    // (A sanitizer's shadow memory takes terabytes of address space: there, no limit.)
    const rlim_t given = GivenAddressSpace();
    rlimit space{};
    getrlimit(RLIMIT_AS, &space);
    const std::uint64_t want = MappedBytes() + memoryBytes + LibrarySlack();
    space.rlim_cur = given == RLIM_INFINITY ? want : std::min<rlim_t>(given, want);
    setrlimit(RLIMIT_AS, &space);
#else
    (void)memoryBytes;
#endif
}

struct Session {
    const ImageLibrary* Library = nullptr;
    std::string LoadError;
    std::unique_ptr<InputFile> File;
    std::unique_ptr<FrameReader> Frames;
    std::string Path;
    std::uint64_t MemoryBytes = 0;
};

bool Reply(Kind kind, const Wire::Writer& w, int fd = -1) { return Wire::Send(ServeFd, kind, w.Data(), fd); }

bool Fail(const std::string& message, bool retire) {
    Wire::Writer w;
    w.Text(message);
    w.U8(retire ? 1 : 0);
    return Reply(Kind::Failure, w);
}

// The pixels into a sealed memfd, passed beside the image's description.
bool SendImage(const LoadedImage& image) {
    const Standin::HostImage& p = image.Pixels;
    const std::size_t bytes = Standin::HostImage::StorageBytes(p.Width(), p.Height(), p.GetDepth());
    const int fd = memfd_create("quivara-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) throw std::runtime_error(fmt::format("could not make shared memory: {}", std::strerror(errno)));
    const auto* data = static_cast<const std::uint8_t*>(p.Buffer().PixelData);
    for (std::size_t at = 0; at < bytes;) {
        const ssize_t n = write(fd, data + at, bytes - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = errno;
            close(fd);
            throw std::runtime_error(fmt::format("could not fill shared memory: {}", std::strerror(error)));
        }
        at += std::size_t(n);
    }
    // Sealed, so that the tool can map it knowing it will never shrink under its rows.
    fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    Wire::Writer w;
    Wire::Put(w, Wire::ImageHeader{p.Width(), p.Height(), p.GetDepth(), image.Clipped, image.Layout,
                                   image.ChannelNote});
    const bool sent = Reply(Kind::Image, w, fd);
    close(fd);
    return sent;
}

// One request; false when the tool has gone or the worker must end.
bool Serve(Session& s, const Wire::Message& request) {
    Wire::Reader r(request.Payload);
    if (request.Type == Kind::Close) {
        s.File.reset();
        s.Frames.reset();
        return true;
    }
    std::string path = s.Path;
    try {
        switch (request.Type) {
        case Kind::Open:
        case Kind::OpenFrames: {
            s.File.reset();
            s.Frames.reset();
            path = s.Path = r.Text();
            const int first = request.Type == Kind::OpenFrames ? r.I32() : 0;
            s.MemoryBytes = r.U64();
            const unsigned seconds = r.U32();
            r.End();
            if (s.Library == nullptr) return Fail(fmt::format("{}: could not be read: {}", path, s.LoadError), false);
            Limit(s.MemoryBytes, seconds);
            const ReadLimits limits{s.MemoryBytes};
            Wire::Writer w;
            if (request.Type == Kind::Open) {
                s.File = s.Library->Open(path, limits);
                if (!s.File) return Fail(fmt::format("{}: not a readable image", path), false);
                Wire::Put(w, s.File->Info());
                return Reply(Kind::Info, w);
            }
            s.Frames = s.Library->OpenFrames(path, first, limits);
            w.I32(s.Frames->Frames());
            return Reply(Kind::Frames, w);
        }
        case Kind::Read:
        case Kind::ReadFrame: {
            const int frame = request.Type == Kind::ReadFrame ? r.I32() : 0;
            const unsigned seconds = r.U32();
            r.End();
            Limit(s.MemoryBytes, seconds);
            if (request.Type == Kind::Read) {
                if (!s.File) return Fail("no file is open", true);
                return SendImage(s.File->Read());
            }
            if (!s.Frames) return Fail("no file is open", true);
            return SendImage(s.Frames->Read(frame));
        }
        default: return Fail("a request of no known kind", true);
        }
    } catch (const std::bad_alloc&) {
        gRefused = 1;
    } catch (const Wire::Malformed& e) {
        return Fail(e.what(), true);
    } catch (const std::exception& e) {
        // The library's own failure; past a refused allocation the heap may be left in
        // pieces, and a fresh worker takes the next file.
        if (gRefused == 0) return Fail(e.what(), false);
    }
    // The readers' messages name the file; this one is for an allocation that failed.
    Fail(fmt::format("{}: could not be read: the image library asked for more memory than the limit of {} allows "
                     "(the file is damaged, or needs a higher --memory-limit or QUIVARA_MEMORY_LIMIT)",
                     path, ByteCount(s.MemoryBytes)),
         true);
    return false;
}

bool ServesHere(int fd) {
    int type = 0;
    socklen_t size = sizeof type;
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_STREAM;
}

}  // namespace

std::uint64_t LibrarySlack() {
    const std::uint64_t cores = std::max(1u, std::thread::hardware_concurrency());
    return (std::uint64_t{256} << 20) + cores * (std::uint64_t{16} << 20);
}

bool IsReadWorker(int argc, char** argv) { return argc >= 2 && std::strcmp(argv[1], ReadWorkerCommand) == 0; }

int RunReadWorker(int, char**) {
    if (!ServesHere(ServeFd)) {
        std::fprintf(stderr, "quivara: \"%s\" is started by quivara itself, to read image files; see quivara --help\n",
                     ReadWorkerCommand);
        return 2;
    }
#ifndef QUIVARA_WORKER_SANITIZED
    CatchFaults();
#endif
    std::set_new_handler(&OnAllocationRefused);
#ifndef QUIVARA_WORKER_SANITIZED
    GivenAddressSpace();  // before any request lowers it
#endif
    // Two allocation arenas, not one per thread: each takes 64 MiB of address space, and
    // the library's thread pools would make that gigabytes of the limit on a large machine.
    mallopt(M_ARENA_MAX, 2);
    Session session;
    try {
        session.Library = &LoadedImageLibrary();
    } catch (const std::exception& e) {
        session.LoadError = e.what();
    }
    for (Wire::Message request; Wire::ReceiveBlocking(ServeFd, request);) {
        if (!Serve(session, request)) break;
    }
    // Nothing to tear down that the system does not: the library's own destructors, and
    // a sanitizer's leak report on what the library keeps, would only cost time.
    std::fflush(nullptr);
    _exit(0);
}

}  // namespace Quivara::Cli::Files

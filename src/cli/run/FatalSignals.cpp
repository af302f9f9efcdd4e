#include "FatalSignals.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#ifndef _WIN32
#  include <signal.h>
#  include <unistd.h>
#endif

namespace Quivara::Cli {
namespace {

// What this thread is doing with a file, for the handler: constant-initialized, so that
// reading them in the handler allocates nothing.
thread_local const char* tActivityPath = nullptr;
thread_local int tActivityKind = FileActivity::Reading;

char gPrefix[128] = "quivara: ";
#ifndef _WIN32
int gFd = 2;  // where the handler writes its line
#endif

// The temporary files a crash removes. A slot's path buffer is never freed (a longer path
// gets a new one and the old one is left), so the handler can read any buffer it finds;
// it copies a ready slot's path, and uses the copy only if the slot was not reused while
// it copied.
struct Slot {
    enum : std::uint32_t { Free, Busy, Ready };
    std::atomic<std::uint32_t> State{Free};
    std::atomic<std::uint32_t> Generation{0};
    std::atomic<char*> Path{nullptr};
    std::size_t Capacity = 0;  // owned by whoever holds the slot Busy
};
// One per file being written at once: a frame per job (at most 1024) and a few more.
constexpr int SlotCount = 1088;

void SetActivity(int kind, const char* path) {
    tActivityKind = kind;
    tActivityPath = path;
}
void GetActivity(int& kind, const char*& path) {
    kind = tActivityKind;
    path = tActivityPath;
}

}  // namespace

struct FatalState {
    Slot Slots[SlotCount];
    // This copy's thread-local activity, reached by every copy of the code.
    void (*Set)(int kind, const char* path) = &SetActivity;
    void (*Get)(int& kind, const char*& path) = &GetActivity;
};

namespace {

FatalState gOwnState;
FatalState* gState = &gOwnState;

#ifndef _WIN32
constexpr int FatalSignalList[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction gPrevious[sizeof FatalSignalList / sizeof FatalSignalList[0]];

// Appends `text` to `line` at `at`, within `size`.
void Append(char* line, std::size_t size, std::size_t& at, const char* text) {
    for (; *text != '\0' && at + 1 < size; ++text) line[at++] = *text;
}

const char* SignalName(int signal) {
    switch (signal) {
    case SIGSEGV: return "SIGSEGV, an invalid memory access";
    case SIGBUS: return "SIGBUS, an invalid memory access";
    case SIGFPE: return "SIGFPE, an arithmetic fault";
    case SIGILL: return "SIGILL, an illegal instruction";
    case SIGABRT: return "SIGABRT, an abort";
    default: return "a fatal signal";
    }
}

void RemoveTemporaries() {
    char path[4096];
    for (Slot& slot : gState->Slots) {
        const std::uint32_t generation = slot.Generation.load();
        if (slot.State.load() != Slot::Ready) continue;
        const char* from = slot.Path.load();
        if (from == nullptr) continue;
        std::size_t n = 0;
        for (; n + 1 < sizeof path && from[n] != '\0'; ++n) path[n] = from[n];
        path[n] = '\0';
        if (slot.State.load() == Slot::Ready && slot.Generation.load() == generation) unlink(path);
    }
}

extern "C" void OnFatalSignal(int signal, siginfo_t* info, void*) {
    static std::atomic<bool> entered{false};
    if (entered.exchange(true)) {
        for (;;) pause();  // another thread is saying it; its _exit ends this one too
    }
    char line[4096 + 512];
    std::size_t at = 0;
    Append(line, sizeof line, at, gPrefix);
    if (tActivityPath != nullptr) {
        Append(line, sizeof line, at, tActivityPath);
        Append(line, sizeof line, at,
               tActivityKind == FileActivity::Reading
                   ? ": reading it crashed the image library: the file is damaged, or holds what the library cannot read"
                   : ": writing it crashed the image library");
    } else {
        Append(line, sizeof line, at, "crashed (");
        Append(line, sizeof line, at, SignalName(signal));
        Append(line, sizeof line, at, ")");
    }
    Append(line, sizeof line, at, "; no file was left half-written\n");
    for (std::size_t done = 0; done < at;) {
        const ssize_t n = write(gFd, line + done, at - done);
        if (n <= 0) break;
        done += std::size_t(n);
    }
    RemoveTemporaries();
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's handlers again, whose report says where: a fault happens again on
    // return, and an abort goes on to end the process.
    for (std::size_t i = 0; i < sizeof FatalSignalList / sizeof FatalSignalList[0]; ++i) {
        sigaction(FatalSignalList[i], &gPrevious[i], nullptr);
    }
    // A signal sent (raise, kill, abort) rather than a fault is sent again.
    if (info == nullptr || info->si_code <= 0) raise(signal);
    return;
#else
    (void)info;
    _exit(1);
#endif
}
#endif

}  // namespace

void CatchFatalSignals(int fd) {
#ifndef _WIN32
    static bool installed = false;
    if (installed) return;
    installed = true;
    gFd = fd;
    signal(SIGXFSZ, SIG_IGN);
    struct sigaction action {};
    action.sa_sigaction = &OnFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_RESETHAND;  // a fault inside the handler ends the process as usual
    for (std::size_t i = 0; i < sizeof FatalSignalList / sizeof FatalSignalList[0]; ++i) {
        sigaction(FatalSignalList[i], &action, &gPrevious[i]);
    }
#else
    (void)fd;
#endif
}

void SetFatalPrefix(const std::string& prefix) {
    const std::size_t n = std::min(prefix.size(), sizeof gPrefix - 1);
    std::memcpy(gPrefix, prefix.data(), n);
    gPrefix[n] = '\0';
}

FatalState* CurrentFatalState() { return gState; }
void UseFatalState(FatalState* state) { gState = state != nullptr ? state : &gOwnState; }

FileActivity::FileActivity(Kind kind, std::string path) : path_(std::move(path)) {
    gState->Get(previousKind_, previousPath_);
    gState->Set(kind, path_.c_str());
}

FileActivity::~FileActivity() { gState->Set(previousKind_, previousPath_); }

CrashCleanup::CrashCleanup(const std::string& path) {
    for (int i = 0; i < SlotCount; ++i) {
        Slot& slot = gState->Slots[i];
        std::uint32_t expected = Slot::Free;
        if (!slot.State.compare_exchange_strong(expected, Slot::Busy)) continue;
        if (slot.Capacity < path.size() + 1) {
            slot.Capacity = std::max<std::size_t>(path.size() + 1, 512);
            slot.Path.store(new char[slot.Capacity]);  // the old one is left: see Slot
        }
        std::memcpy(slot.Path.load(), path.c_str(), path.size() + 1);
        slot.Generation.fetch_add(1);
        slot.State.store(Slot::Ready);
        slot_ = i;
        return;
    }
}

void CrashCleanup::Release() {
    if (slot_ < 0) return;
    Slot& slot = gState->Slots[slot_];
    slot.State.store(Slot::Busy);
    slot.Generation.fetch_add(1);
    slot.State.store(Slot::Free);
    slot_ = -1;
}

}  // namespace Quivara::Cli

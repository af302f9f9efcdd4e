// A request to stop the run: a signal (Ctrl-C, a job manager's SIGTERM) or the tool itself.
//
// A render can only stop where the effect calls Progress, so the signal handler only sets
// a flag, which the token reads at the next Progress call; the renders then end cleanly,
// temporary files go, and the tool exits 130 (143 after SIGTERM).
#pragma once

#include <atomic>
#include <csignal>

namespace Quivara::Cli {

class StopToken {
public:
    StopToken();
    StopToken(const StopToken&) = delete;
    StopToken& operator=(const StopToken&) = delete;

    // Installs the SIGINT and SIGTERM handlers (once per process). The first signal asks
    // for a clean stop; a second one ends the process at once, as it would without them.
    void CatchSignals();

    bool Requested() const { return *signal_ != 0 || requested_.load(std::memory_order_relaxed); }
    // The signal that asked, or 0.
    int Signal() const { return *signal_; }
    // A stop asked for by the tool itself, as if by a signal but with status 130.
    void Request() { requested_.store(true, std::memory_order_relaxed); }

private:
    // The handler's flag, read through this pointer rather than by name, so that code
    // linked into a separately loaded part of the tool sees the flag the handler sets.
    const volatile std::sig_atomic_t* signal_;
    std::atomic<bool> requested_{false};
};

}  // namespace Quivara::Cli

#include "Stop.h"

#ifndef _WIN32
#  include <signal.h>
#endif

namespace Quivara::Cli {
namespace {

volatile std::sig_atomic_t gSignal = 0;

// Async-signal-safe: one store to a sig_atomic_t and signal(), nothing else.
extern "C" void OnStopSignal(int signal) {
    gSignal = signal;
    std::signal(signal, SIG_DFL);  // a second one is not ignored
}

}  // namespace

StopToken::StopToken() : signal_(&gSignal) {}

void StopToken::CatchSignals() {
    static const bool installed = [] {
        bool ok = true;
        for (const int signal : {SIGINT, SIGTERM}) {
#ifdef _WIN32
            ok = std::signal(signal, &OnStopSignal) != SIG_ERR && ok;
#else
            struct sigaction action {};
            action.sa_handler = &OnStopSignal;
            sigemptyset(&action.sa_mask);
            ok = sigaction(signal, &action, nullptr) == 0 && ok;
#endif
        }
        return ok;
    }();
    (void)installed;
}

}  // namespace Quivara::Cli

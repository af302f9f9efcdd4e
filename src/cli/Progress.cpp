/*
 * Turns an interrupt into a flag that other code polls, and draws a one-line progress bar on
 * stderr from a thread of its own. That thread wakes ten times a second, reads the counts through
 * atomics and draws, so the mutex and condition variable serve only to stop it. The destructor
 * stops and joins it, after which the bar is wiped and the summary, if there is one, takes its
 * place.
 */
#include "Progress.h"

#include <fmt/format.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#ifdef _WIN32
#  include <io.h>
#else
#  include <unistd.h>
#endif

namespace Quivara::Cli {
namespace {

volatile std::sig_atomic_t gInterrupted = 0;

// A handler may do very little, so it stores the signal's number and leaves the winding up to
// whoever polls Interrupted(). With the default action back, a second signal ends the process even
// if nobody polls.
extern "C" void OnInterrupt(int signal) {
    gInterrupted = signal;
    std::signal(signal, SIG_DFL);  // a second one is not ignored
}

bool StderrIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) == 1;
#endif
}

// Rounds to whole seconds before splitting, so 59.6 gives "1:00" and not "0:60"; 3725 gives
// "1:02:05".
std::string Duration(double seconds) {
    const auto s = static_cast<std::int64_t>(seconds + 0.5);
    if (s >= 3600) return fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
    return fmt::format("{}:{:02}", s / 60, s % 60);
}

}  // namespace

void CatchInterrupt() {
    // A static's initializer runs once, even with several threads calling. Installing again after
    // a first signal would undo the handler's return to SIG_DFL.
    static const bool installed = [] {
        bool ok = true;
        for (const int signal : {SIGINT, SIGTERM}) {
#ifdef _WIN32
            ok = std::signal(signal, &OnInterrupt) != SIG_ERR && ok;
#else
            struct sigaction action {};
            action.sa_handler = &OnInterrupt;
            sigemptyset(&action.sa_mask);
            ok = sigaction(signal, &action, nullptr) == 0 && ok;
#endif
        }
        return ok;
    }();
    (void)installed;
}

bool Interrupted() { return gInterrupted != 0; }
int InterruptSignal() { return gInterrupted; }

// At least one item and one slot are assumed, so Draw can't divide by zero. The thread starts
// last, when everything it reads is set.
ProgressBar::ProgressBar(std::int64_t items, int slots, std::string what, bool quiet)
    : items_(std::max<std::int64_t>(items, 1)), what_(std::move(what)), shown_(!quiet && StderrIsTerminal()),
      slots_(std::make_unique<std::atomic<std::uint32_t>[]>(std::size_t(std::max(slots, 1)))),
      slotCount_(std::max(slots, 1)), start_(std::chrono::steady_clock::now()) {
    for (int i = 0; i < slotCount_; ++i) slots_[std::size_t(i)].store(0);
    if (shown_) drawer_ = std::thread([this] { Run(); });
}

ProgressBar::~ProgressBar() {
    if (!shown_) return;
    {
        // Set under the mutex, or the drawer could miss the wake-up between testing stop_ and
        // going to sleep.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    drawer_.join();
}

void ProgressBar::Run() {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_; })) Draw(false);
    Draw(true);
}

void ProgressBar::Draw(bool last) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    if (last) {
        std::fputs("\r\033[K", stderr);  // the bar goes; results and errors stay
        if (!summary_.empty()) {
            const std::string took = elapsed < 60 ? fmt::format("{:.1f} s", elapsed) : Duration(elapsed);
            std::fputs(fmt::format("{} in {}\n", summary_, took).c_str(), stderr);
        }
        std::fflush(stderr);
        return;
    }
    const std::int64_t finished = finished_.load(std::memory_order_relaxed);
    double partial = 0;
    // A slot holds its item's progress in 65536ths: with 4 items, 1 finished and two slots at
    // 32768, the fraction is (1 + 1) / 4, or 15 of 30 marks. The counts are not read as one
    // snapshot, so the clamp keeps Width - filled from going negative.
    for (int i = 0; i < slotCount_; ++i) partial += slots_[std::size_t(i)].load(std::memory_order_relaxed) / 65536.0;
    const double fraction = std::clamp((double(finished) + partial) / double(items_), 0.0, 1.0);
    constexpr int Width = 30;
    const int filled = static_cast<int>(fraction * Width);
    std::string line = "\r[" + std::string(std::size_t(filled), '#') + std::string(std::size_t(Width - filled), '.') +
                       fmt::format("] {:3.0f}%", fraction * 100);
    if (items_ > 1) line += fmt::format("  {} {}/{}", what_, std::min(finished + 1, items_), items_);
    // 10 s spent at 25% gives 10 / 0.25 * 0.75 = 30 s left. Early on the estimate would jump
    // about, and at zero it would divide by zero.
    if (fraction > 0.02 && elapsed > 0.5) line += "  " + Duration(elapsed / fraction * (1 - fraction)) + " left";
    line += "\033[K";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace Quivara::Cli

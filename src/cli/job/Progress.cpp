/*
 * Draws a one-line status bar from its own thread while workers report through atomic counters.
 * The drawer wakes about ten times a second, adds the partial slots to the finished items and
 * shows the line. The destructor stops it, and its last draw puts the summary in the bar's place,
 * so Complete must come before destruction.
 */
#include "cli/job/Progress.h"

#include <fmt/format.h>

#include <algorithm>

namespace Quivara::Cli {
namespace {

std::string Duration(double seconds) {
    // Rounding to whole seconds comes first, so 59.6 gives 1:00 and not 0:60; 3725 gives 1:02:05.
    const auto s = static_cast<std::int64_t>(seconds + 0.5);
    if (s >= 3600) return fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
    return fmt::format("{}:{:02}", s / 60, s % 60);
}

}  // namespace

ProgressBar::ProgressBar(Console& console, std::int64_t items, int slots, std::string what)
    : console_(console), items_(std::max<std::int64_t>(items, 1)), what_(std::move(what)),
      shown_(console.ShowsStatus()),
      slots_(std::make_unique<std::atomic<std::uint32_t>[]>(std::size_t(std::max(slots, 1)))),
      slotCount_(std::max(slots, 1)), start_(std::chrono::steady_clock::now()) {
    for (int i = 0; i < slotCount_; ++i) slots_[std::size_t(i)].store(0);
    // Started last, since the drawer may read the slots and the start time at once.
    if (shown_) drawer_ = std::thread([this] { Run(); });
}

ProgressBar::~ProgressBar() {
    if (!shown_) return;
    {
        // Set under the mutex, so that the change cannot fall between the drawer's check and its
        // wait and go unnoticed.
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
    if (last) {  // the bar goes; results and errors stay
        const std::string took = elapsed < 60 ? fmt::format("{:.1f} s", elapsed) : Duration(elapsed);
        console_.EndStatus(summary_.empty() ? "" : fmt::format("{} in {}", summary_, took));
        return;
    }
    const std::int64_t finished = finished_.load(std::memory_order_relaxed);
    double partial = 0;
    for (int i = 0; i < slotCount_; ++i) partial += slots_[std::size_t(i)].load(std::memory_order_relaxed) / 65536.0;
    const double fraction = std::clamp((double(finished) + partial) / double(items_), 0.0, 1.0);
    constexpr int Width = 30;
    const int filled = static_cast<int>(fraction * Width);
    std::string line(1, '[');
    line.append(std::size_t(filled), '#').append(std::size_t(Width - filled), '.');
    line += fmt::format("] {:3.0f}%", fraction * 100);
    if (items_ > 1) line += fmt::format("  {} {}/{}", what_, std::min(finished + 1, items_), items_);
    // Held back until there is enough progress to judge by. A quarter done after 30 s gives 30 /
    // 0.25 * 0.75 = 90, shown as 1:30 left.
    if (fraction > 0.02 && elapsed > 0.5) line += "  " + Duration(elapsed / fraction * (1 - fraction)) + " left";
    console_.Status(line);
}

}  // namespace Quivara::Cli

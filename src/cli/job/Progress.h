// The progress bar: rows and frames done and the time left, drawn through the console
// (only on a terminal, never with --quiet) while the renders run.
#pragma once

#include "cli/run/Console.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Quivara::Cli {

// Several renders (frames of a sequence, tiles of a sheet) feed it at once, each in its
// own slot.
class ProgressBar {
public:
    // `items`: frames (or tiles) to render; `what`: their name ("frame", "tile").
    ProgressBar(Console& console, std::int64_t items, int slots, std::string what);
    ~ProgressBar();  // clears the bar, or leaves the summary in its place
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // From a render's Progress call: `done` of `total` rows of the item in `slot`.
    void Update(int slot, std::int32_t done, std::int32_t total) {
        if (!shown_ || total <= 0) return;
        const std::int64_t part = std::int64_t{done} * renderShare_ / total;
        slots_[std::size_t(slot)].store(std::uint32_t(part), std::memory_order_relaxed);
    }
    // Items whose writing takes long (the frames of a GIF): the render counts as `share`
    // (of 65536) of each item, and the rest comes when the item finishes.
    void SetRenderShare(std::uint32_t share) { renderShare_ = share; }
    // An item finished: its slot starts again from zero.
    void Finish(int slot) {
        if (!shown_) return;
        slots_[std::size_t(slot)].store(0, std::memory_order_relaxed);
        finished_.fetch_add(1, std::memory_order_relaxed);
    }

    // All items are done: when the bar is shown, `summary` replaces it, with the time taken.
    void Complete(std::string summary) {
        std::lock_guard lock(mutex_);
        summary_ = std::move(summary);
    }

private:
    void Run();
    void Draw(bool last);

    Console& console_;
    std::int64_t items_;
    std::string what_;
    bool shown_;
    std::unique_ptr<std::atomic<std::uint32_t>[]> slots_;  // 65536 = the whole item
    int slotCount_;
    std::uint32_t renderShare_ = 65536;
    std::atomic<std::int64_t> finished_{0};
    std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::string summary_;
    std::thread drawer_;
};

}  // namespace Quivara::Cli

/*
 * Spreads numbered items over threads and turns the outcome of all of them into one return or one
 * exception. RunItems sizes its pool with WorkerCount, and each thread draws items from a shared
 * counter until none are left or its slot is stopping. A stop goes round through the effect: the
 * progress callback returns StopCode, the render hands it back, and CheckRender throws to unwind
 * that thread's loop. ThreadsPerItem and AvailableMemory only answer questions of size and start
 * nothing.
 */
#include "cli/job/Workers.h"

#include <fmt/format.h>

#ifdef _WIN32
#  include <windows.h>
#endif

#include <algorithm>
#include <exception>
#include <fstream>
#include <string>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace Quivara::Cli {
namespace {

// Any non-zero value asks the effect to stop; it hands the value back.
constexpr std::int32_t StopCode = -1001;

// Another thread failed: this one stopped on request and has nothing to report.
struct Stopped {};

}  // namespace

// With 8 requested and 3 items this gives 3. Zero items still give 1, and that one worker then
// finds nothing to take.
int WorkerCount(int requested, std::int64_t items) {
    // hardware_concurrency() may return 0 when the count is not known.
    const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    const std::int64_t n = requested > 0 ? requested : cores;
    return static_cast<int>(std::clamp<std::int64_t>(std::min<std::int64_t>(n, items), 1, 1024));
}

// The division rounds down: 8 threads over 3 running items give 2 each, and 2 over 3 are raised to
// 1.
int ThreadsPerItem(int requested, int running) {
    const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    return std::max(1, (requested > 0 ? requested : cores) / std::max(running, 1));
}

std::uint64_t AvailableMemory() {
#ifdef _WIN32
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? std::uint64_t(status.ullAvailPhys) : 0;
#else
    std::uint64_t available = 0;
    std::ifstream meminfo("/proc/meminfo");
    for (std::string key; meminfo >> key;) {
        std::uint64_t kilobytes = 0;
        meminfo >> kilobytes;
        // /proc/meminfo gives this value in kB, hence the factor 1024.
        if (key == "MemAvailable:") {
            available = kilobytes * 1024;
            break;
        }
        meminfo.ignore(256, '\n');
    }
    // A control group's limit (cgroup v2), less what the group already uses.
    std::ifstream max("/sys/fs/cgroup/memory.max"), current("/sys/fs/cgroup/memory.current");
    std::uint64_t limit = 0, used = 0;
    // Without a limit memory.max holds the word "max", so reading a number fails and the machine's
    // figure stands.
    if (max >> limit && current >> used && limit > used) {
        available = available == 0 ? limit - used : std::min(available, limit - used);
    }
    return available;
#endif
}

void CheckRender(std::int32_t rc, const WorkerSlot& slot, const std::string& what) {
    if (rc == 0) return;
    // Both a user's stop and another item's failure arrive as StopCode; only the first is reported
    // as Cancelled.
    if (rc == StopCode) {
        if (slot.Stop.Requested()) throw Cancelled();
        throw Stopped{};
    }
    const std::string message = slot.Effect.GetHost().Message();
    throw std::runtime_error(message.empty() ? fmt::format("{}: the effect failed with code {}", what, rc)
                                             : fmt::format("{}: the effect failed with code {}: {}", what, rc, message));
}

void RunItems(const EffectModule& module, const StopToken& stop, int jobs, std::int64_t count, ProgressBar& bar,
              const std::function<void(Standin::Effect&)>& setUp,
              const std::function<void(WorkerSlot&, std::int64_t item)>& work) {
    // This call's own: a failure here stops these items and nothing else of the run.
    std::atomic<bool> failed{false};
    // fetch_add gives each number to one thread only; it may run past `count`, which ends the
    // loops.
    std::atomic<std::int64_t> next{0};
    std::mutex errorMutex;
    std::exception_ptr error;
    const auto fail = [&](std::exception_ptr e) {
        std::lock_guard lock(errorMutex);
        // Later failures are dropped, so the caller sees the one that came first.
        if (!error) error = e;
        failed = true;
    };
    const auto run = [&](int index) {
        try {
            // Opened inside the try, since an exception leaving a thread's function would end the
            // process.
            auto effect = module.OpenEffect();
            setUp(*effect);
            WorkerSlot slot{index, *effect, stop, failed};
            effect->GetHost().SetProgress([&bar, &slot](std::int32_t done, std::int32_t total) {
                bar.Update(slot.Index, done, total);
                return slot.Stopping() ? StopCode : 0;
            });
            for (std::int64_t item; !slot.Stopping() && (item = next.fetch_add(1)) < count;) {
                work(slot, item);
                bar.Finish(index);
            }
        } catch (const Stopped&) {
        } catch (const Cancelled&) {
        } catch (...) {
            fail(std::current_exception());
        }
    };
    const int threads = WorkerCount(jobs, count);
    if (threads == 1) {
        run(0);  // on this thread: no thread start-up for a single frame
    } else {
        std::vector<std::thread> pool;
        pool.reserve(std::size_t(threads));
        try {
            for (int i = 0; i < threads; ++i) pool.emplace_back(run, i);
        } catch (const std::system_error&) {
            // The system gave fewer threads than asked: those started take every frame.
            if (pool.empty()) run(0);
        }
        // Once all are joined, `error` can be read without the lock.
        for (auto& t : pool) t.join();
    }
    // A stop takes precedence over an error that came in as well.
    if (stop.Requested()) throw Cancelled();
    if (error) std::rethrow_exception(error);
}

}  // namespace Quivara::Cli

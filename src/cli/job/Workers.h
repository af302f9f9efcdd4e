// Independent render calls on several threads, as a host renders frames: each thread has
// its own effect (and so its own host records and buffers), the module is shared.
#pragma once

#include "cli/job/EffectModule.h"
#include "cli/options/CommandLine.h"
#include "cli/job/Progress.h"
#include "cli/run/Stop.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace Quivara::Cli {

// What the work of one item is given.
struct WorkerSlot {
    int Index;  // 0..jobs-1, the progress bar's slot
    Standin::Effect& Effect;  // opened, its Progress hooked to the bar and to the stop
    const StopToken& Stop;
    const std::atomic<bool>& Failed;  // another item failed

    // The items are ending: work that waits for another item gives up.
    bool Stopping() const { return Failed.load(std::memory_order_relaxed) || Stop.Requested(); }
};

// The number of threads for --jobs: `requested`, or every core for 0; never more than the items.
int WorkerCount(int requested, std::int64_t items);

// The threads each render shares its sampling among, when `running` items render side by
// side out of --jobs `requested` (0: every core): those left over, at least 1.
int ThreadsPerItem(int requested, int running);

// The memory this process may still take without pushing the machine into swap: what the
// system says is available, or less under a container's limit. 0: not known.
std::uint64_t AvailableMemory();

// Runs work(slot, item) for items 0..count-1, each item once, in increasing order of start,
// on `jobs` threads. `setUp` prepares each new effect (parameter values). The first
// exception stops the others at their next Progress call and is rethrown; a stop asked
// for through `stop` throws Cancelled once every thread has stopped.
void RunItems(const EffectModule& module, const StopToken& stop, int jobs, std::int64_t count, ProgressBar& bar,
              const std::function<void(Standin::Effect&)>& setUp,
              const std::function<void(WorkerSlot&, std::int64_t item)>& work);

// A render's result as the tool reports it: returns for 0, throws Cancelled after a stop
// was asked for, and otherwise an error with the code and the effect's message.
void CheckRender(std::int32_t rc, const WorkerSlot& slot, const std::string& what);

}  // namespace Quivara::Cli

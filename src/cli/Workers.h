// Independent render calls on several threads, as a host renders frames: each thread has
// its own effect (and so its own host records and buffers), the module is shared.
#pragma once

#include "Common.h"
#include "Progress.h"

#include <cstdint>
#include <functional>

namespace Quivara::Cli {

// What the work of one item is given.
struct WorkerSlot {
    int Index;  // 0..jobs-1, the progress bar's slot
    Standin::Effect& Effect;  // opened, its Progress hooked to the bar and to Ctrl-C
};

// The number of threads for --jobs: `requested`, or every core for 0; never more than the items.
int WorkerCount(int requested, std::int64_t items);

// Runs work(slot, item) for items 0..count-1, each item once, in increasing order of start,
// on `jobs` threads. `setUp` prepares each new effect (parameter values). The first
// exception stops the others at their next Progress call and is rethrown; Ctrl-C throws
// Cancelled once every thread has stopped.
void RunItems(const Context& context, int jobs, std::int64_t count, ProgressBar& bar,
              const std::function<void(Standin::Effect&)>& setUp,
              const std::function<void(WorkerSlot&, std::int64_t item)>& work);

// A render's result as the tool reports it: returns for 0, throws Cancelled after Ctrl-C,
// and otherwise an error with the code and the effect's message.
void CheckRender(std::int32_t rc, Standin::Effect& effect, const std::string& what);

// True once RunItems is stopping: work that waits for another item checks it.
bool Stopping();

}  // namespace Quivara::Cli

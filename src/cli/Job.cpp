#include "Job.h"

#include "Progress.h"
#include "Workers.h"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Quivara::Cli {

void Execute(RenderJob& job, const EffectModule& module, RunContext& run) {
    const std::int64_t count = job.Frames.Count();
    const int jobs = WorkerCount(job.Jobs, count);
    ProgressBar bar(run.Console(), count, jobs, job.ItemName);
    bar.SetRenderShare(job.Output->RenderShare());
    const bool inOrder = job.Output->InOrder();
    std::mutex turnMutex;
    std::condition_variable turn;
    std::int64_t nextToPut = 0;

    RunItems(
        module, run.Stop(), jobs, count, bar,
        [&](Standin::Effect& effect) {
            for (std::size_t i = 0; i < job.Params.size(); ++i) effect.SetValue(int(i) + 1, job.Params[i]);
            effect.GetHost().SetRenderThreads(ThreadsPerItem(job.Jobs, jobs));
        },
        [&](WorkerSlot& slot, std::int64_t item) {
            const std::int64_t n = job.Frames.At(item);
            Standin::FrameSettings settings = job.Frame;
            if (job.Timing) {
                settings.Time = job.Timing->TimeOf(n);
                settings.TimeScale = job.Timing->TimeScale;
            }
            if (job.Sweep) slot.Effect.SetValue(job.Sweep->Param, job.Sweep->Values[std::size_t(item)]);
            const auto in = job.Input->Frame(n);
            Standin::HostImage out(in->Width(), in->Height(), job.Depth);
            const std::string what = job.Sweep  ? job.Sweep->Labels[std::size_t(item)]
                                     : job.Timing ? fmt::format("frame {}", n)
                                                  : std::string("render");
            CheckRender(slot.Effect.Render(*in, out, settings), slot, what);
            if (!inOrder) {
                if (!slot.Stopping()) job.Output->Put(item, n, std::move(out));
                return;
            }
            // Items start in order, so this waits for at most the items in flight.
            std::unique_lock lock(turnMutex);
            // An item that failed or was cancelled never takes its turn: look again now
            // and then rather than wait on a notification that will not come.
            while (!turn.wait_for(lock, std::chrono::milliseconds(50),
                                  [&] { return nextToPut == item || slot.Stopping(); })) {
            }
            if (slot.Stopping()) return;
            job.Output->Put(item, n, std::move(out));
            ++nextToPut;
            turn.notify_all();
        });
    bar.Complete(job.Output->Commit(job.Frames));
}

}  // namespace Quivara::Cli

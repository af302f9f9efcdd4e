#include "Job.h"

#include "Progress.h"
#include "Workers.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Quivara::Cli {
namespace {

// Renders every frame of the job and commits the sink; `kept` counts the frames made.
void Render(RenderJob& job, const EffectModule& module, RunContext& run, std::atomic<std::int64_t>& kept) {
    const std::int64_t count = job.Frames.Count();
    const int jobs = WorkerCount(job.Jobs, count);
    ProgressBar bar(run.Console(), count, jobs, job.ItemName);
    bar.SetRenderShare(job.Output->RenderShare());
    const bool inOrder = job.Output->InOrder();
    const bool keepsAtCommit = job.Output->KeepsAtCommit();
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
            const std::string note = job.Notes ? job.Notes->For(n) : std::string();  // before the input is read
            const auto in = job.Input->Frame(n);
            Standin::HostImage out(in->Width(), in->Height(), job.Depth);
            const std::string what = job.Sweep  ? job.Sweep->Labels[std::size_t(item)]
                                     : job.Timing ? fmt::format("frame {}", n)
                                                  : std::string("render");
            CheckRender(slot.Effect.Render(*in, out, settings), slot, what);
            if (!inOrder) {
                if (slot.Stopping()) return;
                job.Output->Put(item, n, std::move(out), note);
                if (!keepsAtCommit) ++kept;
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
            job.Output->Put(item, n, std::move(out), note);
            if (!keepsAtCommit) ++kept;
            ++nextToPut;
            turn.notify_all();
        });
    const std::string made = job.Output->Commit(job.Frames);
    if (keepsAtCommit) kept = count;
    // A task's report takes the place of what the sink says it made.
    bar.Complete(job.Report ? std::string() : made);
}

}  // namespace

void Execute(RenderJob& job, const EffectModule& module, RunContext& run) {
    const auto start = std::chrono::steady_clock::now();
    const std::int64_t count = job.Frames.Count();
    std::atomic<std::int64_t> kept{0};
    // The task's report is the run's last line, whatever ends it: a scheduler's log then
    // shows what is missing even after an error or a stop.
    const auto report = [&] {
        if (!job.Report) return;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::int64_t made = kept.load();
        run.SetSummary(fmt::format("{}: {} rendered, {} skipped, {} failed, {:.1f} s", job.Described, made,
                                   job.Skipped, count - made, seconds));
    };
    if (count == 0) return report();
    try {
        Render(job, module, run, kept);
    } catch (...) {
        report();
        throw;
    }
    report();
}

}  // namespace Quivara::Cli

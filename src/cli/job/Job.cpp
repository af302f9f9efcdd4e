#include "cli/job/Job.h"

#include "cli/job/Progress.h"
#include "cli/job/Workers.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

namespace Quivara::Cli {
namespace {

// Renders every frame of the job and commits the sink; `kept` counts the frames made.
void Render(RenderJob& job, const EffectModule& module, RunContext& run, std::atomic<std::int64_t>& kept) {
    const std::int64_t count = job.Frames.Count();
    // MostAtOnce holds a memory limit, which --jobs does not lift.
    const int jobs = std::min(WorkerCount(job.Jobs, count), std::max(1, job.MostAtOnce));
    ProgressBar bar(run.Console(), count, jobs, job.ItemName);
    bar.SetRenderShare(job.Output->RenderShare());
    const bool inOrder = job.Output->InOrder();
    const bool keepsAtCommit = job.Output->KeepsAtCommit();
    std::mutex turnMutex;
    std::condition_variable turn;
    std::int64_t nextToPut = 0;
    const bool independent = !job.IndependentItems.empty();
    std::atomic<std::int64_t> failures{0};

    const auto render = [&](WorkerSlot& slot, std::int64_t item) {
        const std::int64_t n = job.Frames.At(item);
        Standin::FrameSettings settings = job.Frame;
        if (job.Timing) {
            // The planner has checked that every start is a 32-bit time.
            settings.Time = job.FrameStarts.empty() ? job.Timing->TimeOf(n)
                                                    : static_cast<std::int32_t>(job.FrameStarts[std::size_t(n)]);
            settings.TimeScale = job.Timing->TimeScale;
        }
        if (job.Sweep) slot.Effect.SetValue(job.Sweep->Param, job.Sweep->Values[std::size_t(item)]);
        const std::string note = job.Notes ? job.Notes->For(n) : std::string();  // before the input is read
        const SourceFrame in = job.Input->Frame(n);
        Standin::HostImage out(in.Image->Width(), in.Image->Height(), in.Image->GetDepth());
        const std::string what = job.Sweep      ? job.Sweep->Labels[std::size_t(item)]
                                 : independent ? job.IndependentItems[std::size_t(item)]
                                 : job.Timing  ? fmt::format("frame {}", n)
                                               : std::string("render");
        CheckRender(slot.Effect.Render(*in.Image, out, settings), slot, what);
        Files::PixelLayout layout = in.Layout;
        ApplyWriteChoices(job.Writing, out, layout);
        if (!inOrder) {
            if (slot.Stopping()) return;
            job.Output->Put(item, n, std::move(out), layout, note);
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
        job.Output->Put(item, n, std::move(out), layout, note);
        if (!keepsAtCommit) ++kept;
        ++nextToPut;
        turn.notify_all();
    };

    RunItems(
        module, run.Stop(), jobs, count, bar,
        [&](Standin::Effect& effect) {
            for (std::size_t i = 0; i < job.Params.size(); ++i) effect.SetValue(int(i) + 1, job.Params[i]);
            // A thread for each 64K pixels of a frame: an icon or a web picture renders on a
            // few, where starting every core's would cost more than it saves.
            effect.GetHost().SetRenderThreads(ThreadsPerItem(job.Jobs, jobs), 65536);
        },
        [&](WorkerSlot& slot, std::int64_t k) {
            const std::int64_t item = job.Order.empty() ? k : job.Order[std::size_t(k)];
            if (!independent) return render(slot, item);
            // One line for this item, and on to the next: its error names the file, or
            // else it is named here.
            const std::string& name = job.IndependentItems[std::size_t(item)];
            try {
                render(slot, item);
            } catch (const Cancelled&) {
                throw;
            } catch (const std::bad_alloc&) {
                ++failures;
                job.Output->Skip(item);
                run.Console().Error(fmt::format("{}: out of memory: give fewer --jobs or a --downsample", name));
            } catch (const std::exception& e) {
                ++failures;
                job.Output->Skip(item);
                const std::string message = e.what();
                run.Console().Error(message.starts_with(name) ? message : fmt::format("{}: {}", name, message));
            }
        });
    const std::string made = job.Output->Commit(job.Frames);
    if (keepsAtCommit) kept = count;
    if (const std::int64_t failed = failures.load(); failed > 0) {
        throw std::runtime_error(fmt::format("{} of {} inputs failed (said above); the other {} are done", failed,
                                             count, count - failed));
    }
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
    // Frames a stop (Ctrl-C, SIGTERM) left unmade are cancelled, not failed: a scheduler's
    // log then tells a task that was stopped from one whose frames went wrong.
    const auto report = [&](bool stopped) {
        if (!job.Report) return;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // An empty slice has no sink: nothing to make.
        const std::optional<std::int64_t> held = job.Output ? job.Output->Kept() : std::nullopt;
        const std::int64_t made = held.value_or(kept.load());
        const std::int64_t unmade = count - made;
        // "C cancelled" appears only after a stop, so that the line of a run that was not
        // stopped reads as it always has to the scripts that parse it.
        const std::string cancelled = stopped ? fmt::format(", {} cancelled", unmade) : std::string();
        run.SetSummary(fmt::format("{}: {} rendered, {} skipped, {} failed{}, {:.1f} s", job.Described, made,
                                   job.Skipped, stopped ? 0 : unmade, cancelled, seconds));
    };
    if (count == 0) return report(false);
    try {
        Render(job, module, run, kept);
    } catch (const Cancelled&) {
        report(true);
        throw;
    } catch (...) {
        report(run.Stop().Requested());
        throw;
    }
    report(false);
}

}  // namespace Quivara::Cli

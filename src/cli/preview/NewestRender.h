// The preview's one render at a time, always of the newest request: a request that comes
// while another renders stops that render at its next row (through the host's Progress),
// and a request that a newer one overtook, waiting or rendering, gets no picture.
#pragma once

#include "cli/job/EffectModule.h"
#include "cli/run/Stop.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Quivara::Cli::Preview {

struct RenderResult {
    Standin::HostImage Image;
    double Milliseconds = 0;  // the render alone, from when it started
};

class NewestRender {
public:
    // `threads`: the render's sampling threads (0: every core). `stop` ends every render.
    NewestRender(const EffectModule& module, int threads, const StopToken& stop);

    // Renders `input` with `values` (of each parameter from 1 on) and `frame` for request
    // `sequence`, once every render before it has ended. None when a request of a higher
    // sequence number came first or came while this one waited or rendered, or a stop was
    // asked for. Throws what the render throws (an effect's error).
    std::optional<RenderResult> Render(std::int64_t sequence, const Standin::HostImage& input,
                                       const std::vector<std::int32_t>& values, const Standin::FrameSettings& frame);

    // The Progress calls of the last render after it was overtaken: how many rows it took
    // to stop (for the tests; 0 or 1).
    int CallsAfterOvertaken() const { return callsAfterOvertaken_; }

private:
    bool Overtaken(std::int64_t sequence) const {
        return newest_.load(std::memory_order_relaxed) != sequence || stop_.Requested();
    }

    std::unique_ptr<Standin::Effect> effect_;
    const StopToken& stop_;
    std::mutex mutex_;
    std::condition_variable idle_;
    bool busy_ = false;
    // The highest sequence number asked for: set under the mutex, read by Progress too.
    std::atomic<std::int64_t> newest_{-1};
    int callsAfterOvertaken_ = 0;
};

}  // namespace Quivara::Cli::Preview

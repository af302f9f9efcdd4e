#include "cli/preview/NewestRender.h"

#include <fmt/format.h>

#include <chrono>

namespace Quivara::Cli::Preview {
namespace {

// Any non-zero value asks the effect to stop; it hands the value back.
constexpr std::int32_t StopCode = -1001;

}  // namespace

NewestRender::NewestRender(const EffectModule& module, int threads, const StopToken& stop)
    : effect_(module.OpenEffect()), stop_(stop) {
    // A thread for each 64K pixels, as render gives a frame: a small proxy starts few.
    effect_->GetHost().SetRenderThreads(threads, 65536);
}

std::optional<RenderResult> NewestRender::Render(std::int64_t sequence, const Standin::HostImage& input,
                                                 const std::vector<std::int32_t>& values,
                                                 const Standin::FrameSettings& frame) {
    std::unique_lock lock(mutex_);
    if (sequence <= newest_.load(std::memory_order_relaxed)) return std::nullopt;
    newest_.store(sequence, std::memory_order_relaxed);  // the running render stops at its next row
    idle_.notify_all();  // and a request waiting for it gives up
    idle_.wait(lock, [&] { return !busy_ || Overtaken(sequence); });
    if (Overtaken(sequence)) return std::nullopt;
    busy_ = true;
    lock.unlock();

    int callsAfter = 0;
    effect_->GetHost().SetProgress([&](std::int32_t, std::int32_t) {
        if (!Overtaken(sequence)) return 0;
        ++callsAfter;
        return StopCode;
    });
    for (std::size_t i = 0; i < values.size(); ++i) effect_->SetValue(static_cast<int>(i + 1), values[i]);
    RenderResult result{Standin::HostImage(input.Width(), input.Height(), input.GetDepth()), 0};
    const auto start = std::chrono::steady_clock::now();
    std::int32_t rc = 0;
    std::exception_ptr error;
    try {
        rc = effect_->Render(input, result.Image, frame);
    } catch (...) {
        error = std::current_exception();
    }
    result.Milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

    lock.lock();
    busy_ = false;
    callsAfterOvertaken_ = callsAfter;
    idle_.notify_all();
    if (error) std::rethrow_exception(error);
    if (rc == StopCode || Overtaken(sequence)) return std::nullopt;
    if (rc != 0) {
        const std::string message = effect_->GetHost().Message();
        throw std::runtime_error(message.empty() ? fmt::format("the effect failed with code {}", rc)
                                                 : fmt::format("the effect failed with code {}: {}", rc, message));
    }
    return result;
}

}  // namespace Quivara::Cli::Preview

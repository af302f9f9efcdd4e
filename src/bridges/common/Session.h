// One effect as a bridge drives it for its host: opened once, its parameters set by index,
// and frames of the host's pixels (rows of straight RGBA, 8 or 16 bits per channel, at
// any row stride) rendered into the host's output. Not for two threads at once: a host
// that renders frames side by side takes a session for each from a SessionPool.
#pragma once

#include "standin/Effect.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Quivara::Bridges {

struct HostPixels {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    Standin::Depth Depth = Standin::Depth::Bits8;
    std::ptrdiff_t InRowBytes = 0;
    std::ptrdiff_t OutRowBytes = 0;
};

class Session {
public:
    // Opens an effect in `module`: throws Standin::EffectError with the effect's reason.
    explicit Session(std::shared_ptr<const Standin::PluginModule> module);

    const std::vector<Standin::RegisteredParam>& Params() const { return effect_->GetHost().Params(); }
    Standin::Effect& GetEffect() { return *effect_; }

    // A parameter's value as the host stores it (item number or Fixed); index from 1.
    void SetValue(int index, std::int32_t value) { effect_->SetValue(index, value); }

    // Renders `in` into `out`. Returns an empty string, or one line saying why the frame
    // could not be rendered (a side past the host's sample reach, say); `out` may then be
    // partly written, and the host's own frame is the one to show. Never throws.
    std::string Render(const void* in, void* out, const HostPixels& pixels, const Standin::FrameSettings& frame) noexcept;

private:
    std::unique_ptr<Standin::Effect> effect_;
    Standin::HostImage copy_;  // an input the output overlaps, kept between frames of one size
};

// Sessions of one module waiting for a render: a render takes one, or opens one when none
// waits, and gives it back. Safe from any thread.
class SessionPool {
public:
    explicit SessionPool(std::shared_ptr<const Standin::PluginModule> module) : module_(std::move(module)) {}

    // Throws Standin::EffectError when a new one cannot be opened.
    std::unique_ptr<Session> Take();
    void Give(std::unique_ptr<Session> session);

private:
    std::shared_ptr<const Standin::PluginModule> module_;
    std::mutex lock_;
    std::vector<std::unique_ptr<Session>> free_;
};

}  // namespace Quivara::Bridges

#include "Session.h"

#include "host/Protocol.h"

#include <fmt/format.h>

#include <cstring>
#include <new>

namespace Quivara::Bridges {
namespace {

// The text of a failure, or a short one when even that finds no memory.
template <class Describe>
std::string Described(Describe describe) noexcept {
    try {
        return describe();
    } catch (...) {
        return {};
    }
}

}  // namespace

Session::Session(std::shared_ptr<const Standin::PluginModule> module)
    : effect_(std::make_unique<Standin::Effect>(std::move(module))) {
    effect_->Open();
}

std::string Session::Render(const void* in, void* out, const HostPixels& p, const Standin::FrameSettings& frame) noexcept {
    if (p.Width <= 0 || p.Height <= 0) return {};
    try {
        // Past the reach of the sample positions the effect's render would come back
        // transparent: the host's frame is better left as it was.
        if (!WithinSampleReach(p.Width, p.Height)) return SampleReachRefusal(p.Width, p.Height);
        if (input_.Width() != p.Width || input_.Height() != p.Height || input_.GetDepth() != p.Depth) {
            input_ = Standin::HostImage();  // free the old pair before asking for the new
            output_ = Standin::HostImage();
            input_ = Standin::HostImage(p.Width, p.Height, p.Depth);
            output_ = Standin::HostImage(p.Width, p.Height, p.Depth);
        }
        const std::size_t rowBytes = std::size_t(Standin::PixelSize(p.Depth)) * std::size_t(p.Width);
        for (std::int32_t y = 0; y < p.Height; ++y) {
            std::memcpy(input_.Row<std::uint8_t>(y), static_cast<const std::uint8_t*>(in) + y * p.InRowBytes, rowBytes);
        }
        if (const std::int32_t rc = effect_->Render(input_, output_, frame); rc != 0) {
            const std::string message = effect_->GetHost().Message();
            return message.empty() ? fmt::format("the effect failed with code {}", rc)
                                   : fmt::format("the effect failed with code {}: {}", rc, message);
        }
        for (std::int32_t y = 0; y < p.Height; ++y) {
            std::memcpy(static_cast<std::uint8_t*>(out) + y * p.OutRowBytes, output_.Row<std::uint8_t>(y), rowBytes);
        }
        return {};
    } catch (const std::bad_alloc&) {
        input_ = Standin::HostImage();
        output_ = Standin::HostImage();
        return Described([&] { return fmt::format("no memory for a {}x{} frame", p.Width, p.Height); });
    } catch (const std::exception& e) {
        return Described([&] { return fmt::format("cannot render a {}x{} frame: {}", p.Width, p.Height, e.what()); });
    } catch (...) {
        return Described([] { return std::string("cannot render the frame"); });
    }
}

}  // namespace Quivara::Bridges

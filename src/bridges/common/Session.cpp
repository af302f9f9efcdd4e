#include "Session.h"

#include "host/Protocol.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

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

// The host's rows as an image record, when the host records can describe them: rows
// of whole, aligned pixels, a stride that fits 32 bits, no row over the one after.
bool HostRows(const void* pixels, std::ptrdiff_t rowBytes, const HostPixels& p, ImageBuffer& image) {
    const std::int32_t pixelBytes = Standin::PixelSize(p.Depth);
    if (rowBytes < std::ptrdiff_t{pixelBytes} * p.Width || rowBytes > INT32_MAX || rowBytes % pixelBytes != 0 ||
        reinterpret_cast<std::uintptr_t>(pixels) % (p.Depth == Standin::Depth::Bits16 ? 2 : 1) != 0) {
        return false;
    }
    image = ImageBuffer{};
    image.Flags = p.Depth == Standin::Depth::Bits16 ? std::uint32_t{ImageFlag16Bit} : 0u;
    image.PixelData = const_cast<void*>(pixels);  // a layer the effect only samples
    image.RowBytes = static_cast<std::int32_t>(rowBytes);
    image.Width = p.Width;
    image.Height = p.Height;
    image.Extent = Rect{0, 0, p.Width, p.Height};
    return true;
}

// The bytes from a frame's first pixel to past its last.
std::pair<std::uintptr_t, std::uintptr_t> BytesOf(const void* pixels, std::ptrdiff_t rowBytes, const HostPixels& p) {
    const auto first = reinterpret_cast<std::uintptr_t>(pixels);
    return {first, first + std::uintptr_t(rowBytes) * std::uintptr_t(p.Height - 1) +
                       std::uintptr_t(Standin::PixelSize(p.Depth)) * std::uintptr_t(p.Width)};
}

// Renders this process runs at once, over every session, so that each takes its share of
// the cores: a host rendering frames side by side would otherwise start every core's
// threads for each of them. A render counts the most that ran at once since renders were
// last alone for a while, so that the share holds still while a host renders side by side
// (a new thread count restarts a session's threads).
class CoreShare {
public:
    // The renders to share the cores with, this one included.
    int Enter() {
        std::lock_guard lock(lock_);
        ++running_;
        aloneRuns_ = running_ == 1 ? aloneRuns_ + 1 : 0;
        if (aloneRuns_ >= AloneToForget) peak_ = 1;
        peak_ = std::max(peak_, running_);
        return peak_;
    }
    void Leave() {
        std::lock_guard lock(lock_);
        --running_;
    }

private:
    static constexpr int AloneToForget = 8;
    std::mutex lock_;
    int running_ = 0, peak_ = 1, aloneRuns_ = 0;
};

CoreShare& Cores() {
    static CoreShare* share = new CoreShare;  // never destroyed: hosts may render at exit
    return *share;
}

struct SharingCores {
    int Renders = Cores().Enter();
    ~SharingCores() { Cores().Leave(); }
};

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
        // The effect renders straight into the host's rows, and samples the host's input
        // where it lies: a copy of each would cost a tenth of a frame's render. Only an
        // input the output overlaps (or one the records cannot describe) is copied first,
        // since the effect writes its output while it still samples.
        ImageBuffer input{}, output{};
        if (!HostRows(out, p.OutRowBytes, p, output)) return "the host's output rows cannot be described to the effect";
        const auto [inFirst, inEnd] = BytesOf(in, p.InRowBytes, p);
        const auto [outFirst, outEnd] = BytesOf(out, p.OutRowBytes, p);
        if ((inFirst < outEnd && outFirst < inEnd) || !HostRows(in, p.InRowBytes, p, input)) {
            if (copy_.Width() != p.Width || copy_.Height() != p.Height || copy_.GetDepth() != p.Depth) {
                copy_ = Standin::HostImage();  // free the old one before asking for the new
                copy_ = Standin::HostImage(p.Width, p.Height, p.Depth);
            }
            const std::size_t rowBytes = std::size_t(Standin::PixelSize(p.Depth)) * std::size_t(p.Width);
            for (std::int32_t y = 0; y < p.Height; ++y) {
                std::memcpy(copy_.Row<std::uint8_t>(y), static_cast<const std::uint8_t*>(in) + y * p.InRowBytes,
                            rowBytes);
            }
            input = copy_.Buffer();
        }
        const SharingCores sharing;
        const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
        // As the tool does: a thread for each 64K pixels of a frame at most, since starting
        // one costs more than the few samples a smaller share would fetch.
        effect_->GetHost().SetRenderThreads(std::max(1, cores / sharing.Renders), 65536);
        if (const std::int32_t rc = effect_->Render(input, output, frame); rc != 0) {
            const std::string message = effect_->GetHost().Message();
            return message.empty() ? fmt::format("the effect failed with code {}", rc)
                                   : fmt::format("the effect failed with code {}: {}", rc, message);
        }
        return {};
    } catch (const std::bad_alloc&) {
        copy_ = Standin::HostImage();
        return Described([&] { return fmt::format("no memory for a {}x{} frame", p.Width, p.Height); });
    } catch (const std::exception& e) {
        return Described([&] { return fmt::format("cannot render a {}x{} frame: {}", p.Width, p.Height, e.what()); });
    } catch (...) {
        return Described([] { return std::string("cannot render the frame"); });
    }
}

std::unique_ptr<Session> SessionPool::Take() {
    {
        std::lock_guard lock(lock_);
        if (!free_.empty()) {
            auto s = std::move(free_.back());
            free_.pop_back();
            return s;
        }
    }
    return std::make_unique<Session>(module_);  // opened outside the lock: others render meanwhile
}

void SessionPool::Give(std::unique_ptr<Session> session) {
    std::lock_guard lock(lock_);
    free_.push_back(std::move(session));
}

}  // namespace Quivara::Bridges

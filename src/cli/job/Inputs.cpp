/*
 * Settles the size and sample depth a render's input must have, and makes a converted copy when
 * the source differs. PrepareInput() takes its size from ProxySize(), which divides by the ratios'
 * denominators, so CheckDownsampling() has to refuse a zero one beforehand.
 */
#include "cli/job/Inputs.h"

#include <fmt/format.h>


namespace Quivara::Cli {

bool IsTestCard(const std::string& input) { return input.empty() || input == "builtin:testcard"; }

Files::PixelLayout TestCardLayout(Standin::Depth depth) {
    Files::PixelLayout layout;
    // Any depth other than Bits8 is written as 16-bit samples.
    layout.Type = depth == Standin::Depth::Bits8 ? Files::SampleType::UInt8 : Files::SampleType::UInt16;
    return layout;
}

Size ProxySize(std::int32_t width, std::int32_t height, const Standin::FrameSettings& frame) {
    const auto scale = [](std::int32_t side, Ratio r) {
        // Rounds up, in 64 bits so the product cannot overflow: a side of 5 at 1/2 gives (5 + 2 -
        // 1) / 2 = 3.
        const std::int64_t n = (std::int64_t{side} * r.Numerator + r.Denominator - 1) / r.Denominator;
        return static_cast<std::int32_t>(std::max<std::int64_t>(n, side > 0 ? 1 : 0));
    };
    return Size{scale(width, frame.DownsampleX), scale(height, frame.DownsampleY)};
}

void CheckDownsampling(const Standin::FrameSettings& frame, const std::pair<std::string, std::string>& options) {
    const auto check = [](const std::string& option, Ratio r) {
        // The numerator is known to be positive before the cast, so the unsigned comparison sees
        // its true value. 1/1 passes and means full size.
        if (r.Numerator < 1 || r.Denominator < 1 || std::uint32_t(r.Numerator) > r.Denominator) {
            throw UsageError(fmt::format("--{} \"{}/{}\": expected a reduction N/D with 1 <= N <= D, like 1/2", option,
                                         r.Numerator, r.Denominator));
        }
    };
    check(options.first, frame.DownsampleX);
    check(options.second, frame.DownsampleY);
}

std::shared_ptr<const Standin::HostImage> PrepareInput(std::shared_ptr<const Standin::HostImage> source,
                                                       Standin::Depth depth, const Standin::FrameSettings& frame) {
    const Size size = ProxySize(source->Width(), source->Height(), frame);
    // The caller then shares the source image rather than owning a separate copy.
    if (source->GetDepth() == depth && size.Width == source->Width() && size.Height == source->Height()) return source;
    // Created at the target depth, so a source of the right size but another depth comes through
    // here too.
    auto scaled = std::make_shared<Standin::HostImage>(size.Width, size.Height, depth);
    // The host's own scaled copy: area averages weighted by alpha, so a proxy of a layer
    // with transparent parts keeps its colours.
    if (Standin::CopyScaled(source->Buffer(), scaled->Buffer(), nullptr, nullptr) != 0) {
        throw std::runtime_error("the input could not be scaled to the proxy size");
    }
    return scaled;
}

}  // namespace Quivara::Cli

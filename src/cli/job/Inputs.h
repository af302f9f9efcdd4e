// The pictures a render starts from: the built-in test card or an image file, converted
// to the render's depth and, for a proxy, scaled down as a host does before it renders.
#pragma once

#include "cli/options/RenderOptions.h"
#include "cli/files/ImageFiles.h"

#include <memory>
#include <utility>
#include <string>

namespace Quivara::Cli {

// No INPUT, or "builtin:testcard".
bool IsTestCard(const std::string& input);

// The layout the test card is written with: RGBA of the render's depth.
Files::PixelLayout TestCardLayout(Standin::Depth depth);

// The size a render at the host's downsampling has: each side scaled by its ratio,
// rounded up (a host keeps partial pixels), at least 1.
Size ProxySize(std::int32_t width, std::int32_t height, const Standin::FrameSettings& frame);

// Refuses downsampling that is not a reduction (N/D with 1 <= N <= D), even with
// --unchecked: the tool makes the smaller input itself. Throws UsageError naming the
// option that gave the value (`options`: the horizontal and the vertical one).
void CheckDownsampling(const Standin::FrameSettings& frame, const std::pair<std::string, std::string>& options);

// `source` at `depth` and at the proxy size of `frame`; the source itself when both match.
std::shared_ptr<const Standin::HostImage> PrepareInput(std::shared_ptr<const Standin::HostImage> source,
                                                       Standin::Depth depth, const Standin::FrameSettings& frame);

}  // namespace Quivara::Cli

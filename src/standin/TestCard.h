// A built-in test card: a picture made in code that shows a distortion clearly.
#pragma once

#include "Image.h"

namespace Quivara::Standin {

// Colour bars along the top, a grid with concentric circles in the middle, and grey and
// hue ramps along the bottom; opaque everywhere. The same size always gives the same pixels.
HostImage MakeTestCard(std::int32_t width, std::int32_t height, Depth depth);

}  // namespace Quivara::Standin

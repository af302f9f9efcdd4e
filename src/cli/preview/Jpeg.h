// A render as the page shows it: a JPEG in memory, transparency over a checkerboard.
#pragma once

#include "standin/Image.h"

#include <string>

namespace Quivara::Cli::Preview {

// `image` as JPEG bytes at `quality` (1 to 100); 16-bit channels are rounded to 8.
std::string EncodeJpeg(const Standin::HostImage& image, int quality = 88);

}  // namespace Quivara::Cli::Preview

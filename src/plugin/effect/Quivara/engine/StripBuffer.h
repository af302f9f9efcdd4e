// The supersampled renderer's strip: an image buffer the module owns, whose pixels come
// from the host as a locked memory handle, so the host's copy can take it as a source.
#pragma once

#include "HostApi.h"
#include "Request.h"

#include <cstdint>

namespace Quivara {

enum : std::uint32_t {
    StripAsk16Bit = 0x2,  // NewStripBuffer's flag for 16 bits per channel
};

// Each row holds one spare pixel past `width`. Returns 0, 516 (no record, or a size
// below 1), or -108 (no memory, or a byte size that does not fit in 31 bits). The
// record's first field keeps the handle until the caller disposes of it.
std::int32_t NewStripBuffer(const HostPort& port, std::int32_t width, std::int32_t height, std::uint32_t flags,
                            ImageBuffer* strip);

}  // namespace Quivara

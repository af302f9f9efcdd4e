#include "StripBuffer.h"

#include <cstring>
#include <limits>

namespace Quivara {
namespace {

// The strip record's flags. A 16-bit strip adds the 16-bit bit the host reads on every
// image to what any buffer of the module carries.
constexpr std::uint32_t StripRecordFlags8 = ImageFlagModuleBuffer;
constexpr std::uint32_t StripRecordFlags16 = ImageFlag16Bit | ImageFlagModuleBuffer | ImageFlagModuleBuffer16;
static_assert(StripRecordFlags8 == 0x2 && StripRecordFlags16 == 0x1000003);

}  // namespace

std::int32_t NewStripBuffer(const HostPort& port, std::int32_t width, std::int32_t height, std::uint32_t flags,
                            ImageBuffer* strip) {
    if (strip == nullptr || width < 1 || height < 1) return ErrorCannotContinue;
    std::memset(strip, 0, sizeof *strip);
    const bool deep = (flags & StripAsk16Bit) != 0;
    const std::int64_t pixelSize = deep ? 8 : 4;
    const std::int64_t rowBytes = pixelSize * (std::int64_t{width} + 1);
    const std::int64_t byteSize = rowBytes * height;
    // The record holds signed 32-bit sizes; a strip that does not fit is refused rather
    // than wrapped into a smaller block.
    if (byteSize > std::numeric_limits<std::int32_t>::max()) return ErrorMemoryFull;
    const MemHandle handle = port.NewHandle(static_cast<std::uint64_t>(byteSize));
    if (handle == nullptr) return ErrorMemoryFull;
    strip->Flags = deep ? StripRecordFlags16 : StripRecordFlags8;
    port.LockHandle(handle);  // never unlocked: DisposeHandle frees it locked
    strip->PixelData = *handle;
    strip->RowBytes = static_cast<std::int32_t>(rowBytes);
    strip->Width = width;
    strip->Height = height;
    strip->Extent = Rect{0, 0, width, height};
    strip->Handle = handle;
    return 0;
}

}  // namespace Quivara

// Images as the stand-in host keeps them: rows padded past the pixels, as hosts do, and
// their checksum.
#include "Pixels.h"

#include <algorithm>
#include <stdexcept>

namespace Quivara::Standin {

using Pixels::To8;

// Rounds the total up to a multiple of 8, since storage is held as 64-bit words: 20 bytes give (20
// + 7) / 8 * 8 = 24. A negative size throws; a zero height gives 0 bytes.
std::size_t HostImage::StorageBytes(std::int32_t width, std::int32_t height, Depth depth) {
    if (width < 0 || height < 0) throw std::invalid_argument("negative image size");
    // Worked out in 64 bits so that a huge width reaches the check below instead of overflowing
    // first.
    const std::int64_t rowBytes = std::int64_t{PixelSize(depth)} * (std::int64_t{width} + RowPadPixels);
    if (rowBytes > INT32_MAX) throw std::length_error("image rows too wide for the host records");
    return (std::size_t(rowBytes) * std::size_t(height) + 7) / 8 * 8;
}

// Copies the pointer out of storage_, so storage_ must be set before this is called.
void HostImage::Lay(std::int32_t width, std::int32_t height, Depth depth) {
    depth_ = depth;
    words_ = StorageBytes(width, height, depth) / 8;
    buffer_.Flags = depth == Depth::Bits16 ? std::uint32_t{ImageFlag16Bit} : 0u;
    buffer_.PixelData = storage_.get();
    // Cannot overflow in 32 bits: StorageBytes above has already thrown for such a width.
    buffer_.RowBytes = PixelSize(depth) * (width + RowPadPixels);
    buffer_.Width = width;
    buffer_.Height = height;
    buffer_.Extent = Rect{0, 0, width, height};
}

HostImage::HostImage(std::int32_t width, std::int32_t height, Depth depth) : depth_(depth) {
    storage_.reset(new std::uint64_t[StorageBytes(width, height, depth) / 8]());  // zeroed: transparent black
    Lay(width, height, depth);
}

HostImage HostImage::Adopt(std::int32_t width, std::int32_t height, Depth depth, void* storage,
                           std::function<void(void*)> release) {
    // The image owns the storage before Lay runs, so if Lay throws on a bad size, the deleter
    // still gets it. The contents are kept, not zeroed.
    HostImage image;
    image.storage_ = std::unique_ptr<std::uint64_t[], Release>(static_cast<std::uint64_t*>(storage),
                                                               Release{std::move(release)});
    image.Lay(width, height, depth);
    return image;
}

HostImage HostImage::Clone() const {
    HostImage copy(Width(), Height(), depth_);
    // Copies whole words, row padding included; both images have the same size and depth, so
    // words_ matches.
    std::copy_n(storage_.get(), words_, copy.storage_.get());
    return copy;
}

// Writes Width() pixels a row and leaves the padding as it was.
void HostImage::Fill(const Pixel16& value) {
    for (std::int32_t y = 0; y < Height(); ++y) {
        if (depth_ == Depth::Bits16) {
            std::fill_n(Row<Pixel16>(y), Width(), value);
        } else {
            std::fill_n(Row<Pixel8>(y), Width(), To8(value));
        }
    }
}

// 64-bit FNV-1a over the pixels alone: padding, size and depth are not hashed, so an image without
// pixels returns the starting value.
std::uint64_t PixelChecksum(const HostImage& image) {
    constexpr std::uint64_t Prime = 0x100000001b3;
    std::uint64_t hash = 0xcbf29ce484222325;
    const auto add = [&](std::uint8_t byte) { hash = (hash ^ byte) * Prime; };
    for (std::int32_t y = 0; y < image.Height(); ++y) {
        if (image.GetDepth() == Depth::Bits8) {
            const Pixel8* row = image.Row<Pixel8>(y);
            for (std::int32_t x = 0; x < image.Width(); ++x) {
                for (std::uint8_t c : {row[x].Red, row[x].Green, row[x].Blue, row[x].Alpha}) add(c);
            }
        } else {
            const Pixel16* row = image.Row<Pixel16>(y);
            for (std::int32_t x = 0; x < image.Width(); ++x) {
                for (std::uint16_t c : {row[x].Red, row[x].Green, row[x].Blue, row[x].Alpha}) {
                    // Low byte first whatever the machine's byte order: 0x1234 adds 0x34, then
                    // 0x12.
                    add(static_cast<std::uint8_t>(c & 0xFF));
                    add(static_cast<std::uint8_t>(c >> 8));
                }
            }
        }
    }
    return hash;
}

}  // namespace Quivara::Standin

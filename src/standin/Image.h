// Images as the stand-in host keeps them, and its pixel operations: bilinear sampling at
// a Fixed position and the scaled copy. Colour is straight (not premultiplied); both
// operations weight colour by alpha, as compositing hosts filter, so warped edges
// against transparency get no dark fringe.
#pragma once

#include "host/HostApi.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace Quivara::Standin {

enum class Depth { Bits8, Bits16 };

inline std::int32_t PixelSize(Depth d) { return d == Depth::Bits8 ? 4 : 8; }

class HostImage {
public:
    // Rows are padded past the pixels, as hosts do, so that row strides are exercised.
    static constexpr std::int32_t RowPadPixels = 3;

    HostImage() = default;
    HostImage(std::int32_t width, std::int32_t height, Depth depth);

    // The bytes an image of this size takes, row padding included, as laid out by the
    // constructor and by Adopt().
    static std::size_t StorageBytes(std::int32_t width, std::int32_t height, Depth depth);
    // An image over storage made elsewhere (pixels another process wrote into memory it
    // shares), laid out as the constructor lays out its own: StorageBytes() bytes, rows
    // padded alike, aligned to 8 bytes at least. `release` is called with `storage` when
    // the image goes.
    static HostImage Adopt(std::int32_t width, std::int32_t height, Depth depth, void* storage,
                           std::function<void(void*)> release);

    std::int32_t Width() const { return buffer_.Width; }
    std::int32_t Height() const { return buffer_.Height; }
    Depth GetDepth() const { return depth_; }
    ImageBuffer& Buffer() { return buffer_; }
    const ImageBuffer& Buffer() const { return buffer_; }

    template <class Pixel>
    Pixel* Row(std::int32_t y) {
        return reinterpret_cast<Pixel*>(Bytes() + std::ptrdiff_t{y} * buffer_.RowBytes);
    }
    template <class Pixel>
    const Pixel* Row(std::int32_t y) const {
        return reinterpret_cast<const Pixel*>(Bytes() + std::ptrdiff_t{y} * buffer_.RowBytes);
    }

    // Every pixel set to one value (16-bit channels; scaled down for 8-bit images).
    void Fill(const Pixel16& value);
    HostImage Clone() const;

private:
    std::uint8_t* Bytes() const { return reinterpret_cast<std::uint8_t*>(storage_.get()); }

    // The image's own words, or storage it adopted, which its own release gives back.
    struct Release {
        std::function<void(void*)> External;
        void operator()(std::uint64_t* words) const {
            if (External) {
                External(words);
            } else {
                delete[] words;
            }
        }
    };
    void Lay(std::int32_t width, std::int32_t height, Depth depth);

    Depth depth_ = Depth::Bits8;
    // Words, so 16-bit channels are aligned; a unique_ptr, so moves keep PixelData valid.
    std::unique_ptr<std::uint64_t[], Release> storage_;
    std::size_t words_ = 0;
    ImageBuffer buffer_{};
};

// Bilinear sample of `image` at Fixed (x, y): pixel centres lie at whole positions, so a
// sample at (x * 65536, y * 65536) is pixel (x, y) exactly; outside the image is transparent.
Pixel8 SampleBilinear8(const ImageBuffer& image, Fixed x, Fixed y);
Pixel16 SampleBilinear16(const ImageBuffer& image, Fixed x, Fixed y);

// The host's sampling operation for a render that samples at each call: SampleBilinear8 (or
// 16) of the record's source into *out, -1 for a missing record, source or target. The
// fastest form the processor has: four channels to a vector where it can.
SamplePixel8Fn PlainSampler8();
SamplePixel16Fn PlainSampler16();

// A sample position the host resolves later, in a batch (see SampleBilinearRow8).
struct SamplePosition {
    Fixed X;
    Fixed Y;
};

// Best uses the processor's vector units where it has them; Scalar never does (tests hold
// both to the same reference).
enum class RowKernel { Best, Scalar };

// Samples `count` positions into out[0..count): for each, exactly what SampleBilinear8 (or
// 16) gives. Many samples at once let the host use the vector units, which a call per
// sample cannot.
void SampleBilinearRow8(const ImageBuffer& image, const SamplePosition* at, std::int32_t count, Pixel8* out,
                        RowKernel kernel = RowKernel::Best);
void SampleBilinearRow16(const ImageBuffer& image, const SamplePosition* at, std::int32_t count, Pixel16* out,
                         RowKernel kernel = RowKernel::Best);

// Copies `src` (its `srcRect`, or all of it) onto `dst` (its `dstRect`, or all of it),
// converting depth and scaling by area averaging. Returns 0, or a non-zero code for a
// rectangle outside its image or a bad buffer; nothing is written then.
std::int32_t CopyScaled(const ImageBuffer& src, ImageBuffer& dst, const Rect* srcRect, const Rect* dstRect);

// The rectangles CopyScaled copies between, into `s` and `d`; non-zero when it would
// refuse the copy.
std::int32_t CheckCopy(const ImageBuffer& src, const ImageBuffer& dst, const Rect* srcRect, const Rect* dstRect,
                       Rect& s, Rect& d);

// 64-bit FNV-1a of the pixels: each row's pixels (row padding excluded), rows top to
// bottom, channels R, G, B, A, 16-bit channels low byte first. The same on every platform,
// so a render can be checked without writing a file.
std::uint64_t PixelChecksum(const HostImage& image);

}  // namespace Quivara::Standin

// A file's samples to and from the host's rows, the same way for every back-end, so that
// which library decoded a file never changes a pixel of its render.
//
// Reading: the host gets straight colour, R, G, B, A, at 8 bits for 8-bit files and 16 for
// every deeper one (PixelLayout::RenderDepth).
//   - Samples that are the host's own integers (8 bits at 8, 16 at 16, straight colour) are
//     taken as they are; grey is spread to R, G and B, a missing alpha made opaque.
//   - Half floats at 16 bits go through a table of all 65536 (straight colour).
//   - Everything else goes through floats: integers scaled as x * (1.0f / max), colour
//     stored premultiplied divided by its alpha (0 where alpha is 0), then each value
//     times the host's maximum plus a half, truncated. Values outside 0..1 (and NaN) are
//     clipped, and the read says so.
// Writing: the file's samples from the host's rows, as PixelLayout says (colours, alpha,
// type, premultiplied or not).
#pragma once

#include "ImageFiles.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Quivara::Cli::Files {

// Which of a file's channels the host gets, as indices into the file's: colour (one, grey,
// or three), then alpha (-1: none).
struct ChannelPick {
    std::vector<int> Colour;
    int Alpha = -1;
    // Said when channels are left out: "5 channels (R, G, B, A, Z); rendering R, G, B, A and
    // leaving out the rest" (the caller names the file).
    std::string Note;
};

// From the file's channel names and the channel it marks as alpha (-1: none marked). An
// unmarked channel named "A" or "Alpha" is alpha; colour is the channels named R, G and B,
// else the first three, else the first; alpha alone is shown as grey.
ChannelPick PickChannels(const std::vector<std::string>& names, int alphaChannel);

// How a decoder stores one sample.
enum class StoredSample : std::uint8_t { UInt8, UInt16, UInt32, Half, Float };
std::size_t SampleBytes(StoredSample s);
// The sample type a layout records for a file stored so (UInt32 is kept as 16 bits).
SampleType LayoutType(StoredSample s);

// Fills a host image from rows of a file's samples: every channel of the file, in its
// order, interleaved, channel c stored as Types[c].
//
//   HostRowFiller fill(image, pick, types, associated, HostRowFiller::Packed);
//   for each row y: decode width * fill.PixelBytes() bytes at fill.Row(y), then fill.Done(y)
//
// Rows may be decoded in any order, and all before any is Done. Strided decoders (those
// that take any distance between pixels) ask for Strided: the file's samples then go
// straight into the host's pixels where they can, at PixelStride() bytes apart.
class HostRowFiller {
public:
    enum Spacing { Packed, Strided };
    HostRowFiller(Standin::HostImage& image, const ChannelPick& pick, std::vector<StoredSample> types, bool associated,
                  Spacing spacing);

    // The bytes of one pixel as the decoder writes it, and the distance between pixels.
    std::size_t PixelBytes() const { return pixelBytes_; }
    std::ptrdiff_t PixelStride() const { return pixelStride_; }
    // Strided only: the first channel the decoder writes, and how many. The rest of the
    // file's channels are not wanted.
    int FirstChannel() const { return first_; }
    int ChannelCount() const { return count_; }

    // Where row y's samples go: the host's row itself, or a scratch row (one per filler,
    // so every row is Done before the next is asked for, unless InPlace()).
    std::uint8_t* Row(std::int32_t y);
    void Done(std::int32_t y);
    // Whether rows are decoded into the host's own rows, so that any number may be
    // decoded before they are Done.
    bool InPlace() const { return inPlace_; }
    bool Clipped() const { return clipped_; }

private:
    Standin::HostImage& image_;
    ChannelPick pick_;
    std::vector<StoredSample> types_;
    std::vector<std::size_t> offsets_;  // of each channel in a packed pixel
    bool associated_;
    bool inPlace_ = false;  // samples decoded into the host's row
    enum class Conversion { Copy, HalfTable, Floats } conversion_ = Conversion::Floats;
    int first_ = 0, count_ = 0;  // channels in the host row, when decoded in place
    std::size_t pixelBytes_ = 0;
    std::ptrdiff_t pixelStride_ = 0;
    std::vector<std::uint8_t> scratch_;
    bool clipped_ = false;
};

// The layout a file of `format` is written with. Floating-point samples where the format
// holds them as its readers expect (OpenEXR, TIFF, or the input's own format); elsewhere
// 16 bits (a format of fewer bits takes those the rest of the way), not its 8-bit
// default. DPX holds grey, RGB or RGBA: grey with alpha goes as RGBA (its writer aborts
// the process on two channels).
PixelLayout LayoutForFormat(const PixelLayout& layout, std::string_view format);
// Whether a file of `format` written from `layout` stores colour premultiplied by alpha:
// OpenEXR by definition, other formats when the input was of the same format and did.
bool WritesAssociated(std::string_view format, const PixelLayout& layout);

// What a file's samples are when written: the colour channels (one or three), alpha, the
// sample type and whether colour is stored premultiplied.
struct WrittenSamples {
    int Colours = 3;
    bool Alpha = false;
    SampleType Type = SampleType::UInt8;
    bool Associated = false;

    int Channels() const { return Colours + (Alpha ? 1 : 0); }
    std::size_t PixelBytes() const;
};

// The file's samples of host row y, packed, into `out` (width * PixelBytes() bytes). 8-bit
// samples come from 8-bit hosts and 16-bit ones from 16-bit hosts, as --depth sets both;
// floats from either.
void FileRow(const Standin::HostImage& image, std::int32_t y, const WrittenSamples& as, void* out);
// The host's row itself when it holds the file's samples as they are (R, G, B, A of the
// host's depth, straight), so a writer can take it with no copy; null otherwise.
const void* HostRowAsFile(const Standin::HostImage& image, std::int32_t y, const WrittenSamples& as);

}  // namespace Quivara::Cli::Files

// The host's faster pixel operations against the ones they replaced, kept here verbatim as
// the reference: the batched bilinear sampling (on edges, under partial alpha, at both
// depths and across them, through the vector form and without it) and the reduction of a
// supersampled strip must give the same bytes.
#include "standin/Image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace Quivara::Standin {
namespace {

// ---- The reference: the scalar sampler as it was, with its depth conversions ----------

template <class Pixel>
using Channel = decltype(Pixel::Red);

// Rounds to nearest with halves going up: 5 / 2 leaves q = 2 and r = 1, and 2 * 1 >= 2 makes it 3.
// The divisor must not be zero, so callers deal with a zero alpha sum first.
constexpr std::uint64_t RefRoundedQuotient(std::uint64_t num, std::uint64_t den) {
    const std::uint64_t q = num / den, r = num % den;
    return q + (2 * r >= den ? 1 : 0);
}

template <class Pixel>
const Pixel* RefPixelRow(const ImageBuffer& image, std::int32_t y) {
    // The stride is applied in bytes, before the cast to the pixel type, because RowBytes need not
    // be a multiple of the pixel size. Widening y first keeps the product out of 32-bit
    // arithmetic.
    return reinterpret_cast<const Pixel*>(static_cast<const std::uint8_t*>(image.PixelData) +
                                          std::ptrdiff_t{y} * image.RowBytes);
}

template <class Pixel>
Pixel RefPixel(const ImageBuffer& image, std::int32_t x, std::int32_t y) {
    // A neighbour outside the image counts as a pixel with zero alpha. Under alpha weighting it
    // therefore lowers the result's alpha near an edge but adds nothing to its colour.
    if (x < 0 || y < 0 || x >= image.Width || y >= image.Height) return Pixel{};
    return RefPixelRow<Pixel>(image, y)[x];
}

// Positions are 16.16 fixed point with pixel centres at whole numbers. The result blends the 2x2
// block whose top-left pixel is (x0, y0), each colour weighted by position and alpha together.
template <class Pixel>
Pixel RefSample(const ImageBuffer& image, Fixed x, Fixed y) {
    using C = Channel<Pixel>;
    constexpr std::uint64_t Max = sizeof(Pixel) == 4 ? 255 : 65535;
    // The shift rounds towards minus infinity, which keeps the fraction below non-negative left of
    // the image too: x = -32768 gives x0 = -1 and fx = 32768, halfway between columns -1 and 0.
    const std::int32_t x0 = x >> 16;
    const std::int32_t y0 = y >> 16;
    const std::uint32_t fx = static_cast<std::uint32_t>(x) & 0xFFFF;
    const std::uint32_t fy = static_cast<std::uint32_t>(y) & 0xFFFF;
    // An exact centre returns the stored pixel untouched, including any colour under zero alpha.
    // Further down, a zero alpha sum would turn that colour into zeros.
    if ((fx | fy) == 0) return RefPixel<Pixel>(image, x0, y0);
    const std::uint64_t wx1 = fx, wx0 = 65536 - fx, wy1 = fy, wy0 = 65536 - fy;
    // The four weights add up to exactly 2^32, since each axis's pair adds up to 65536. Their
    // order must match that of p below: top-left, top-right, bottom-left, bottom-right.
    const std::uint64_t w[4] = {wx0 * wy0, wx1 * wy0, wx0 * wy1, wx1 * wy1};
    const Pixel p[4] = {RefPixel<Pixel>(image, x0, y0), RefPixel<Pixel>(image, x0 + 1, y0),
                        RefPixel<Pixel>(image, x0, y0 + 1), RefPixel<Pixel>(image, x0 + 1, y0 + 1)};
    // Half of the weights' total; adding it before the shift by 32 rounds to nearest, halves up.
    constexpr std::uint64_t Half = std::uint64_t{1} << 31;
    // With four opaque pixels the alpha cancels out, so the shift gives the same value as the
    // division below. Halfway between 0 and 255 the sum is 127.5 * 2^32, and adding Half makes it
    // 128. A neighbour of zero weight still has to be opaque to come here, so a sample on the last
    // row of an opaque image takes the general path.
    if (p[0].Alpha == Max && p[1].Alpha == Max && p[2].Alpha == Max && p[3].Alpha == Max) {
        const auto mix = [&](auto channel) {
            std::uint64_t sum = 0;
            for (int i = 0; i < 4; ++i) sum += w[i] * (p[i].*channel);
            return static_cast<C>((sum + Half) >> 32);
        };
        return Pixel{mix(&Pixel::Red), mix(&Pixel::Green), mix(&Pixel::Blue), static_cast<C>(Max)};
    }
    // The products fit in 64 bits: the alpha sum is at most 2^32 * 65535, and multiplied by a
    // channel of 65535 it is still below 2^64.
    std::uint64_t aw[4], alpha = 0;
    for (int i = 0; i < 4; ++i) alpha += aw[i] = w[i] * p[i].Alpha;
    // No visible neighbour carries any weight: the result is all zeros, and the divisions below
    // never see a zero divisor.
    if (alpha == 0) return Pixel{};
    const auto mix = [&](auto channel) {
        std::uint64_t sum = 0;
        for (int i = 0; i < 4; ++i) sum += aw[i] * (p[i].*channel);
        return static_cast<C>(RefRoundedQuotient(sum, alpha));
    };
    // Colours are divided by the alpha sum, while alpha itself is divided by the full weight of
    // 2^32. Halfway between an opaque and a transparent 8-bit pixel the colour stays the opaque
    // one's and alpha is 127.5, rounded to 128.
    return Pixel{mix(&Pixel::Red), mix(&Pixel::Green), mix(&Pixel::Blue), static_cast<C>((alpha + Half) >> 32)};
}

// The image's flag, not the output type, decides the depth at which sampling happens. A 16-bit
// image is blended at full precision and only the finished pixel is narrowed.
Pixel8 RefSample8(const ImageBuffer& image, Fixed x, Fixed y) {
    if ((image.Flags & ImageFlag16Bit) == 0) return RefSample<Pixel8>(image, x, y);
    const Pixel16 p = RefSample<Pixel16>(image, x, y);
    // Narrows to the nearest 8-bit value: 128 gives 65407 / 65535 = 0, while 129 gives 65662 /
    // 65535 = 1. The largest product, 65535 * 255, fits in 32 bits.
    const auto c = [](std::uint16_t v) { return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u); };
    return Pixel8{c(p.Red), c(p.Green), c(p.Blue), c(p.Alpha)};
}

// An 8-bit image is blended and rounded in 8 bits first and widened afterwards, so each channel
// comes out as a multiple of 257. Halfway between 0 and 255 gives 128 * 257 = 32896; widening
// before the blend would give another value.
Pixel16 RefSample16(const ImageBuffer& image, Fixed x, Fixed y) {
    if ((image.Flags & ImageFlag16Bit) != 0) return RefSample<Pixel16>(image, x, y);
    const Pixel8 p = RefSample<Pixel8>(image, x, y);
    // 257 maps the full range exactly: 255 * 257 = 65535.
    const auto c = [](std::uint8_t v) { return static_cast<std::uint16_t>(v * 257u); };
    return Pixel16{c(p.Red), c(p.Green), c(p.Blue), c(p.Alpha)};
}

// ---- Fixtures ---------------------------------------------------------------------------

enum class Alphas { Opaque, MostlyOpaque, Any, Transparent };

const char* Name(Alphas a) {
    switch (a) {
        case Alphas::Opaque: return "opaque";
        case Alphas::MostlyOpaque: return "mostly-opaque";
        case Alphas::Any: return "any-alpha";
        case Alphas::Transparent: return "transparent";
    }
    return "";
}

// Channels drawn from the extremes as often as from the middle: the bounds of the
// arithmetic are where a shortcut breaks.
HostImage RandomImage(std::int32_t width, std::int32_t height, Depth depth, Alphas alphas, std::mt19937& rng) {
    HostImage image(width, height, depth);
    const std::uint32_t max = depth == Depth::Bits8 ? 255 : 65535;
    // Three draws in four land on zero, on the maximum or within two of it; the fourth is uniform
    // over the whole range.
    const auto channel = [&]() -> std::uint32_t {
        switch (rng() % 4) {
            case 0: return 0u;
            case 1: return max;
            case 2: return max - rng() % 3;
            default: return static_cast<std::uint32_t>(rng() % (max + 1));
        }
    };
    const auto alpha = [&]() -> std::uint32_t {
        switch (alphas) {
            case Alphas::Opaque: return max;
            // One pixel in eight draws its alpha from channel(), so opaque 2x2 blocks sit next to
            // mixed ones and a row has to switch between the two cases.
            case Alphas::MostlyOpaque: return rng() % 8 == 0 ? channel() : max;
            case Alphas::Any: return channel();
            // The colours are still random here: a sample at a centre must return them, while one
            // between centres must return zeros.
            case Alphas::Transparent: return 0u;
        }
        return max;
    };
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            // The four draws are separate initialisers, evaluated in this order, so a seed gives
            // the same image each time. Drawing them as arguments of a function call would leave
            // the order open.
            const std::uint32_t r = channel(), g = channel(), b = channel(), a = alpha();
            if (depth == Depth::Bits8) {
                image.Row<Pixel8>(y)[x] = Pixel8{std::uint8_t(r), std::uint8_t(g), std::uint8_t(b), std::uint8_t(a)};
            } else {
                image.Row<Pixel16>(y)[x] = Pixel16{std::uint16_t(r), std::uint16_t(g), std::uint16_t(b), std::uint16_t(a)};
            }
        }
    }
    return image;
}

// Positions over the image and a margin of three pixels around it, with fractions that are
// often 0, 1/65536, 1/2 or 65535/65536 (pixel centres and the weights' extremes), and now
// and then a position far outside or at the ends of the 32-bit range.
std::vector<SamplePosition> RandomPositions(const HostImage& image, std::size_t count, std::mt19937& rng) {
    const auto fraction = [&]() -> std::int32_t {
        switch (rng() % 6) {
            case 0: return 0;
            case 1: return 1;
            case 2: return 0x8000;
            case 3: return 0xFFFF;
            default: return static_cast<std::int32_t>(rng() & 0xFFFF);
        }
    };
    const auto axis = [&](std::int32_t size) -> Fixed {
        if (rng() % 64 == 0) {
            // Whole positions and fractions meet at their limits here: INT32_MAX is column 32767
            // with fraction 65535, so its right neighbour is column 32768, and -1 is column -1
            // with fraction 65535, a hair before the first centre.
            const Fixed far[] = {INT32_MIN, INT32_MAX, -0x10000, 0x7FFF0000, -1};
            return far[rng() % 5];
        }
        // The whole part runs from -3 to size + 2: for a size of 2, rng() % 8 gives 0 to 7 and so
        // -3 to 4.
        const std::int32_t whole = static_cast<std::int32_t>(rng() % std::uint32_t(size + 6)) - 3;
        return whole * 65536 + fraction();
    };
    std::vector<SamplePosition> at(count);
    // Braced initialisers are evaluated left to right, so x is drawn before y and the sequence is
    // repeatable.
    for (auto& p : at) p = SamplePosition{axis(image.Width()), axis(image.Height())};
    return at;
}

// Compares the raw bytes of all four channels, colour under zero alpha included; a pixel has no
// padding that could differ.
bool Same(const Pixel8& a, const Pixel8& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool Same(const Pixel16& a, const Pixel16& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Prints the raw fixed-point numbers, so a failing position can be pasted back into a test without
// loss. The longest text, with two values of eleven characters, is 26 characters and fits the
// buffer.
std::string Show(const SamplePosition& p) {
    char text[48];
    std::snprintf(text, sizeof text, "(%d, %d)", p.X, p.Y);
    return text;
}

// Samples `at` into rows of every length from 1 to 19 and a long one, so that vectors, their
// leftover tails and the lanes redone one by one all come up; returns the first mismatch.
template <class Pixel, class Row, class Ref>
std::string FirstMismatch(const HostImage& image, const std::vector<SamplePosition>& at, RowKernel kernel, Row row,
                          Ref ref) {
    // Both `row` and `ref` are passed in, so one loop checks either depth, either kernel and the
    // call-by-call path. Each row writes at the same offset it reads from, so out[i] belongs to
    // at[i].
    std::vector<Pixel> out(at.size());
    std::size_t start = 0;
    std::int32_t length = 1;
    while (start < at.size()) {
        // The last row is cut to the positions left over, so nothing past the end is read or
        // written.
        const auto n = static_cast<std::int32_t>(std::min<std::size_t>(length, at.size() - start));
        row(image.Buffer(), at.data() + start, n, out.data() + start, kernel);
        start += std::size_t(n);
        // Rows of 1 to 19 use up 190 positions; after that the length goes on from 1000, growing
        // by one. With 6000 positions the rows of 1000 to 1004 reach 5200 and the last one is cut
        // to 800.
        length = length == 19 ? 1000 : length + 1;
    }
    for (std::size_t i = 0; i < at.size(); ++i) {
        if (!Same(out[i], ref(image.Buffer(), at[i].X, at[i].Y))) return "sample " + std::to_string(i) + " at " + Show(at[i]);
    }
    // An empty string means that every sample matched, which is why callers compare the result
    // with "".
    return "";
}

// The host's sampling operation for renders that sample at each call, as a row: one call
// per position, through the pointer the host hands the effect.
template <class Pixel>
void CallByCall(const ImageBuffer& image, const SamplePosition* at, std::int32_t count, Pixel* out, RowKernel) {
    // The rest of the record stays zero; only the source image is set, and the same record serves
    // all the calls in the row.
    SampleRecord rec{};
    rec.Source = &image;
    for (std::int32_t i = 0; i < count; ++i) {
        std::int32_t rc;
        // The test is made at compile time and the other branch is dropped, so each sampler is
        // instantiated only with an `out` of its own pixel type.
        if constexpr (sizeof(Pixel) == 8) {
            rc = PlainSampler16()(nullptr, at[i].X, at[i].Y, &rec, out + i);
        } else {
            rc = PlainSampler8()(nullptr, at[i].X, at[i].Y, &rec, out + i);
        }
        if (rc != 0) out[i] = Pixel{1, 2, 3, 4};  // shows as a mismatch
    }
}

// Holds an image's size in the sampling tests and a block's size, in samples per output pixel, in
// the copy tests.
struct Shape {
    std::int32_t Width, Height;
};

TEST(HostSamplingRows, MatchTheScalarSamplerOnEveryImageAndPosition) {
    std::mt19937 rng(20240611);
    // In the smallest images nearly every sample has a neighbour outside; 64x33 has enough
    // interior for long runs of ordinary blocks.
    const Shape shapes[] = {{1, 1}, {2, 1}, {1, 3}, {2, 2}, {5, 3}, {17, 9}, {64, 33}};
    for (const Depth depth : {Depth::Bits8, Depth::Bits16}) {
        for (const Alphas alphas : {Alphas::Opaque, Alphas::MostlyOpaque, Alphas::Any, Alphas::Transparent}) {
            for (const Shape s : shapes) {
                const HostImage image = RandomImage(s.Width, s.Height, depth, alphas, rng);
                // The positions are drawn once per image and shared by both kernels and the single
                // calls, so a mismatch in just one of them points to that path and not to its
                // input.
                const std::vector<SamplePosition> at = RandomPositions(image, 6000, rng);
                for (const RowKernel kernel : {RowKernel::Best, RowKernel::Scalar}) {
                    SCOPED_TRACE(std::string(depth == Depth::Bits8 ? "8-bit " : "16-bit ") + Name(alphas) + " " +
                                 std::to_string(s.Width) + "x" + std::to_string(s.Height) +
                                 (kernel == RowKernel::Best ? " best" : " scalar"));
                    // Each image is read into both output depths, so half of these comparisons go
                    // through a depth conversion.
                    EXPECT_EQ((FirstMismatch<Pixel8>(image, at, kernel, SampleBilinearRow8, RefSample8)), "");
                    EXPECT_EQ((FirstMismatch<Pixel16>(image, at, kernel, SampleBilinearRow16, RefSample16)), "");
                }
                SCOPED_TRACE(std::string(depth == Depth::Bits8 ? "8-bit " : "16-bit ") + Name(alphas) + " " +
                             std::to_string(s.Width) + "x" + std::to_string(s.Height) + " call by call");
                // This stands outside the kernel loop because CallByCall ignores its kernel
                // argument.
                EXPECT_EQ((FirstMismatch<Pixel8>(image, at, RowKernel::Best, CallByCall<Pixel8>, RefSample8)), "");
                EXPECT_EQ((FirstMismatch<Pixel16>(image, at, RowKernel::Best, CallByCall<Pixel16>, RefSample16)), "");
            }
        }
    }
}

// Every fraction on one axis against a spread of the other, on a block whose corners are
// the channel extremes and their neighbours: where the vector form's 32-bit steps are
// tightest.
TEST(HostSamplingRows, MatchTheScalarSamplerForEveryFractionOnExtremeCorners) {
    for (const Depth depth : {Depth::Bits8, Depth::Bits16}) {
        const std::uint16_t max = depth == Depth::Bits8 ? 255 : 65535;
        HostImage image(3, 3, depth);
        const std::uint16_t values[3][3] = {{max, 0, max}, {0, max, 1}, {std::uint16_t(max - 1), 0, max}};
        for (std::int32_t y = 0; y < 3; ++y) {
            for (std::int32_t x = 0; x < 3; ++x) {
                // Green takes the transposed table and blue the complement of red, so the channels
                // of one block move in different directions: where red goes from max to 0, blue
                // goes from 0 to max.
                const std::uint16_t v = values[y][x], w = values[x][y];
                if (depth == Depth::Bits8) {
                    image.Row<Pixel8>(y)[x] = Pixel8{std::uint8_t(v), std::uint8_t(w), std::uint8_t(max - v), 255};
                } else {
                    image.Row<Pixel16>(y)[x] = Pixel16{v, w, std::uint16_t(max - v), 65535};
                }
            }
        }
        std::vector<SamplePosition> at;
        // Fractions at zero, around one half and just below one, each with its neighbour.
        for (const std::int32_t other : {0, 1, 0x7FFF, 0x8000, 0xFFFE, 0xFFFF}) {
            for (std::int32_t f = 0; f < 65536; ++f) {
                // These three lie in different 2x2 blocks, with top-left pixels (0,0), (1,0) and
                // (1,1), so adjacent samples of a row read different corners. The blocks stay
                // inside the 3x3 image, so all four corners are opaque.
                at.push_back(SamplePosition{f, other});
                at.push_back(SamplePosition{other + 65536, f});
                at.push_back(SamplePosition{f + 65536, other + 65536});
            }
            // Runs along one axis, so that whole vectors share the other axis's fraction
            // (none at all, for `other` 0).
            for (std::int32_t f = 0; f < 65536; ++f) at.push_back(SamplePosition{f, other});
            // Here x stands still and y runs, the reverse of the loop above, within the block at
            // (1,1).
            for (std::int32_t f = 0; f < 65536; ++f) at.push_back(SamplePosition{other + 65536, f + 65536});
        }
        SCOPED_TRACE(depth == Depth::Bits8 ? "8-bit" : "16-bit");
        if (depth == Depth::Bits8) {
            EXPECT_EQ((FirstMismatch<Pixel8>(image, at, RowKernel::Best, SampleBilinearRow8, RefSample8)), "");
            EXPECT_EQ((FirstMismatch<Pixel8>(image, at, RowKernel::Best, CallByCall<Pixel8>, RefSample8)), "");
        } else {
            EXPECT_EQ((FirstMismatch<Pixel16>(image, at, RowKernel::Best, SampleBilinearRow16, RefSample16)), "");
            EXPECT_EQ((FirstMismatch<Pixel16>(image, at, RowKernel::Best, CallByCall<Pixel16>, RefSample16)), "");
        }
    }
}

// Hosts pad rows, and not always by whole pixels; a strip the effect made has its own
// stride. Such an image is sampled exactly too (by whichever form fits it).
TEST(HostSamplingRows, FollowTheRowStrideOfBuffersTheHostDidNotMake) {
    std::mt19937 rng(7);
    // For 4-byte pixels, 6 is not a whole number of pixels; for 8-byte pixels, 4, 6 and 12 are
    // not. All are even, so 16-bit channels stay aligned on every row.
    for (const std::int32_t padBytes : {0, 4, 6, 8, 12}) {
        for (const Depth depth : {Depth::Bits8, Depth::Bits16}) {
            const HostImage source = RandomImage(9, 5, depth, Alphas::MostlyOpaque, rng);
            const std::int32_t pixel = PixelSize(depth);
            const std::int32_t rowBytes = 9 * pixel + padBytes;
            // 64-bit words give the first row the alignment wide pixels need. The size is rounded
            // up, with one word to spare: five rows of 42 bytes are 210 bytes, which take 27 words
            // plus one.
            std::vector<std::uint64_t> storage((std::size_t(rowBytes) * 5 + 7) / 8 + 1);
            auto* bytes = reinterpret_cast<std::uint8_t*>(storage.data());
            for (std::int32_t y = 0; y < 5; ++y) {
                std::memcpy(bytes + std::ptrdiff_t{y} * rowBytes, source.Row<std::uint8_t>(y), std::size_t(9 * pixel));
            }
            // The size and the depth flag are kept from the source; only the pixel pointer and
            // stride change. The buffer does not own `storage`, which has to outlive the sampling
            // below.
            ImageBuffer buffer = source.Buffer();
            buffer.PixelData = bytes;
            buffer.RowBytes = rowBytes;
            HostImage wrapped = source.Clone();  // for the positions' range only
            const std::vector<SamplePosition> at = RandomPositions(wrapped, 3000, rng);
            std::vector<Pixel8> out8(at.size());
            std::vector<Pixel16> out16(at.size());
            std::vector<Pixel8> call8(at.size());
            std::vector<Pixel16> call16(at.size());
            SampleBilinearRow8(buffer, at.data(), std::int32_t(at.size()), out8.data());
            SampleBilinearRow16(buffer, at.data(), std::int32_t(at.size()), out16.data());
            CallByCall(buffer, at.data(), std::int32_t(at.size()), call8.data(), RowKernel::Best);
            CallByCall(buffer, at.data(), std::int32_t(at.size()), call16.data(), RowKernel::Best);
            for (std::size_t i = 0; i < at.size(); ++i) {
                SCOPED_TRACE("pad " + std::to_string(padBytes) + " sample " + Show(at[i]));
                // The reference reads the same padded buffer, so its own stride arithmetic takes
                // part. ASSERT ends the test at the first mismatch instead of reporting thousands.
                ASSERT_TRUE(Same(out8[i], RefSample8(buffer, at[i].X, at[i].Y)));
                ASSERT_TRUE(Same(out16[i], RefSample16(buffer, at[i].X, at[i].Y)));
                ASSERT_TRUE(Same(call8[i], RefSample8(buffer, at[i].X, at[i].Y)));
                ASSERT_TRUE(Same(call16[i], RefSample16(buffer, at[i].X, at[i].Y)));
            }
        }
    }
}

// ---- The strip reduction ---------------------------------------------------------------

// The block average as it was: alpha-weighted sums in 64 bits, one division per channel.
template <class Pixel>
Pixel RefBlock(const ImageBuffer& src, std::int32_t left, std::int32_t top, std::int32_t bx, std::int32_t by) {
    using C = Channel<Pixel>;
    // Even a 16x16 block of full 16-bit samples sums to less than 2^40 per colour, far from
    // overflowing.
    std::uint64_t alpha = 0, red = 0, green = 0, blue = 0;
    for (std::int32_t j = 0; j < by; ++j) {
        const Pixel* in = &RefPixelRow<Pixel>(src, top + j)[left];
        for (std::int32_t i = 0; i < bx; ++i) {
            const std::uint64_t a = in[i].Alpha;
            alpha += a;
            red += a * in[i].Red;
            green += a * in[i].Green;
            blue += a * in[i].Blue;
        }
    }
    const std::uint64_t count = std::uint64_t(bx) * std::uint64_t(by);
    // Colours divide by the alpha sum and alpha by the sample count. One opaque sample of red 100
    // among three clear ones gives red 25500 / 255 = 100 and alpha 255 / 4 = 63.75, rounded to 64.
    // A block without alpha becomes zeros and skips the division.
    return alpha == 0 ? Pixel{}
                      : Pixel{C(RefRoundedQuotient(red, alpha)), C(RefRoundedQuotient(green, alpha)),
                              C(RefRoundedQuotient(blue, alpha)), C(RefRoundedQuotient(alpha, count))};
}

// The strip's size must be a whole multiple of the block's. The copy is not told the block size:
// with null rectangles it covers both images whole, and the ratio of their sizes implies it.
template <class Pixel>
std::string FirstBlockMismatch(const HostImage& strip, std::int32_t bx, std::int32_t by) {
    const std::int32_t dw = strip.Width() / bx, dh = strip.Height() / by;
    HostImage row(dw, dh, strip.GetDepth());
    // A refused copy gets its own text, so it is not mistaken for a wrong pixel.
    if (CopyScaled(strip.Buffer(), row.Buffer(), nullptr, nullptr) != 0) return "refused";
    for (std::int32_t y = 0; y < dh; ++y) {
        for (std::int32_t x = 0; x < dw; ++x) {
            if (!Same(row.Row<Pixel>(y)[x], RefBlock<Pixel>(strip.Buffer(), x * bx, y * by, bx, by))) {
                return "block " + std::to_string(x) + "," + std::to_string(y);
            }
        }
    }
    return "";
}

TEST(HostCopyBlocks, MatchTheAlphaWeightedDivisionsTheyReplaced) {
    std::mt19937 rng(99);
    const Shape blocks[] = {{2, 2}, {3, 3}, {4, 4}, {1, 2}, {5, 1}, {16, 16}, {7, 3}};
    for (const Depth depth : {Depth::Bits8, Depth::Bits16}) {
        for (const Alphas alphas : {Alphas::Opaque, Alphas::MostlyOpaque, Alphas::Any, Alphas::Transparent}) {
            for (const Shape b : blocks) {
                SCOPED_TRACE(std::string(depth == Depth::Bits8 ? "8-bit " : "16-bit ") + Name(alphas) + " blocks " +
                             std::to_string(b.Width) + "x" + std::to_string(b.Height));
                // 23 blocks across is an odd number, so work done in groups of two, four or eight
                // blocks leaves a remainder; two block rows check that the second starts at the
                // right source row.
                const HostImage strip = RandomImage(b.Width * 23, b.Height * 2, depth, alphas, rng);
                if (depth == Depth::Bits8) {
                    EXPECT_EQ(FirstBlockMismatch<Pixel8>(strip, b.Width, b.Height), "");
                } else {
                    EXPECT_EQ(FirstBlockMismatch<Pixel16>(strip, b.Width, b.Height), "");
                }
            }
        }
    }
}

// An opaque block's mean is rounded by a multiplication, not a division: every sum that
// falls on or beside a half, for every block size the effect uses and the largest the
// copy takes, up to the largest sum 16-bit channels can make.
TEST(HostCopyBlocks, OpaqueMeansRoundLikeTheDivisionAtEveryHalf) {
    for (const Depth depth : {Depth::Bits8, Depth::Bits16}) {
        const std::uint32_t max = depth == Depth::Bits8 ? 255 : 65535;
        // With every alpha at the maximum, the reference's weighted quotient reduces to sum /
        // count, the value under test here.
        for (const Shape b : {Shape{2, 2}, Shape{3, 3}, Shape{4, 4}, Shape{5, 5}, Shape{16, 8}, Shape{16, 16}}) {
            const std::int32_t count = b.Width * b.Height;
            std::vector<std::uint32_t> sums;
            // 8-bit channels take every whole mean; 16-bit ones take each mean near both ends of
            // the range and every 97th in between, which keeps the strip's width manageable.
            for (std::uint32_t k = 0; k < max; k += (depth == Depth::Bits8 || k < 300 || k > 65200) ? 1 : 97) {
                // Offsets from an exact mean: for nine samples 0, 3, 4, 5 and 8, where 4 rounds
                // down and 5 up; for four samples 0, 1, 2, 2 and 3, where 2 is exactly half and
                // rounds up.
                for (const std::int32_t off : {0, count / 2 - 1, count / 2, (count + 1) / 2, count - 1}) {
                    const std::uint32_t sum = k * std::uint32_t(count) + std::uint32_t(std::max(off, 0));
                    if (sum <= max * std::uint32_t(count)) sums.push_back(sum);
                }
            }
            // Each block spreads its sum over its samples: as even as it goes, the rest on the first.
            HostImage strip(b.Width * std::int32_t(sums.size()), b.Height, depth);
            for (std::size_t n = 0; n < sums.size(); ++n) {
                const std::uint32_t each = sums[n] / std::uint32_t(count), rest = sums[n] % std::uint32_t(count);
                for (std::int32_t j = 0; j < b.Height; ++j) {
                    for (std::int32_t i = 0; i < b.Width; ++i) {
                        const bool first = i == 0 && j == 0;
                        // For a sum of 3 over four samples, each is 0 and the rest is 3, so the
                        // first sample holds 3 and the others 0. The limit keeps the value within
                        // the channel, so the casts below cannot wrap.
                        const std::uint32_t v = std::min<std::uint32_t>(max, each + (first ? rest : 0));
                        // Block n starts at column n * b.Width, so a block number in a failure
                        // message is also the index into `sums`.
                        const std::int32_t x = std::int32_t(n) * b.Width + i;
                        if (depth == Depth::Bits8) {
                            strip.Row<Pixel8>(j)[x] = Pixel8{std::uint8_t(v), std::uint8_t(v), std::uint8_t(v), 255};
                        } else {
                            strip.Row<Pixel16>(j)[x] = Pixel16{std::uint16_t(v), std::uint16_t(v), std::uint16_t(v), 65535};
                        }
                    }
                }
            }
            SCOPED_TRACE(std::string(depth == Depth::Bits8 ? "8-bit " : "16-bit ") + std::to_string(b.Width) + "x" +
                         std::to_string(b.Height));
            if (depth == Depth::Bits8) {
                EXPECT_EQ(FirstBlockMismatch<Pixel8>(strip, b.Width, b.Height), "");
            } else {
                EXPECT_EQ(FirstBlockMismatch<Pixel16>(strip, b.Width, b.Height), "");
            }
        }
    }
}

}  // namespace
}  // namespace Quivara::Standin

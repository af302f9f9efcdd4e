#include "Image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace Quivara::Standin {
namespace {

template <class Pixel>
constexpr double ChannelMax = sizeof(Pixel) == 4 ? 255.0 : 65535.0;

template <class Pixel>
using Channel = decltype(Pixel::Red);

template <class Pixel>
const Pixel* PixelAt(const ImageBuffer& image, std::int32_t x, std::int32_t y) {
    const auto* row = static_cast<const std::uint8_t*>(image.PixelData) + std::ptrdiff_t{y} * image.RowBytes;
    return reinterpret_cast<const Pixel*>(row) + x;
}

template <class Pixel>
Pixel* PixelAt(ImageBuffer& image, std::int32_t x, std::int32_t y) {
    auto* row = static_cast<std::uint8_t*>(image.PixelData) + std::ptrdiff_t{y} * image.RowBytes;
    return reinterpret_cast<Pixel*>(row) + x;
}

bool Inside(const ImageBuffer& image, std::int32_t x, std::int32_t y) {
    return x >= 0 && y >= 0 && x < image.Width && y < image.Height;
}

template <class Pixel>
Channel<Pixel> ToChannel(double v) {
    constexpr double max = ChannelMax<Pixel>;
    v = std::clamp(v, 0.0, max);
    return static_cast<Channel<Pixel>>(v + 0.5);
}

// Straight colour as premultiplied sums: colour weighted by alpha, then alpha.
struct Accumulator {
    double Red = 0, Green = 0, Blue = 0, Alpha = 0;

    template <class Pixel>
    void Add(const Pixel& p, double weight) {
        const double a = p.Alpha * weight;
        Red += p.Red * a;
        Green += p.Green * a;
        Blue += p.Blue * a;
        Alpha += a;
    }

    // The weighted average, `scale` converting source channel units to the target's.
    template <class Pixel>
    Pixel Result(double totalWeight, double scale) const {
        Pixel out{};
        if (Alpha <= 0) return out;  // transparent: no colour to keep
        out.Red = ToChannel<Pixel>(Red / Alpha * scale);
        out.Green = ToChannel<Pixel>(Green / Alpha * scale);
        out.Blue = ToChannel<Pixel>(Blue / Alpha * scale);
        out.Alpha = ToChannel<Pixel>(Alpha / totalWeight * scale);
        return out;
    }
};

// Depth conversions: 8 to 16 bits is exact (v * 257), 16 to 8 rounds to the nearest.
Pixel8 To8(const Pixel16& p) {
    const auto c = [](std::uint16_t v) { return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u); };
    return Pixel8{c(p.Red), c(p.Green), c(p.Blue), c(p.Alpha)};
}

Pixel16 To16(const Pixel8& p) {
    const auto c = [](std::uint8_t v) { return static_cast<std::uint16_t>(v * 257u); };
    return Pixel16{c(p.Red), c(p.Green), c(p.Blue), c(p.Alpha)};
}

// Rounds num / den to the nearest, halves up (den > 0): what adding 0.5 and truncating
// does to the exact quotient.
constexpr std::uint64_t RoundedQuotient(std::uint64_t num, std::uint64_t den) {
    const std::uint64_t q = num / den, r = num % den;
    return q + (2 * r >= den ? 1 : 0);
}

// Runs once per sample the effect takes, so it allocates nothing and keeps to integers:
// the four corner weights are products of 16-bit fractions, in units of 2^-32, and sum to
// exactly 2^32, so every sum below is exact (colour x alpha x weight < 2^64 even at 16
// bits) and the result is the correctly rounded premultiplied average.
template <class Pixel>
Pixel SampleBilinear(const ImageBuffer& image, Fixed x, Fixed y) {
    using C = Channel<Pixel>;
    constexpr std::uint64_t Max = sizeof(Pixel) == 4 ? 255 : 65535;
    const std::int32_t x0 = x >> 16;  // floor: positions may be negative
    const std::int32_t y0 = y >> 16;
    const std::uint32_t fx = static_cast<std::uint32_t>(x) & 0xFFFF;
    const std::uint32_t fy = static_cast<std::uint32_t>(y) & 0xFFFF;
    if ((fx | fy) == 0) {
        // A pixel centre: the pixel itself, unchanged (even its colour under zero alpha).
        return Inside(image, x0, y0) ? *PixelAt<Pixel>(image, x0, y0) : Pixel{};
    }
    const std::uint64_t wx1 = fx, wx0 = 65536 - fx, wy1 = fy, wy0 = 65536 - fy;
    const std::uint64_t w[4] = {wx0 * wy0, wx1 * wy0, wx0 * wy1, wx1 * wy1};
    Pixel p[4];
    if (x0 >= 0 && y0 >= 0 && x0 < image.Width - 1 && y0 < image.Height - 1) {
        const Pixel* top = PixelAt<Pixel>(image, x0, y0);
        const Pixel* bottom = reinterpret_cast<const Pixel*>(reinterpret_cast<const std::uint8_t*>(top) + image.RowBytes);
        p[0] = top[0], p[1] = top[1], p[2] = bottom[0], p[3] = bottom[1];
    } else {
        // Outside the layer is transparent; x0 + 1 cannot overflow (x0 is at most 32767).
        const auto at = [&](std::int32_t px, std::int32_t py) {
            return Inside(image, px, py) ? *PixelAt<Pixel>(image, px, py) : Pixel{};
        };
        p[0] = at(x0, y0), p[1] = at(x0 + 1, y0), p[2] = at(x0, y0 + 1), p[3] = at(x0 + 1, y0 + 1);
    }
    constexpr std::uint64_t Half = std::uint64_t{1} << 31;
    if (p[0].Alpha == Max && p[1].Alpha == Max && p[2].Alpha == Max && p[3].Alpha == Max) {
        // Opaque: weighting by alpha changes nothing, and the divisions become shifts.
        const auto mix = [&](auto channel) {
            std::uint64_t sum = 0;
            for (int i = 0; i < 4; ++i) sum += w[i] * (p[i].*channel);
            return static_cast<C>((sum + Half) >> 32);
        };
        return Pixel{mix(&Pixel::Red), mix(&Pixel::Green), mix(&Pixel::Blue), static_cast<C>(Max)};
    }
    std::uint64_t aw[4], alpha = 0;
    for (int i = 0; i < 4; ++i) alpha += aw[i] = w[i] * p[i].Alpha;
    if (alpha == 0) return Pixel{};  // transparent: no colour to keep
    const auto mix = [&](auto channel) {
        std::uint64_t sum = 0;
        for (int i = 0; i < 4; ++i) sum += aw[i] * (p[i].*channel);
        return static_cast<C>(RoundedQuotient(sum, alpha));
    };
    return Pixel{mix(&Pixel::Red), mix(&Pixel::Green), mix(&Pixel::Blue), static_cast<C>((alpha + Half) >> 32)};
}

bool ValidBuffer(const ImageBuffer& b) {
    const std::int64_t pixel = (b.Flags & ImageFlag16Bit) ? 8 : 4;
    return b.Width >= 0 && b.Height >= 0 && (b.Width == 0 || b.Height == 0 || b.PixelData != nullptr) &&
           std::int64_t{b.RowBytes} >= std::int64_t{b.Width} * pixel;
}

bool ValidRect(const Rect& r, const ImageBuffer& b) {
    return r.Left >= 0 && r.Top >= 0 && r.Left <= r.Right && r.Top <= r.Bottom && r.Right <= b.Width &&
           r.Bottom <= b.Height;
}

// Source pixels covering [begin, end) of one axis, with their coverage.
struct Span {
    std::int32_t First = 0;
    std::vector<double> Weights;
};

std::vector<Span> AxisSpans(std::int32_t srcBegin, std::int32_t srcLength, std::int32_t dstLength) {
    std::vector<Span> spans(static_cast<std::size_t>(dstLength));
    const double scale = double(srcLength) / dstLength;
    for (std::int32_t i = 0; i < dstLength; ++i) {
        const double lo = i * scale, hi = (i + 1) * scale;
        Span& s = spans[static_cast<std::size_t>(i)];
        s.First = static_cast<std::int32_t>(std::floor(lo));
        const auto last = std::min(srcLength, static_cast<std::int32_t>(std::ceil(hi)));
        for (std::int32_t k = s.First; k < last; ++k) {
            const double w = std::min(hi, k + 1.0) - std::max(lo, double(k));
            s.Weights.push_back(w > 0 ? w : 0);
        }
        s.First += srcBegin;
    }
    return spans;
}

template <class Src, class Dst>
void CopyRect(const ImageBuffer& src, ImageBuffer& dst, const Rect& s, const Rect& d) {
    const std::int32_t sw = s.Right - s.Left, sh = s.Bottom - s.Top;
    const std::int32_t dw = d.Right - d.Left, dh = d.Bottom - d.Top;
    if (dw == 0 || dh == 0) return;
    if (sw == 0 || sh == 0) {
        for (std::int32_t y = 0; y < dh; ++y) std::fill_n(PixelAt<Dst>(dst, d.Left, d.Top + y), dw, Dst{});
        return;
    }
    const double scale = ChannelMax<Dst> / ChannelMax<Src>;
    if (sw == dw && sh == dh) {
        for (std::int32_t y = 0; y < dh; ++y) {
            const Src* in = PixelAt<Src>(src, s.Left, s.Top + y);
            Dst* out = PixelAt<Dst>(dst, d.Left, d.Top + y);
            if constexpr (std::is_same_v<Src, Dst>) {
                std::memcpy(out, in, sizeof(Dst) * std::size_t(dw));  // exact
            } else {
                for (std::int32_t x = 0; x < dw; ++x) {
                    out[x] = Dst{ToChannel<Dst>(in[x].Red * scale), ToChannel<Dst>(in[x].Green * scale),
                                 ToChannel<Dst>(in[x].Blue * scale), ToChannel<Dst>(in[x].Alpha * scale)};
                }
            }
        }
        return;
    }
    if constexpr (std::is_same_v<Src, Dst>) {
        if (sw % dw == 0 && sh % dh == 0 && std::int64_t{sw / dw} * (sh / dh) <= 256) {
            // A supersampled strip onto its output row, once per output pixel: whole
            // blocks averaged in integers (exact sums; the same rounding as below).
            const std::int32_t bx = sw / dw, by = sh / dh;
            const std::uint64_t count = std::uint64_t(bx) * std::uint64_t(by);
            for (std::int32_t y = 0; y < dh; ++y) {
                Dst* out = PixelAt<Dst>(dst, d.Left, d.Top + y);
                for (std::int32_t x = 0; x < dw; ++x) {
                    std::uint64_t alpha = 0, red = 0, green = 0, blue = 0;
                    for (std::int32_t j = 0; j < by; ++j) {
                        const Src* in = PixelAt<Src>(src, s.Left + x * bx, s.Top + y * by + j);
                        for (std::int32_t i = 0; i < bx; ++i) {
                            const std::uint64_t a = in[i].Alpha;
                            alpha += a;
                            red += a * in[i].Red;
                            green += a * in[i].Green;
                            blue += a * in[i].Blue;
                        }
                    }
                    using C = Channel<Dst>;
                    out[x] = alpha == 0 ? Dst{}
                                        : Dst{C(RoundedQuotient(red, alpha)), C(RoundedQuotient(green, alpha)),
                                              C(RoundedQuotient(blue, alpha)), C(RoundedQuotient(alpha, count))};
                }
            }
            return;
        }
    }
    // Area averaging: each destination pixel takes the source pixels under it, weighted
    // by how much of each it covers.
    const std::vector<Span> columns = AxisSpans(s.Left, sw, dw);
    const std::vector<Span> rows = AxisSpans(s.Top, sh, dh);
    const double area = (double(sw) / dw) * (double(sh) / dh);
    for (std::int32_t y = 0; y < dh; ++y) {
        const Span& row = rows[std::size_t(y)];
        Dst* out = PixelAt<Dst>(dst, d.Left, d.Top + y);
        for (std::int32_t x = 0; x < dw; ++x) {
            const Span& column = columns[std::size_t(x)];
            Accumulator acc;
            for (std::size_t j = 0; j < row.Weights.size(); ++j) {
                const Src* in = PixelAt<Src>(src, column.First, row.First + std::int32_t(j));
                for (std::size_t i = 0; i < column.Weights.size(); ++i) {
                    acc.Add(in[i], row.Weights[j] * column.Weights[i]);
                }
            }
            out[x] = acc.Result<Dst>(area, scale);
        }
    }
}

}  // namespace

HostImage::HostImage(std::int32_t width, std::int32_t height, Depth depth) : depth_(depth) {
    if (width < 0 || height < 0) throw std::invalid_argument("negative image size");
    const std::int64_t rowBytes = std::int64_t{PixelSize(depth)} * (std::int64_t{width} + RowPadPixels);
    if (rowBytes > INT32_MAX) throw std::length_error("image rows too wide for the host records");
    const std::size_t bytes = std::size_t(rowBytes) * std::size_t(height);
    words_ = (bytes + 7) / 8;
    storage_ = std::make_unique<std::uint64_t[]>(words_);  // zeroed: transparent black
    buffer_.Flags = depth == Depth::Bits16 ? std::uint32_t{ImageFlag16Bit} : 0u;
    buffer_.PixelData = storage_.get();
    buffer_.RowBytes = static_cast<std::int32_t>(rowBytes);
    buffer_.Width = width;
    buffer_.Height = height;
    buffer_.Extent = Rect{0, 0, width, height};
}

HostImage HostImage::Clone() const {
    HostImage copy(Width(), Height(), depth_);
    std::copy_n(storage_.get(), words_, copy.storage_.get());
    return copy;
}

void HostImage::Fill(const Pixel16& value) {
    for (std::int32_t y = 0; y < Height(); ++y) {
        if (depth_ == Depth::Bits16) {
            std::fill_n(Row<Pixel16>(y), Width(), value);
        } else {
            std::fill_n(Row<Pixel8>(y), Width(), To8(value));
        }
    }
}

// The layer is read at its own depth, which need not be the output's: a host may render a
// 16-bit output from an 8-bit layer.
Pixel8 SampleBilinear8(const ImageBuffer& image, Fixed x, Fixed y) {
    if ((image.Flags & ImageFlag16Bit) == 0) return SampleBilinear<Pixel8>(image, x, y);
    return To8(SampleBilinear<Pixel16>(image, x, y));
}

Pixel16 SampleBilinear16(const ImageBuffer& image, Fixed x, Fixed y) {
    if ((image.Flags & ImageFlag16Bit) != 0) return SampleBilinear<Pixel16>(image, x, y);
    return To16(SampleBilinear<Pixel8>(image, x, y));
}

std::int32_t CopyScaled(const ImageBuffer& src, ImageBuffer& dst, const Rect* srcRect, const Rect* dstRect) {
    constexpr std::int32_t BadRectangle = -1;
    if (!ValidBuffer(src) || !ValidBuffer(dst)) return BadRectangle;
    const Rect s = srcRect ? *srcRect : Rect{0, 0, src.Width, src.Height};
    const Rect d = dstRect ? *dstRect : Rect{0, 0, dst.Width, dst.Height};
    if (!ValidRect(s, src) || !ValidRect(d, dst)) return BadRectangle;
    const bool src16 = (src.Flags & ImageFlag16Bit) != 0;
    const bool dst16 = (dst.Flags & ImageFlag16Bit) != 0;
    if (src16) {
        dst16 ? CopyRect<Pixel16, Pixel16>(src, dst, s, d) : CopyRect<Pixel16, Pixel8>(src, dst, s, d);
    } else {
        dst16 ? CopyRect<Pixel8, Pixel16>(src, dst, s, d) : CopyRect<Pixel8, Pixel8>(src, dst, s, d);
    }
    return 0;
}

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
                    add(static_cast<std::uint8_t>(c & 0xFF));
                    add(static_cast<std::uint8_t>(c >> 8));
                }
            }
        }
    }
    return hash;
}

}  // namespace Quivara::Standin

/*
 * Turns rows of decoded file samples into the host's straight R, G, B, A pixels, and host rows
 * back into the samples a writer stores. For reading, channel indices are picked first; the row
 * filler's constructor then settles from them one conversion route and whether rows are decoded
 * straight into the image or into a scratch row. Each row is decoded at Row(y) and finished by
 * Done(y), which follows the route already fixed. For writing, a layout is fitted to the format,
 * then FileRow converts one host row at a time. The two lookup tables are built on first use and
 * shared from then on.
 */
#include "Samples.h"

#include <Imath/half.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <type_traits>

namespace Quivara::Cli::Files {

ChannelPick PickChannels(const std::vector<std::string>& names, int alphaChannel) {
    const int channels = int(names.size());
    ChannelPick pick;
    // An index outside the file's channels counts as unmarked, so the search by name still runs:
    // index 7 of 4 channels becomes -1.
    pick.Alpha = alphaChannel >= 0 && alphaChannel < channels ? alphaChannel : -1;
    // The loop ends at the first match, and does not start when a valid channel was marked, so a
    // marked channel wins over one merely named "A".
    for (int c = 0; c < channels && pick.Alpha < 0; ++c) {
        // Some readers (GIF) name the channel without marking it.
        if (names[std::size_t(c)] == "A" || names[std::size_t(c)] == "Alpha") pick.Alpha = c;
    }
    std::vector<int> colour;
    for (int c = 0; c < channels; ++c) {
        // File order is kept, so colour[0] to colour[2] below are the first three channels that
        // are not alpha.
        if (c != pick.Alpha) colour.push_back(c);
    }
    if (colour.empty()) {
        // The lone channel moves from alpha to colour and alpha is cleared, so Done treats it as
        // opaque grey. Nothing is left out, hence the return with no note.
        pick.Colour = {pick.Alpha};  // alpha alone: show it as grey
        pick.Alpha = -1;
        return pick;
    }
    // Named R, G, B win over position (an EXR may list its channels in any order).
    const auto named = [&](const char* n) {
        // Only the colour list is searched, so the channel taken as alpha cannot be picked twice.
        // Of two channels with the same name the first wins.
        for (int c : colour) {
            if (names[std::size_t(c)] == n) return c;
        }
        return -1;
    };
    // All three names are needed. Channels A, B, G, R give alpha 0 and colour {3, 2, 1}; with R
    // and G but no B the names are ignored and position decides.
    if (const int r = named("R"), g = named("G"), b = named("B"); r >= 0 && g >= 0 && b >= 0) {
        pick.Colour = {r, g, b};
    } else if (colour.size() >= 3) {
        pick.Colour = {colour[0], colour[1], colour[2]};
    } else {
        // One or two colour channels end here. The second of two is dropped, which the note below
        // reports.
        pick.Colour = {colour[0]};
    }
    // For R, G, B, A, Z this is 3 + 1 = 4, less than the 5 channels present, so a note is made.
    // When every channel is used the note stays empty.
    const std::size_t used = pick.Colour.size() + (pick.Alpha >= 0 ? 1 : 0);
    if (used < std::size_t(channels)) {
        std::string all, chosen;
        for (int c = 0; c < channels; ++c) all += fmt::format("{}{}", c ? ", " : "", names[std::size_t(c)]);
        for (int c : pick.Colour) chosen += fmt::format("{}{}", chosen.empty() ? "" : ", ", names[std::size_t(c)]);
        if (pick.Alpha >= 0) chosen += ", " + names[std::size_t(pick.Alpha)];
        pick.Note = fmt::format("{} channels ({}); rendering {} and leaving out the rest", channels, all, chosen);
    }
    return pick;
}

std::size_t SampleBytes(StoredSample s) {
    switch (s) {
    case StoredSample::UInt8: return 1;
    case StoredSample::UInt16:
    case StoredSample::Half: return 2;
    case StoredSample::UInt32:
    case StoredSample::Float: return 4;
    }
    // The switch names every enumerator, so only a value outside the enumeration gets here.
    return 1;
}

SampleType LayoutType(StoredSample s) {
    switch (s) {
    case StoredSample::UInt8: return SampleType::UInt8;
    case StoredSample::Half: return SampleType::Half;
    case StoredSample::Float: return SampleType::Float;
    case StoredSample::UInt16:
    case StoredSample::UInt32: return SampleType::UInt16;
    }
    return SampleType::UInt8;
}

namespace {

// Scales 0..1 to the full range of T and rounds by adding a half before truncating: 0.5 at 8 bits
// is 127.5 + 0.5 = 128. The value is pinned first, because converting a float that T cannot hold
// is undefined. The flag is set but not cleared here, so one flag can gather over many samples.
template <class T>
T ToHost(float v, bool& clipped) {
    constexpr float max = sizeof(T) == 1 ? 255.0f : 65535.0f;
    // The test is written as a negation because every comparison with NaN is false; v < 0 || v > 1
    // would let NaN through. NaN then fails v > 1 as well and becomes 0, while infinity becomes 1.
    if (!(v >= 0.0f && v <= 1.0f)) {  // NaN too
        clipped = true;
        v = v > 1.0f ? 1.0f : 0.0f;
    }
    return static_cast<T>(v * max + 0.5f);
}

// What ToHost gives for every half, and whether it clipped: a table, built once.
struct HalfTable {
    // Indexed by the half's bit pattern, not its value: entry 0x3C00, the half 1.0, holds 65535.
    std::uint16_t Value[65536];
    // One bit per pattern. 0x3C01, the first half above 1.0, is 15361, so its bit is number 1 of
    // word 240.
    std::uint64_t Clipped[65536 / 64];
    bool Clips(std::uint16_t bits) const { return (Clipped[bits >> 6] >> (bits & 63)) & 1u; }
};

const HalfTable& Halves() {
    // A local static is initialised once even when several threads arrive together. The table
    // takes about 136 KB, so it is made on the heap rather than on a stack.
    static const std::unique_ptr<HalfTable> table = [] {
        auto t = std::make_unique<HalfTable>();
        for (std::uint32_t b = 0; b < 65536; ++b) {
            bool clipped = false;
            // Each entry comes from ToHost itself, so a table lookup and the float path give the
            // same sample for the same half.
            t->Value[b] = ToHost<std::uint16_t>(float(Imath::half(Imath::half::FromBits, std::uint16_t(b))), clipped);
            if (b % 64 == 0) t->Clipped[b / 64] = 0;
            if (clipped) t->Clipped[b / 64] |= std::uint64_t{1} << (b % 64);
        }
        return t;
    }();
    return *table;
}

// One stored sample as a float, as the image library converts them: integers times the
// reciprocal of their maximum.
float AsFloat(const std::uint8_t* p, StoredSample type) {
    switch (type) {
    case StoredSample::UInt8: return float(*p) * (1.0f / 255.0f);
    case StoredSample::UInt16: {
        std::uint16_t v;
        // Copied rather than read through a cast pointer, since a packed pixel of mixed types can
        // put a sample at an unaligned address.
        std::memcpy(&v, p, 2);
        return float(v) * (1.0f / 65535.0f);
    }
    case StoredSample::UInt32: {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        // As a float 4294967295 rounds to 2^32, and so does the largest sample, so full scale
        // still comes out as exactly 1.
        return float(v) * (1.0f / 4294967295.0f);
    }
    case StoredSample::Half: {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return float(Imath::half(Imath::half::FromBits, v));
    }
    case StoredSample::Float: {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    }
    return 0.0f;
}

bool IsHostInteger(StoredSample s, Standin::Depth depth) {
    return depth == Standin::Depth::Bits8 ? s == StoredSample::UInt8 : s == StoredSample::UInt16;
}

// The channels the host gets, when they lie side by side in the file in the host's order
// (grey or R, G, B, then alpha): the first and how many. False: they must be picked.
bool Adjacent(const ChannelPick& pick, int& first, int& count) {
    // This is set even when the answer turns out false, but count is not; use both only after
    // true. Colour must hold at least one index.
    first = pick.Colour[0];
    const int colours = int(pick.Colour.size());
    for (int k = 1; k < colours; ++k) {
        if (pick.Colour[std::size_t(k)] != first + k) return false;
    }
    // Alpha must come straight after the last colour. R, G, B, A gives first 0 and count 4; A, R,
    // G, B fails because alpha is 0 where 4 is needed.
    if (pick.Alpha >= 0 && pick.Alpha != first + colours) return false;
    count = colours + (pick.Alpha >= 0 ? 1 : 0);
    return true;
}

// Host pixels whose first `count` channels hold the file's samples (grey or R, G, B, then
// alpha) made whole: grey spread, a missing alpha opaque.
template <class Pixel>
void Spread(Pixel* row, std::int32_t w, bool grey, bool alpha) {
    using Channel = decltype(Pixel::Red);
    // The complement is computed as an int, and the cast back leaves all bits of the channel set:
    // 255 or 65535.
    constexpr Channel max = Channel(~Channel(0));
    if (!grey && alpha) return;
    for (std::int32_t x = 0; x < w; ++x) {
        Pixel& p = row[x];
        if (grey) {
            // For grey with alpha the file's second sample lies where Green is, so it must be read
            // before Green is overwritten: samples 40, 200 become 40, 40, 40, 200.
            p.Alpha = alpha ? p.Green : max;
            p.Green = p.Blue = p.Red;
        } else {
            p.Alpha = max;
        }
    }
}

}  // namespace

// Fixes the route for the whole image, so Done need not look at the types again to choose one. The
// image is held by reference and must outlive the filler; types needs one entry per file channel,
// in file order.
HostRowFiller::HostRowFiller(Standin::HostImage& image, const ChannelPick& pick, std::vector<StoredSample> types,
                             bool associated, Spacing spacing)
    : image_(image), pick_(pick), types_(std::move(types)), associated_(associated) {
    std::size_t at = 0;
    for (const StoredSample t : types_) {
        // A running sum: half, half, float gives offsets 0, 2, 4 and a pixel of 8 bytes.
        offsets_.push_back(at);
        at += SampleBytes(t);
    }
    pixelBytes_ = at;
    pixelStride_ = std::ptrdiff_t(at);
    const Standin::Depth depth = image.GetDepth();
    const std::size_t hostPixel = std::size_t(Standin::PixelSize(depth));
    int first = 0, count = 0;
    const bool adjacent = Adjacent(pick_, first, count);
    // For an empty list this is true without touching types_[0]; the next line guards its own
    // access for the same case.
    const bool oneType = std::all_of(types_.begin(), types_.end(), [&](StoredSample t) { return t == types_[0]; });
    const StoredSample type = types_.empty() ? StoredSample::UInt8 : types_[0];
    const bool half = type == StoredSample::Half && depth == Standin::Depth::Bits16;
    // Premultiplied integers cannot be copied, since their colour must first be divided by alpha.
    const bool integers = !associated && IsHostInteger(type, depth);
    if (adjacent && oneType && (half || integers)) {
        // Straight halves use the table. Premultiplied ones need a division that depends on two
        // samples, so they go through floats. What is left can only be the host's own integers.
        conversion_ = half && !associated ? Conversion::HalfTable : half ? Conversion::Floats : Conversion::Copy;
        // In place: strided decoders write the wanted channels at the host's pixels; a packed
        // row of no more channels than the host's is spread out from its right end.
        if (spacing == Strided) {
            // The wanted channels may start anywhere in the file, as the decoder is told through
            // FirstChannel() which to write; Z, R, G, B gives first 1 and count 3.
            inPlace_ = true;
            first_ = first;
            count_ = count;
            pixelStride_ = std::ptrdiff_t(hostPixel);
        } else if (first == 0 && count == int(types_.size())) {
            // A packed decoder writes every channel, so all of them must be wanted. A fifth one
            // would make the packed pixel wider than the host's and overrun the row.
            inPlace_ = true;
            first_ = 0;
            count_ = count;
        }
    }
    if (!inPlace_) {
        // A route set above survives here when a packed file has channels to skip: 8-bit R, G, B,
        // A, Z on an 8-bit host stays Copy. HalfTable may survive too, but Done looks only for
        // Copy on scratch rows, so such halves go through floats, with the same result.
        conversion_ = conversion_ == Conversion::Floats || !adjacent || !oneType ? Conversion::Floats : conversion_;
        first_ = 0;
        count_ = int(types_.size());
        scratch_.resize(pixelBytes_ * std::size_t(image.Width()));
    }
}

std::uint8_t* HostRowFiller::Row(std::int32_t y) {
    return inPlace_ ? image_.Row<std::uint8_t>(y) : scratch_.data();
}

// Turns the samples of row y into finished host pixels. In place the result overwrites the
// samples, so it must run just once for each decoded row.
void HostRowFiller::Done(std::int32_t y) {
    const std::int32_t w = image_.Width();
    const bool grey = pick_.Colour.size() == 1;
    const bool alpha = pick_.Alpha >= 0;
    const bool eight = image_.GetDepth() == Standin::Depth::Bits8;
    if (inPlace_) {
        // The samples sit at the start of each host pixel (Strided) or packed from the row's
        // start: a packed pixel is never wider than the host's, so it is moved right to left.
        const std::size_t hostPixel = std::size_t(Standin::PixelSize(image_.GetDepth()));
        std::uint8_t* row = image_.Row<std::uint8_t>(y);
        const std::size_t sample = SampleBytes(types_[0]);
        const std::size_t bytes = std::size_t(count_) * sample;
        // Nothing moves when the decoder already wrote at the host's spacing, or when the packed
        // pixel is as wide as the host's, as with R, G, B, A.
        if (pixelStride_ != std::ptrdiff_t(hostPixel) && bytes != hostPixel) {
            // With 8-bit R, G, B, pixel 1 goes from bytes 3..5 to 4..6. Byte 6 is the first of
            // pixel 2, which must therefore have moved already. Source and target can overlap,
            // hence memmove.
            for (std::int32_t x = w - 1; x >= 0; --x) {
                std::memmove(row + std::size_t(x) * hostPixel, row + std::size_t(x) * bytes, bytes);
            }
        }
        // These samples already are host values, so only the missing channels are filled in and
        // nothing can be clipped.
        if (conversion_ == Conversion::Copy) {
            if (eight) {
                Spread(image_.Row<Pixel8>(y), w, grey, alpha);
            } else {
                Spread(image_.Row<Pixel16>(y), w, grey, alpha);
            }
            return;
        }
        Pixel16* out = image_.Row<Pixel16>(y);
        if (conversion_ == Conversion::HalfTable) {
            // Straight colour: each half's 16-bit sample, from a table of all 65536.
            const HalfTable& table = Halves();
            // A missing alpha is given as the half 1.0, so it takes the same lookup as the rest
            // and comes out as 65535.
            const std::uint16_t one = Imath::half(1.0f).bits();
            for (std::int32_t x = 0; x < w; ++x) {
                std::uint16_t bits[4];
                // The halves lie in the same 8 bytes that the result goes to, so they are taken
                // out before out[x] is assigned.
                std::memcpy(bits, &out[x], sizeof bits);
                // Alpha is the last channel decoded: index 1 after grey, 3 after R, G, B.
                const std::uint16_t a = alpha ? bits[count_ - 1] : one;
                const std::uint16_t c[3] = {bits[0], bits[grey ? 0 : 1], bits[grey ? 0 : 2]};
                for (const std::uint16_t b : {c[0], c[1], c[2], a}) clipped_ = clipped_ || table.Clips(b);
                out[x] = Pixel16{table.Value[c[0]], table.Value[c[1]], table.Value[c[2]], table.Value[a]};
            }
            return;
        }
        // Premultiplied halves: divided by alpha in floats.
        for (std::int32_t x = 0; x < w; ++x) {
            std::uint16_t bits[4];
            std::memcpy(bits, &out[x], sizeof bits);
            float v[4];
            // Only count_ halves were decoded into this pixel; the other entries of v stay unset
            // and are not read below.
            for (int c = 0; c < count_; ++c) v[c] = float(Imath::half(Imath::half::FromBits, bits[c]));
            const float a = alpha ? v[count_ - 1] : 1.0f;
            float c[3] = {v[0], v[grey ? 0 : 1], v[grey ? 0 : 2]};
            if (associated_) {
                // Colour 0.25 at alpha 0.5 becomes 0.5. Colour greater than its alpha ends above 1
                // and is clipped by ToHost. An alpha of zero, below zero or NaN fails the test and
                // gives 0.
                for (float& cv : c) cv = a > 0 ? cv / a : 0.0f;
            }
            out[x] = Pixel16{ToHost<std::uint16_t>(c[0], clipped_), ToHost<std::uint16_t>(c[1], clipped_),
                             ToHost<std::uint16_t>(c[2], clipped_), ToHost<std::uint16_t>(a, clipped_)};
        }
        return;
    }
    // Picked from a scratch row, through floats (or copied, for the host's own integers).
    const std::uint8_t* in = scratch_.data();
    // Colour holds one index or three; for grey the one index is repeated, so the loops below need
    // no case for it.
    const std::size_t colour[3] = {std::size_t(pick_.Colour[0]), std::size_t(pick_.Colour[grey ? 0 : 1]),
                                   std::size_t(pick_.Colour[grey ? 0 : 2])};
    const auto convert = [&](auto* row) {
        using Pixel = std::remove_pointer_t<decltype(row)>;
        using Channel = decltype(Pixel::Red);
        for (std::int32_t x = 0; x < w; ++x, in += pixelBytes_) {
            // Offset and type are looked up per channel, so a file may mix types, such as half
            // colour with a float channel beside it.
            const auto sample = [&](std::size_t c) { return AsFloat(in + offsets_[c], types_[c]); };
            const float a = alpha ? sample(std::size_t(pick_.Alpha)) : 1.0f;
            float c[3] = {sample(colour[0]), sample(colour[1]), sample(colour[2])};
            if (associated_) {
                for (float& v : c) v = a > 0 ? v / a : 0.0f;
            }
            row[x] = Pixel{ToHost<Channel>(c[0], clipped_), ToHost<Channel>(c[1], clipped_),
                           ToHost<Channel>(c[2], clipped_), ToHost<Channel>(a, clipped_)};
        }
    };
    if (conversion_ == Conversion::Copy) {
        // The host's own integers, picked without a round trip through floats.
        const auto copy = [&](auto* row) {
            using Pixel = std::remove_pointer_t<decltype(row)>;
            using Channel = decltype(Pixel::Red);
            constexpr Channel max = Channel(~Channel(0));
            // The step is the whole file pixel, so unpicked channels are passed over: 8-bit R, G,
            // B, A, Z advances 5 bytes and never reads the fifth.
            for (std::int32_t x = 0; x < w; ++x, in += pixelBytes_) {
                Channel c[4];
                for (int k = 0; k < 3; ++k) std::memcpy(&c[k], in + offsets_[colour[k]], sizeof(Channel));
                if (alpha) {
                    std::memcpy(&c[3], in + offsets_[std::size_t(pick_.Alpha)], sizeof(Channel));
                } else {
                    c[3] = max;
                }
                row[x] = Pixel{c[0], c[1], c[2], c[3]};
            }
        };
        if (eight) {
            copy(image_.Row<Pixel8>(y));
        } else {
            copy(image_.Row<Pixel16>(y));
        }
        return;
    }
    if (eight) {
        convert(image_.Row<Pixel8>(y));
    } else {
        convert(image_.Row<Pixel16>(y));
    }
}

// ---- Writing ----------------------------------------------------------------------------------

PixelLayout LayoutForFormat(const PixelLayout& layout, std::string_view format) {
    PixelLayout l = layout;
    const bool floats = layout.Type == SampleType::Half || layout.Type == SampleType::Float;
    // Integer layouts keep their type whatever the format; only halves and floats are brought down
    // to 16 bits here.
    if (floats && format != layout.Format && format != "openexr" && format != "tiff") l.Type = SampleType::UInt16;
    if (format == "dpx" && l.ColourNames.size() == 1 && l.Alpha()) l.ColourNames = {"R", "G", "B"};
    return l;
}

bool WritesAssociated(std::string_view format, const PixelLayout& layout) {
    if (format == "openexr") return true;
    return format == layout.Format && layout.AssociatedAlpha;
}

std::size_t WrittenSamples::PixelBytes() const {
    // Half and UInt16 share the last case, 2 bytes, so half R, G, B, A takes 8 bytes a pixel.
    const std::size_t sample = Type == SampleType::Float ? 4 : Type == SampleType::UInt8 ? 1 : 2;
    return sample * std::size_t(Channels());
}

namespace {

// Imath::half is a class, which is_floating_point_v does not count, so it is named here.
template <class Sample>
constexpr bool FloatingSample = std::is_floating_point_v<Sample> || std::is_same_v<Sample, Imath::half>;

// Half floats are made from the same floats as float files, by the same rounding.
template <class Pixel, class Sample>
void Samples(const Pixel* row, std::int32_t w, int colours, bool withAlpha, bool associated, Sample* o) {
    // The pixel's size tells the two host depths apart. Premultiplied integers round to nearest
    // with it: 128 at alpha 128 is (16384 + 127.5) / 255 = 64.75, truncated to 64. At 16 bits the
    // largest product, 65535 * 65535, still fits in 32 bits.
    constexpr double hostMax = sizeof(Pixel) == 4 ? 255.0 : 65535.0;
    for (std::int32_t x = 0; x < w; ++x) {
        const Pixel& p = row[x];
        const decltype(p.Red) c[3] = {p.Red, p.Green, p.Blue};
        for (int k = 0; k < colours; ++k) {
            if constexpr (FloatingSample<Sample>) {
                const double v = c[k] / hostMax;
                *o++ = Sample(float(associated ? v * (p.Alpha / hostMax) : v));
            } else {
                *o++ = associated ? Sample((std::uint32_t(c[k]) * p.Alpha + hostMax / 2) / hostMax) : Sample(c[k]);
            }
        }
        if (withAlpha) {
            if constexpr (FloatingSample<Sample>) {
                *o++ = Sample(float(p.Alpha / hostMax));
            } else {
                *o++ = Sample(p.Alpha);
            }
        }
    }
}

// Every 16-bit sample as the half the float path makes of it (straight colour), built once.
const std::uint16_t* HalvesOf16() {
    static const std::unique_ptr<std::uint16_t[]> table = [] {
        auto t = std::make_unique<std::uint16_t[]>(65536);
        // This must stay the same computation as the straight case in Samples, double to float to
        // half, or a file's halves would depend on which path wrote them.
        for (std::uint32_t c = 0; c < 65536; ++c) t[c] = Imath::half(float(c / 65535.0)).bits();
        return t;
    }();
    return table.get();
}

}  // namespace

// The sample type and host depth choose the conversion. The result is written through a pointer of
// the sample's own type, so `out` must be aligned for it.
void FileRow(const Standin::HostImage& image, std::int32_t y, const WrittenSamples& as, void* out) {
    const std::int32_t w = image.Width();
    const bool eight = image.GetDepth() == Standin::Depth::Bits8;
    switch (as.Type) {
    case SampleType::Half:
        // The table maps one sample to one half. A premultiplied colour depends on its alpha too,
        // so it cannot be looked up and goes through Samples.
        if (!eight && !as.Associated) {
            const std::uint16_t* halves = HalvesOf16();
            auto* o = static_cast<std::uint16_t*>(out);
            const Pixel16* row = image.Row<Pixel16>(y);
            for (std::int32_t x = 0; x < w; ++x) {
                const Pixel16& p = row[x];
                const std::uint16_t c[3] = {p.Red, p.Green, p.Blue};
                for (int k = 0; k < as.Colours; ++k) *o++ = halves[c[k]];
                if (as.Alpha) *o++ = halves[p.Alpha];
            }
        } else if (eight) {
            Samples(image.Row<Pixel8>(y), w, as.Colours, as.Alpha, as.Associated, static_cast<Imath::half*>(out));
        } else {
            Samples(image.Row<Pixel16>(y), w, as.Colours, as.Alpha, as.Associated, static_cast<Imath::half*>(out));
        }
        return;
    case SampleType::Float:
        if (eight) {
            Samples(image.Row<Pixel8>(y), w, as.Colours, as.Alpha, as.Associated, static_cast<float*>(out));
        } else {
            Samples(image.Row<Pixel16>(y), w, as.Colours, as.Alpha, as.Associated, static_cast<float*>(out));
        }
        return;
    case SampleType::UInt8:
    case SampleType::UInt16:
        // The host's depth, not as.Type, sets the width written here, so the two must agree for
        // the row to fill PixelBytes() per pixel.
        if (eight) {
            Samples(image.Row<Pixel8>(y), w, as.Colours, as.Alpha, as.Associated, static_cast<std::uint8_t*>(out));
        } else {
            Samples(image.Row<Pixel16>(y), w, as.Colours, as.Alpha, as.Associated, static_cast<std::uint16_t*>(out));
        }
        return;
    }
}

const void* HostRowAsFile(const Standin::HostImage& image, std::int32_t y, const WrittenSamples& as) {
    const bool eight = image.GetDepth() == Standin::Depth::Bits8;
    const bool integers = as.Type == (eight ? SampleType::UInt8 : SampleType::UInt16);
    // A host pixel has four channels, so a file without alpha or with grey alone needs FileRow to
    // pack it. The pointer returned leads into the image and holds only as long as the image does.
    if (!integers || as.Associated || as.Colours != 3 || !as.Alpha) return nullptr;
    return image.Row<std::uint8_t>(y);
}

}  // namespace Quivara::Cli::Files

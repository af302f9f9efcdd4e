/*
 * Turns metadata, layouts, file descriptions and image headers into bytes and back. Nothing in the
 * bytes names a field, so each Put and its Get must handle the same fields in the same order and
 * widths; change them together. Writer appends to a vector, and Reader moves a cursor over one it
 * does not own, with Take as the bounds check that its reads go through. The Get functions also
 * refuse values out of range, and leave End to their caller, because they nest inside one another.
 */
#include "Wire.h"

#include "cli/files/Metadata.h"

#include <cstring>

namespace Quivara::Cli::Files::Wire {

void Writer::U32(std::uint32_t v) {
    for (int k = 0; k < 4; ++k) bytes_.push_back(std::uint8_t(v >> (8 * k)));
}

void Writer::U64(std::uint64_t v) {
    for (int k = 0; k < 8; ++k) bytes_.push_back(std::uint8_t(v >> (8 * k)));
}

// A 64-bit size, then the bytes: the text "abc" takes 11 bytes, and an empty one is eight zero
// bytes.
void Writer::Bytes(const void* data, std::size_t size) {
    U64(size);
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
}

// The check comes before the cursor moves, so a failed read leaves the reader where it was. The
// pointer returned lies inside the vector the Reader was made from, which must stay alive and
// unchanged meanwhile.
const std::uint8_t* Reader::Take(std::size_t n) {
    if (n > left_) throw Malformed("a worker's message ends inside a value");
    const std::uint8_t* p = data_;
    data_ += n;
    left_ -= n;
    return p;
}

std::uint8_t Reader::U8() { return *Take(1); }

std::uint32_t Reader::U32() {
    const std::uint8_t* p = Take(4);
    std::uint32_t v = 0;
    // From the last byte down, undoing the writer's order: 2C 01 00 00 builds 0, 0, 1, then 1 *
    // 256 + 44 = 300.
    for (int k = 3; k >= 0; --k) v = v << 8 | p[k];
    return v;
}

std::uint64_t Reader::U64() {
    const std::uint8_t* p = Take(8);
    std::uint64_t v = 0;
    for (int k = 7; k >= 0; --k) v = v << 8 | p[k];
    return v;
}

bool Reader::Bool() {
    const std::uint8_t v = U8();
    if (v > 1) throw Malformed("a worker's message holds a flag that is neither 0 nor 1");
    return v == 1;
}

std::vector<std::uint8_t> Reader::Bytes() {
    const std::uint64_t n = U64();
    // Compared at 64 bits, before the cast to size_t could cut a huge count down to a small one.
    if (n > left_) throw Malformed("a worker's message announces more bytes than it holds");
    const std::uint8_t* p = Take(std::size_t(n));
    return std::vector<std::uint8_t>(p, p + n);
}

std::string Reader::Text() {
    const std::uint64_t n = U64();
    if (n > left_) throw Malformed("a worker's message announces more bytes than it holds");
    const std::uint8_t* p = Take(std::size_t(n));
    return std::string(reinterpret_cast<const char*>(p), std::size_t(n));
}

void Reader::End() const {
    if (left_ != 0) throw Malformed("a worker's message goes on past its last value");
}

namespace {

// Accepts 0 up to `last`, so it suits enumerations without gaps, and `last` must be the highest
// enumerator. One added after it is refused until the calls below name it.
template <class Enum>
Enum Checked(std::uint8_t v, Enum last, const char* what) {
    if (v > static_cast<std::uint8_t>(last)) throw Malformed(std::string("a worker's message holds no such ") + what);
    return static_cast<Enum>(v);
}

}  // namespace

void Put(Writer& w, const FileMetadata& metadata) {
    w.U64(metadata.Values.size());
    for (const MetaValue& v : metadata.Values) {
        w.Text(v.Name);
        w.U8(static_cast<std::uint8_t>(v.Type.Element));
        w.U8(v.Type.Aggregate);
        w.U8(static_cast<std::uint8_t>(v.Type.Semantics));
        w.I32(v.Type.Count);
        w.U8(v.Type.Array ? 1 : 0);
        w.Bytes(v.Bytes.data(), v.Bytes.size());
        // The strings are counted on their own, beside the raw bytes; either may be empty.
        w.U64(v.Strings.size());
        for (const std::string& s : v.Strings) w.Text(s);
    }
}

FileMetadata GetMetadata(Reader& r) {
    FileMetadata metadata;
    const std::uint64_t count = r.U64();
    // The count is not used to reserve memory. Each value takes at least 32 bytes, even with an
    // empty name, no bytes and no strings, so an inflated count soon runs out of message and
    // throws Malformed.
    for (std::uint64_t i = 0; i < count; ++i) {
        MetaValue v;
        v.Name = r.Text();
        v.Type.Element = Checked(r.U8(), ValueType::Base::String, "value type");
        v.Type.Aggregate = r.U8();
        v.Type.Semantics = Checked(r.U8(), ValueType::Meaning::Box, "value meaning");
        v.Type.Count = r.I32();
        v.Type.Array = r.Bool();
        v.Bytes = r.Bytes();
        const std::uint64_t strings = r.U64();
        for (std::uint64_t k = 0; k < strings; ++k) v.Strings.push_back(r.Text());
        metadata.Values.push_back(std::move(v));
    }
    return metadata;
}

void Put(Writer& w, const PixelLayout& l) {
    w.Text(l.Format);
    w.U64(l.ColourNames.size());
    for (const std::string& name : l.ColourNames) w.Text(name);
    w.Text(l.AlphaName);
    w.U8(l.AssociatedAlpha ? 1 : 0);
    w.U8(l.TextSamples ? 1 : 0);
    w.U8(static_cast<std::uint8_t>(l.Type));
    w.I32(l.Quality);
    // The metadata is a pointer that may be null: this flag says whether its record follows, and
    // GetLayout leaves the pointer unset on 0.
    w.U8(l.Metadata ? 1 : 0);
    if (l.Metadata) Put(w, *l.Metadata);
    // Data before Display, four numbers each; GetLayout walks the two in the same order.
    for (const PixelLayout::Window* window : {&l.Data, &l.Display}) {
        w.I32(window->X);
        w.I32(window->Y);
        w.I32(window->Width);
        w.I32(window->Height);
    }
}

PixelLayout GetLayout(Reader& r) {
    PixelLayout l;
    l.Format = r.Text();
    const std::uint64_t colours = r.U64();
    if (colours != 1 && colours != 3) throw Malformed("a worker's layout has neither one colour channel nor three");
    // Emptied first, so that the layout ends with exactly the names read, not those appended to
    // any it was built with.
    l.ColourNames.clear();
    for (std::uint64_t c = 0; c < colours; ++c) l.ColourNames.push_back(r.Text());
    l.AlphaName = r.Text();
    l.AssociatedAlpha = r.Bool();
    l.TextSamples = r.Bool();
    l.Type = Checked(r.U8(), SampleType::Float, "sample type");
    l.Quality = r.I32();
    if (r.Bool()) l.Metadata = std::make_shared<FileMetadata>(GetMetadata(r));
    for (PixelLayout::Window* window : {&l.Data, &l.Display}) {
        window->X = r.I32();
        window->Y = r.I32();
        window->Width = r.I32();
        window->Height = r.I32();
    }
    return l;
}

void Put(Writer& w, const ImageFileInfo& info) {
    w.U8(info.Movie ? 1 : 0);
    w.I32(info.Images);
    Put(w, info.Layout);
    w.Text(info.ChannelNote);
    // The delays are counted in 32 bits, unlike the 64-bit counts of names and metadata values.
    w.U32(std::uint32_t(info.Delays.size()));
    for (const FrameDelay& d : info.Delays) {
        w.U32(d.Seconds);
        w.U32(d.PerSecond);
    }
}

ImageFileInfo GetInfo(Reader& r) {
    ImageFileInfo info;
    info.Movie = r.Bool();
    info.Images = r.I32();
    // Refusing anything below 1 here also makes the unsigned cast in the delay check exact.
    if (info.Images < 1) throw Malformed("a worker's file holds no image");
    info.Layout = GetLayout(r);
    info.ChannelNote = r.Text();
    // A delay for every image, or none.
    const std::uint32_t delays = r.U32();
    // With 12 images, 0 or 12 delays pass and 5 do not.
    if (delays != 0 && delays != std::uint32_t(info.Images)) {
        throw Malformed("a worker's file gives delays for some of its images only");
    }
    for (std::uint32_t k = 0; k < delays; ++k) {
        FrameDelay d;
        d.Seconds = r.U32();
        d.PerSecond = r.U32();
        // Refused here, so that code using the delays does not meet a zero PerSecond.
        if (d.PerSecond == 0) throw Malformed("a worker's delay counts no part of a second");
        info.Delays.push_back(d);
    }
    return info;
}

void Put(Writer& w, const ImageHeader& image) {
    w.I32(image.Width);
    w.I32(image.Height);
    // The depth travels as a flag: 1 for Bits16, 0 for anything else, which GetImageHeader reads
    // back as Bits8.
    w.U8(image.Depth == Standin::Depth::Bits16 ? 1 : 0);
    w.U8(image.Clipped ? 1 : 0);
    Put(w, image.Layout);
    w.Text(image.ChannelNote);
}

ImageHeader GetImageHeader(Reader& r) {
    ImageHeader image;
    image.Width = r.I32();
    image.Height = r.I32();
    // Both sides are known to be at least 1 before WithinSampleReach sees them. The caller works
    // out the size of the shared memory from these numbers, so they are settled first.
    if (image.Width < 1 || image.Height < 1 || !WithinSampleReach(image.Width, image.Height)) {
        throw Malformed("a worker's image is not of a size the host takes");
    }
    image.Depth = r.Bool() ? Standin::Depth::Bits16 : Standin::Depth::Bits8;
    image.Clipped = r.Bool();
    image.Layout = GetLayout(r);
    image.ChannelNote = r.Text();
    return image;
}

}  // namespace Quivara::Cli::Files::Wire

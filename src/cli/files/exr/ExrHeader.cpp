/*
 * Translates between OpenEXR headers and the program's own metadata values, and puts a file's
 * channels into the order used outside it. Reading runs from ReadAttributes through a rename table
 * and ValueOf, which turns each attribute it knows into raw bytes plus a type. Writing runs the
 * other way: WriteAttributes fills in derived values on a copy, renames or drops entries, and
 * PutValue picks an attribute class from the value's shape. The two directions share
 * CompressionName and the layouts of boxes, time codes, key codes and chromaticities, so a change
 * to one side needs the same change on the other.
 */
#include "ExrHeader.h"

#include <Imath/half.h>
#include <OpenEXR/ImfBoxAttribute.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfChromaticitiesAttribute.h>
#include <OpenEXR/ImfDoubleAttribute.h>
#include <OpenEXR/ImfEnvmapAttribute.h>
#include <OpenEXR/ImfFloatAttribute.h>
#include <OpenEXR/ImfFloatVectorAttribute.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfKeyCodeAttribute.h>
#include <OpenEXR/ImfLineOrderAttribute.h>
#include <OpenEXR/ImfMatrixAttribute.h>
#include <OpenEXR/ImfRationalAttribute.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfStringVectorAttribute.h>
#include <OpenEXR/ImfTileDescriptionAttribute.h>
#include <OpenEXR/ImfTimeCodeAttribute.h>
#include <OpenEXR/ImfVecAttribute.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>
#include <type_traits>

namespace Quivara::Cli::Files::Exr {
namespace {

using Base = ValueType::Base;
using Meaning = ValueType::Meaning;

// Comparing the sizes first keeps std::equal from running past the end of b. The casts to unsigned
// char matter because std::tolower is undefined for negative char values.
bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// ---- Channels ---------------------------------------------------------------------------

// The names the library puts first in each layer, in this order (any case); X joins them
// just before Y where the layer has a Y or a Z (X, Y, Z as coordinates).
constexpr std::array<std::string_view, 20> KnownNames = {"R",  "Red", "G",  "Green", "B",  "Blue",  "Y",
                                                         "real", "imag", "A",  "Alpha", "AR", "RA",  "AG",
                                                         "GA", "AB",  "BA", "Z",     "Depth", "Zback"};
// Larger than the highest index KnownIndex can give (19 * 2 = 38), so unlisted names sort behind
// the listed ones in their layer.
constexpr int Unknown = 1000;

// Gives twice the position in the table, so each odd number stays free: Blue is 10, Y is 12, and X
// can take 11.
int KnownIndex(std::string_view suffix) {
    for (std::size_t i = 0; i < KnownNames.size(); ++i) {
        if (SameText(suffix, KnownNames[i])) return int(i) * 2;  // room for X before Y
    }
    return Unknown;
}

// A channel with its sort keys: Layer first, then Known, then Number.
struct NamedChannel {
    ExrChannel Channel;
    std::string Layer;  // up to and with the last dot; empty for none
    std::string Suffix;
    int Known = Unknown;
    int Number = 0;  // in the file's order
};

}  // namespace

// Splits the names, adjusts X, sorts, then looks for alpha in the sorted result. For example, a
// file listing A, B, G, R gets the keys 18, 8, 4, 0 and comes out as R, G, B, A with alpha = 3.
std::vector<ExrChannel> OrderedChannels(const Imf::ChannelList& list, int& alpha) {
    std::vector<NamedChannel> named;
    for (auto it = list.begin(); it != list.end(); ++it) {
        NamedChannel c;
        c.Channel = {it.name(), it.channel().type};
        const std::string& full = c.Channel.Name;
        // Splitting at the last dot keeps nested layers whole: "left.diffuse.R" has the layer
        // "left.diffuse." and the suffix "R".
        const std::size_t dot = full.find_last_of('.');
        c.Layer = dot == std::string::npos ? std::string() : full.substr(0, dot + 1);
        c.Suffix = dot == std::string::npos ? full : full.substr(dot + 1);
        c.Known = KnownIndex(c.Suffix);
        // The position breaks ties in the sort below. std::sort is not stable, so without it two
        // unlisted names in one layer could come out in either order.
        c.Number = int(named.size());
        named.push_back(std::move(c));
    }
    // This needs a second pass, because whether X is a coordinate depends on channels that may
    // come after it in the list. An X without a Y or Z in the same layer stays Unknown.
    for (NamedChannel& c : named) {
        if (!SameText(c.Suffix, "X")) continue;
        const bool coordinates = std::any_of(named.begin(), named.end(), [&](const NamedChannel& o) {
            return o.Layer == c.Layer && (SameText(o.Suffix, "Y") || SameText(o.Suffix, "Z"));
        });
        // 12 - 1 = 11, the free slot between Blue and Y.
        if (coordinates) c.Known = KnownIndex("Y") - 1;
    }
    // Layers compare byte by byte and case counts, unlike the suffixes. The empty layer is less
    // than any other, so channels without a layer come first.
    std::sort(named.begin(), named.end(), [](const NamedChannel& a, const NamedChannel& b) {
        if (a.Layer != b.Layer) return a.Layer < b.Layer;
        if (a.Known != b.Known) return a.Known < b.Known;
        return a.Number < b.Number;
    });
    std::vector<ExrChannel> ordered;
    alpha = -1;
    for (const NamedChannel& c : named) {
        // The first alpha in sorted order wins, so a plain "A" is taken before "diffuse.A". The
        // index refers to the returned vector, not to the file's order; it stays -1 when no
        // channel is named so.
        if (alpha < 0 && (SameText(c.Suffix, "A") || SameText(c.Suffix, "Alpha"))) alpha = int(ordered.size());
        ordered.push_back(c.Channel);
    }
    return ordered;
}

// The table is indexed by the enum's value, so its order must follow Imf::Compression.
// SetCompression searches through this same function, which is why a name given by the reader is
// understood again by the writer.
const char* CompressionName(Imf::Compression compression) {
    constexpr const char* names[] = {"none", "rle", "zips", "zip", "piz", "pxr24", "b44", "b44a", "dwaa", "dwab"};
    const int c = int(compression);
    return c >= 0 && c < int(std::size(names)) ? names[c] : "none";
}

namespace {

// ---- Reading ----------------------------------------------------------------------------

template <class T>
MetaValue Numbers(Base base, std::uint8_t aggregate, Meaning meaning, const T* values, std::size_t count, bool array) {
    // Copies the numbers as raw bytes. The caller must pass a base that matches T and a pointer to
    // aggregate * count numbers in a row: a Box2i passes 2 * 2 ints, which makes 16 bytes. The
    // array flag is separate from the count so that a list of one differs from a single value.
    MetaValue v;
    v.Type = ValueType{base, aggregate, meaning, std::int32_t(count), array};
    v.Bytes.resize(sizeof(T) * aggregate * count);
    // With nothing to copy, either pointer may be null, and memcpy does not allow null even for
    // zero bytes.
    if (!v.Bytes.empty()) std::memcpy(v.Bytes.data(), values, v.Bytes.size());
    return v;
}

// Null when the attribute is of another class, which lets ValueOf try one class after another.
template <class Attribute>
const Attribute* As(const Imf::Attribute& a) {
    return dynamic_cast<const Attribute*>(&a);
}

// The attribute as the library's reader types it; none for a type it does not know.
std::optional<MetaValue> ValueOf(const Imf::Attribute& a) {
    if (const auto* s = As<Imf::StringAttribute>(a)) {
        MetaValue v;
        v.Type = ValueType{Base::String};
        v.Strings = {s->value()};
        return v;
    }
    if (const auto* i = As<Imf::IntAttribute>(a)) return Numbers(Base::Int32, 1, Meaning::None, &i->value(), 1, false);
    if (const auto* f = As<Imf::FloatAttribute>(a)) return Numbers(Base::Float, 1, Meaning::None, &f->value(), 1, false);
    if (const auto* d = As<Imf::DoubleAttribute>(a)) return Numbers(Base::Double, 1, Meaning::None, &d->value(), 1, false);
    // Imath keeps a vector's components next to each other, so the address of x serves as the
    // start of the whole vector.
    if (const auto* v = As<Imf::V2iAttribute>(a)) return Numbers(Base::Int32, 2, Meaning::None, &v->value().x, 1, false);
    if (const auto* v = As<Imf::V2fAttribute>(a)) return Numbers(Base::Float, 2, Meaning::None, &v->value().x, 1, false);
    if (const auto* v = As<Imf::V2dAttribute>(a)) return Numbers(Base::Double, 2, Meaning::None, &v->value().x, 1, false);
    if (const auto* v = As<Imf::V3iAttribute>(a)) return Numbers(Base::Int32, 3, Meaning::Vector, &v->value().x, 1, false);
    if (const auto* v = As<Imf::V3fAttribute>(a)) return Numbers(Base::Float, 3, Meaning::Vector, &v->value().x, 1, false);
    if (const auto* v = As<Imf::V3dAttribute>(a)) {
        return Numbers(Base::Double, 3, Meaning::Vector, &v->value().x, 1, false);
    }
    // A matrix's rows also lie one after another, so the pointer to row 0 reaches all 9 or 16
    // numbers, row by row.
    if (const auto* m = As<Imf::M33fAttribute>(a)) return Numbers(Base::Float, 9, Meaning::None, m->value()[0], 1, false);
    if (const auto* m = As<Imf::M44fAttribute>(a)) return Numbers(Base::Float, 16, Meaning::None, m->value()[0], 1, false);
    if (const auto* m = As<Imf::M33dAttribute>(a)) return Numbers(Base::Double, 9, Meaning::None, m->value()[0], 1, false);
    if (const auto* m = As<Imf::M44dAttribute>(a)) {
        return Numbers(Base::Double, 16, Meaning::None, m->value()[0], 1, false);
    }
    // A box is stored as an array of two pairs, the minimum and then the maximum. PutValue
    // recognises exactly this 2 by 2 shape and builds the box in the same order.
    if (const auto* b = As<Imf::Box2iAttribute>(a)) {
        const int box[4] = {b->value().min.x, b->value().min.y, b->value().max.x, b->value().max.y};
        return Numbers(Base::Int32, 2, Meaning::None, box, 2, true);
    }
    if (const auto* b = As<Imf::Box2fAttribute>(a)) {
        const float box[4] = {b->value().min.x, b->value().min.y, b->value().max.x, b->value().max.y};
        return Numbers(Base::Float, 2, Meaning::None, box, 2, true);
    }
    if (const auto* s = As<Imf::StringVectorAttribute>(a)) {
        // An empty list is one empty string, as the library has it.
        MetaValue v;
        // The array flag is set only for a list with entries. A list of one string therefore goes
        // back as a list in PutValue, while an empty one goes back as a plain string.
        const bool empty = s->value().empty();
        v.Type = ValueType{Base::String, 1, Meaning::None, empty ? 1 : std::int32_t(s->value().size()), !empty};
        v.Strings = empty ? std::vector<std::string>{std::string()} : s->value();
        return v;
    }
    if (const auto* f = As<Imf::FloatVectorAttribute>(a)) {
        // An empty list is one zero.
        const std::vector<float>& values = f->value();
        const float zero = 0.0f;
        return values.empty() ? Numbers(Base::Float, 1, Meaning::None, &zero, 1, false)
                              : Numbers(Base::Float, 1, Meaning::None, values.data(), values.size(), true);
    }
    if (const auto* r = As<Imf::RationalAttribute>(a)) {
        // The denominator is unsigned in OpenEXR but shares a signed array with the numerator
        // here. The cast keeps its bits, and PutValue casts them back.
        const std::int32_t nd[2] = {r->value().n, std::int32_t(r->value().d)};
        return Numbers(Base::Int32, 2, Meaning::Rational, nd, 1, false);
    }
    if (const auto* t = As<Imf::TimeCodeAttribute>(a)) {
        // The two words are the packed time with its flags, then the user data, in the order in
        // which PutValue hands them to the TimeCode constructor.
        const std::uint32_t code[2] = {t->value().timeAndFlags(), t->value().userData()};
        return Numbers(Base::UInt32, 1, Meaning::TimeCode, code, 2, true);
    }
    if (const auto* k = As<Imf::KeyCodeAttribute>(a)) {
        const Imf::KeyCode& c = k->value();
        // The seven fields stand in the order of the KeyCode constructor's parameters, which
        // PutValue relies on when it passes them by index.
        const std::int32_t code[7] = {c.filmMfcCode(), c.filmType(),      c.prefix(),       c.count(),
                                      c.perfOffset(),  c.perfsPerFrame(), c.perfsPerCount()};
        return Numbers(Base::Int32, 1, Meaning::KeyCode, code, 7, true);
    }
    if (const auto* c = As<Imf::ChromaticitiesAttribute>(a)) {
        const Imf::Chromaticities& v = c->value();
        // Red, green, blue, white, each as x then y. PutValue rebuilds the attribute from these
        // eight floats only under the name "chromaticities".
        const float xy[8] = {v.red.x, v.red.y, v.green.x, v.green.y, v.blue.x, v.blue.y, v.white.x, v.white.y};
        return Numbers(Base::Float, 1, Meaning::None, xy, 8, true);
    }
    return std::nullopt;  // the preview, deep image state, ID manifests, opaque types
}

// Header attributes the reader gives under its own names; an empty name: left out (what the
// layout or the attributes before the loop already say).
struct ReadName {
    std::string_view Exr, Library;
};
// Names are matched exactly, case included. An attribute that has no row here passes through under
// its own name.
constexpr ReadName ReadNames[] = {
    {"channels", ""},
    {"compression", ""},
    {"dataWindow", ""},
    {"displayWindow", ""},
    {"envmap", ""},
    {"tiles", ""},
    {"type", ""},
    {"lineOrder", ""},
    {"owner", "Copyright"},
    {"comments", "ImageDescription"},
    {"capDate", "DateTime"},
    {"pixelAspectRatio", "PixelAspectRatio"},
    {"expTime", "ExposureTime"},
    {"aperture", "FNumber"},
    {"xDensity", "XResolution"},
    {"cameraTransform", "worldToCamera"},
    {"chunkCount", "openexr:chunkCount"},
    {"maxSamplesPerPixel", "openexr:maxSamplesPerPixel"},
    {"dwaCompressionLevel", "openexr:dwaCompressionLevel"},
    {"keyCode", "smpte:KeyCode"},
    {"timeCode", "smpte:TimeCode"},
};

// There are three outcomes: a row with a library name gives that name, a row with an empty one
// gives nothing, and a name without a row is returned unchanged. The view may point into the
// caller's string, so ReadAttributes copies it before storing it.
std::optional<std::string_view> LibraryName(std::string_view exr) {
    for (const ReadName& n : ReadNames) {
        if (n.Exr == exr) return n.Library.empty() ? std::optional<std::string_view>() : n.Library;
    }
    return exr;
}

}  // namespace

// First come the values derived from header fields, then the header's attributes one by one, then
// values that combine several fields.
FileMetadata ReadAttributes(const Imf::Header& header, int parts) {
    FileMetadata m;
    m.SetString("oiio:ColorSpace", "Linear");
    if (header.hasTileDescription()) {
        const Imf::TileDescription& tiles = header.tileDescription();
        // Rounding only matters when the size of further levels is worked out, so a file with one
        // level gets no such entry.
        if (tiles.mode != Imf::ONE_LEVEL) m.SetInt("openexr:roundingmode", int(tiles.roundingMode));
        if (tiles.mode == Imf::MIPMAP_LEVELS) m.SetString("textureformat", "Plain Texture");
    }
    // The lookup gives null when the attribute is absent or has another type, so both cases are
    // skipped.
    if (const auto* envmap = header.findTypedAttribute<Imf::EnvmapAttribute>("envmap")) {
        if (envmap->value() == Imf::ENVMAP_LATLONG) {
            m.SetString("textureformat", "LatLong Environment");
            m.SetString("oiio:updirection", "y");
            m.SetInt("oiio:sampleborder", 1);
        } else if (envmap->value() == Imf::ENVMAP_CUBE) {
            m.SetString("textureformat", "CubeFace Environment");
            m.SetInt("oiio:sampleborder", 1);
        }
    }
    // Set here as text from the header field; the table leaves the raw attribute out of the loop
    // below.
    m.SetString("compression", CompressionName(header.compression()));
    for (auto it = header.begin(); it != header.end(); ++it) {
        const auto name = LibraryName(it.name());
        if (!name) continue;
        // Types without a counterpart give nothing here, and the attribute is skipped without
        // stopping the read.
        std::optional<MetaValue> v = ValueOf(it.attribute());
        if (!v) continue;
        v->Name = std::string(*name);
        m.Set(std::move(*v));
    }
    // OpenEXR stores only the horizontal density, in pixels per inch, so the vertical one is
    // derived: 72 with a pixel aspect of 2 gives 144.
    if (const auto* density = header.findTypedAttribute<Imf::FloatAttribute>("xDensity")) {
        m.SetFloat("YResolution", density->value() * header.pixelAspectRatio());
        m.SetString("ResolutionUnit", "in");
    }
    // The loop has already stored the part's name under "name"; this adds it under a second key.
    if (const auto* name = header.findTypedAttribute<Imf::StringAttribute>("name")) {
        m.SetString("oiio:subimagename", name->value());
    }
    m.SetInt("oiio:subimages", parts);
    return m;
}

namespace {

// ---- Writing ----------------------------------------------------------------------------

// The shape of a value as the library's writer tells types apart: the element type, the
// aggregate, the semantics and the array length (0: not an array).
struct Shape {
    // ArrayLength 0 and 1 differ on purpose: a single string has 0 and becomes a string attribute,
    // while a list of one has 1 and becomes a string vector.
    Base Element;
    int Aggregate;
    Meaning Semantics;
    int ArrayLength;

    bool Is(int aggregate, int arrayLength) const { return Aggregate == aggregate && ArrayLength == arrayLength; }
    // A value that is not an array has length 0 but still holds one element, hence the max: a 4 by
    // 4 matrix has 16 * 1 numbers and a box has 2 * 2.
    int Elements() const { return Aggregate * std::max(ArrayLength, 1); }
};

Shape ShapeOf(const MetaValue& v) {
    return Shape{v.Type.Element, v.Type.Aggregate, v.Type.Semantics, v.Type.Array ? v.Type.Count : 0};
}

// The value's numbers as T, as many as the shape holds (the first value's, where the record
// holds several values of one shape); none when the bytes fall short.
template <class T>
std::optional<std::vector<T>> ElementsAs(const MetaValue& v, const Shape& s) {
    // The length is checked once against all the numbers to be read, so the loop can copy without
    // checking again. Each number is copied out with memcpy because the byte buffer need not be
    // aligned for its type.
    const std::size_t n = std::size_t(s.Elements());
    // The size of one number, not of the whole aggregate: 12 bytes for three floats gives 4. The
    // max keeps an aggregate of 0 from dividing by zero.
    const std::size_t size = v.Type.ElementBytes() / std::size_t(std::max<int>(v.Type.Aggregate, 1));
    if (v.Bytes.size() < n * size) return std::nullopt;
    std::vector<T> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* p = v.Bytes.data() + i * size;
        switch (v.Type.Element) {
        case Base::Int32: {
            std::int32_t x;
            std::memcpy(&x, p, 4);
            out[i] = T(x);
            break;
        }
        case Base::UInt32: {
            std::uint32_t x;
            std::memcpy(&x, p, 4);
            if constexpr (std::is_integral_v<T>) {
                out[i] = static_cast<T>(x);  // wraps as the library's int cast does
            } else {
                out[i] = T(x);
            }
            break;
        }
        case Base::Int16: {
            std::int16_t x;
            std::memcpy(&x, p, 2);
            out[i] = T(x);
            break;
        }
        case Base::UInt16: {
            std::uint16_t x;
            std::memcpy(&x, p, 2);
            out[i] = T(x);
            break;
        }
        case Base::Float: {
            float x;
            std::memcpy(&x, p, 4);
            out[i] = T(x);
            break;
        }
        case Base::Double: {
            double x;
            std::memcpy(&x, p, 8);
            out[i] = T(x);
            break;
        }
        // Half, strings and the remaining types have no conversion here; PutValue decodes half by
        // itself.
        default: return std::nullopt;
        }
    }
    return out;
}

// Inserting a name the header already holds with the same type replaces its value, so the later of
// two entries wins.
void Insert(Imf::Header& header, const std::string& name, const Imf::Attribute& attribute) {
    try {
        header.insert(name, attribute);
    } catch (const std::exception&) {
        // A name the header holds with another type ("channels" as a string): left out, as
        // the library's writer leaves it.
    }
}

// The value as the OpenEXR attribute the library's writer makes of it; false: none.
bool PutValue(Imf::Header& header, const std::string& name, const MetaValue& v) {
    // Picks the attribute class from the element type and shape. True means a class was found for
    // the value, not that the header took it, since Insert may still drop it.
    const Shape s = ShapeOf(v);
    if (s.Element == Base::String) {
        if (v.Strings.empty()) return false;
        if (s.ArrayLength == 0) {
            Insert(header, name, Imf::StringAttribute(v.Strings[0]));
        } else {
            // The record's count may be larger than the number of strings it holds; the smaller of
            // the two keeps the range inside the vector.
            const std::size_t n = std::min<std::size_t>(v.Strings.size(), std::size_t(s.ArrayLength));
            Insert(header, name, Imf::StringVectorAttribute(std::vector<std::string>(v.Strings.begin(),
                                                                                     v.Strings.begin() + std::ptrdiff_t(n))));
        }
        return true;
    }
    // Each of these accepts both one aggregate and a plain array of the same length, so three
    // floats in an array are written as a V3f, just like a single triple.
    const bool vec2 = s.Is(2, 0) || s.Is(1, 2);
    const bool vec3 = s.Is(3, 0) || s.Is(1, 3);
    const bool m33 = s.Is(9, 0) || s.Is(1, 9);
    const bool m44 = s.Is(16, 0) || s.Is(1, 16);
    const bool box = s.Is(2, 2);
    switch (s.Element) {
    case Base::Float: {
        const auto f = ElementsAs<float>(v, s);
        if (!f) return false;
        const std::vector<float>& x = *f;
        // The fixed shapes are tried before the general list. An array of 9 floats becomes an M33f
        // and one of 5 a float vector, while 8 floats become chromaticities only under that name.
        // Moving the list test up would swallow the others.
        if (s.Is(1, 0)) {
            Insert(header, name, Imf::FloatAttribute(x[0]));
        } else if (vec2) {
            Insert(header, name, Imf::V2fAttribute(Imath::V2f(x[0], x[1])));
        } else if (vec3) {
            Insert(header, name, Imf::V3fAttribute(Imath::V3f(x[0], x[1], x[2])));
        } else if (m33) {
            Insert(header, name, Imf::M33fAttribute(Imath::M33f(x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7], x[8])));
        } else if (m44) {
            Insert(header, name,
                   Imf::M44fAttribute(Imath::M44f(x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7], x[8], x[9], x[10],
                                                  x[11], x[12], x[13], x[14], x[15])));
        } else if (box) {
            Insert(header, name, Imf::Box2fAttribute(Imath::Box2f(Imath::V2f(x[0], x[1]), Imath::V2f(x[2], x[3]))));
        } else if (name == "chromaticities" && s.Is(1, 8)) {
            Insert(header, name,
                   Imf::ChromaticitiesAttribute(Imf::Chromaticities(Imath::V2f(x[0], x[1]), Imath::V2f(x[2], x[3]),
                                                                    Imath::V2f(x[4], x[5]), Imath::V2f(x[6], x[7]))));
        } else if (s.ArrayLength > 0) {
            Insert(header, name, Imf::FloatVectorAttribute(x));
        } else {
            return false;
        }
        return true;
    }
    case Base::Half: {
        // Only a single half is taken. Its 16 bits are reinterpreted, not converted as an integer,
        // and then widened to float, which holds every half value exactly.
        if (!s.Is(1, 0) || v.Bytes.size() < 2) return false;
        std::uint16_t bits;
        std::memcpy(&bits, v.Bytes.data(), 2);
        Insert(header, name, Imf::FloatAttribute(float(Imath::half(Imath::half::FromBits, bits))));
        return true;
    }
    case Base::Double: {
        const auto d = ElementsAs<double>(v, s);
        if (!d) return false;
        const std::vector<double>& x = *d;
        // Unlike floats, doubles have no list form here, so an array of 5 doubles is refused.
        if (s.Is(1, 0)) {
            Insert(header, name, Imf::DoubleAttribute(x[0]));
        } else if (vec2) {
            Insert(header, name, Imf::V2dAttribute(Imath::V2d(x[0], x[1])));
        } else if (vec3) {
            Insert(header, name, Imf::V3dAttribute(Imath::V3d(x[0], x[1], x[2])));
        } else if (m33) {
            Insert(header, name, Imf::M33dAttribute(Imath::M33d(x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7], x[8])));
        } else if (m44) {
            Insert(header, name,
                   Imf::M44dAttribute(Imath::M44d(x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7], x[8], x[9], x[10],
                                                  x[11], x[12], x[13], x[14], x[15])));
        } else {
            return false;
        }
        return true;
    }
    case Base::Int32:
    case Base::UInt32: {
        // Both types are read as signed ints, so an unsigned 4294967295 is written as -1. The flag
        // remembers the original type for the time code and key code tests below.
        const bool unsignedInts = s.Element == Base::UInt32;
        const auto i = ElementsAs<std::int32_t>(v, s);
        if (!i) return false;
        const std::vector<std::int32_t>& x = *i;
        // The order matters: a time code is an array of two and a rational a pair, so both would
        // also pass as vec2. Testing their semantics first keeps them from being written as a V2i.
        if (s.Is(1, 0)) {
            Insert(header, name, Imf::IntAttribute(x[0]));
        } else if (unsignedInts && s.Semantics == Meaning::TimeCode && s.Is(1, 2)) {
            // The casts bring back the unsigned bits that went through the signed vector.
            Insert(header, name, Imf::TimeCodeAttribute(Imf::TimeCode(std::uint32_t(x[0]), std::uint32_t(x[1]))));
        } else if (!unsignedInts && s.Semantics == Meaning::KeyCode && s.Is(1, 7)) {
            // A key code OpenEXR cannot hold (perforations out of its ranges) is left out:
            // written, it would make the file unreadable.
            try {
                Insert(header, name, Imf::KeyCodeAttribute(Imf::KeyCode(x[0], x[1], x[2], x[3], x[4], x[5], x[6])));
            } catch (const std::exception&) {
                return false;
            }
        } else if (s.Semantics == Meaning::Rational && s.Is(2, 0)) {
            Insert(header, name, Imf::RationalAttribute(Imf::Rational(x[0], std::uint32_t(x[1]))));
        } else if (vec2) {
            Insert(header, name, Imf::V2iAttribute(Imath::V2i(x[0], x[1])));
        } else if (vec3) {
            Insert(header, name, Imf::V3iAttribute(Imath::V3i(x[0], x[1], x[2])));
        } else if (box) {
            Insert(header, name, Imf::Box2iAttribute(Imath::Box2i(Imath::V2i(x[0], x[1]), Imath::V2i(x[2], x[3]))));
        } else {
            return false;
        }
        return true;
    }
    case Base::Int16:
    case Base::UInt16: {
        // 16-bit values are widened to a 32-bit int attribute, and only single ones are taken.
        if (!s.Is(1, 0)) return false;
        const auto i = ElementsAs<std::int32_t>(v, s);
        if (!i) return false;
        Insert(header, name, Imf::IntAttribute((*i)[0]));
        return true;
    }
    default: return false;  // bytes (blobs: ICC profiles, Exif blocks), 64-bit integers
    }
}

// Names the library's writer gives their OpenEXR names, with the one type each must have
// (a float also takes an integer); an empty name: left out.
enum class Expect { Any, String, Float, Matrix, TimeCode, KeyCode };
struct WriteName {
    std::string_view Library, Exr;
    Expect Type;
};
// WriteAttributes stops at the first row that matches.
constexpr WriteName WriteNames[] = {
    {"worldtocamera", "worldToCamera", Expect::Matrix},
    {"worldtoscreen", "worldToScreen", Expect::Matrix},
    {"worldtoNDC", "worldToNDC", Expect::Matrix},
    {"DateTime", "capDate", Expect::String},
    {"ImageDescription", "comments", Expect::String},
    {"Copyright", "owner", Expect::String},
    {"PixelAspectRatio", "pixelAspectRatio", Expect::Float},
    {"XResolution", "xDensity", Expect::Float},
    {"ExposureTime", "expTime", Expect::Float},
    {"FNumber", "aperture", Expect::Float},
    {"openexr:dwaCompressionLevel", "dwaCompressionLevel", Expect::Float},
    {"smpte:TimeCode", "timeCode", Expect::TimeCode},
    {"smpte:KeyCode", "keyCode", Expect::KeyCode},
    {"YResolution", "", Expect::Any},
    {"planarconfig", "", Expect::Any},
    {"openexr:roundingmode", "", Expect::Any},  // tiles only; written files are scanlines
};

// Stricter than PutValue: a matrix must be one aggregate of 16 floats, not an array of 16, and a
// float may come as Int32 but not as Double or Half.
bool Matches(const MetaValue& v, Expect e) {
    const Shape s = ShapeOf(v);
    switch (e) {
    case Expect::Any: return true;
    case Expect::String: return s.Element == Base::String && s.Is(1, 0);
    case Expect::Float: return (s.Element == Base::Float || s.Element == Base::Int32) && s.Is(1, 0);
    case Expect::Matrix: return s.Element == Base::Float && s.Is(16, 0);
    case Expect::TimeCode: return s.Element == Base::UInt32 && s.Semantics == Meaning::TimeCode && s.Is(1, 2);
    case Expect::KeyCode: return s.Element == Base::Int32 && s.Semantics == Meaning::KeyCode && s.Is(1, 7);
    }
    return false;
}

// The image library's formats, whose names prefix their own settings; the writer leaves
// out every other format's.
constexpr std::string_view LibraryFormats[] = {
    "tiff", "jpeg", "bmp", "cineon", "dds", "dicom", "dpx", "ffmpeg", "fits", "gif", "heif", "hdr", "ico", "iff",
    "jpeg2000", "null", "openvdb", "png", "pnm", "psd", "raw", "rla", "sgi", "softimage", "targa", "term", "webp",
    "zfile"};

// Compares the whole text before the first colon, in any case: "PNG:x" is another format's
// setting, while "openexr:x" and names without a colon are not.
bool OtherFormatsSetting(std::string_view name) {
    const std::size_t colon = name.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view prefix = name.substr(0, colon);
    return std::any_of(std::begin(LibraryFormats), std::end(LibraryFormats),
                       [&](std::string_view f) { return SameText(f, prefix); });
}

// Leaves out untouched on failure, so the caller's starting value stands. Integers and doubles are
// refused as well.
bool Float(const MetaValue* v, float& out) {
    if (v == nullptr || v->Type.Element != Base::Float || v->Type.Aggregate != 1 || v->Type.Array ||
        v->Bytes.size() < 4) {
        return false;
    }
    std::memcpy(&out, v->Bytes.data(), 4);
    return true;
}

// Gives the first match, as a pointer into m.Values. Adding a value may move the vector's storage,
// so the pointer should not be kept across that.
MetaValue* FindAnyCase(FileMetadata& m, std::string_view name) {
    for (MetaValue& v : m.Values) {
        if (SameText(v.Name, name)) return &v;
    }
    return nullptr;
}

void SetFloatAnyCase(FileMetadata& m, std::string_view name, float value) {
    // The replacement is built completely, with a copy of the name, before it overwrites the
    // entry. That keeps the spelling the caller used, while the type becomes a single float
    // whatever it was before.
    if (MetaValue* v = FindAnyCase(m, name)) {
        *v = MetaValue{v->Name, ValueType{Base::Float}, std::vector<std::uint8_t>(4), {}};
        std::memcpy(v->Bytes.data(), &value, 4);
    } else {
        m.SetFloat(std::string(name), value);
    }
}

std::string Now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // std::tm counts years from 1900 and months from 0, hence the additions: month 2 prints as 03.
    return fmt::format("{:04}:{:02}:{:02} {:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                       local.tm_hour, local.tm_min, local.tm_sec);
}

// "zip", "dwaa:200", "PIZ": the compression and its level; unknown names are zip.
void SetCompression(Imf::Header& header, const std::string& text, bool& dwa, float& dwaLevel) {
    // Without a colon, find gives npos and substr(0, npos) takes the whole text as the name.
    const std::size_t colon = text.find(':');
    const std::string name = text.substr(0, colon);
    int level = 0;
    if (colon != std::string::npos) {
        try {
            // std::stoi throws on text without a leading number and on numbers too large for an
            // int. Both end as level 0, which the tests below treat as no level given.
            level = std::stoi(text.substr(colon + 1));
        } catch (const std::exception&) {
            level = 0;
        }
    }
    Imf::Compression c = Imf::ZIP_COMPRESSION;
    for (int k = 0; k < int(Imf::NUM_COMPRESSION_METHODS); ++k) {
        if (SameText(name, CompressionName(Imf::Compression(k)))) c = Imf::Compression(k);
    }
    header.compression() = c;
    dwa = c == Imf::DWAA_COMPRESSION || c == Imf::DWAB_COMPRESSION;
    // "zip:6" sets level 6; "zip:12" is out of range and leaves the header's own level as it was.
    if ((c == Imf::ZIP_COMPRESSION || c == Imf::ZIPS_COMPRESSION) && level >= 1 && level <= 9) {
        header.zipCompressionLevel() = level;
    }
    // "dwaa:200" gives 200, while "dwaa", "dwaa:0" and "dwaa:-5" give 45. For other compressions
    // the number goes unused, since the caller looks at dwa first.
    dwaLevel = dwa && level > 0 ? float(level) : 45.0f;
}

}  // namespace

void WriteAttributes(const FileMetadata& metadata, Imf::Header& header) {
    // What the library's writer adds to the values before it writes them: the date when none
    // is given, the pixels' aspect from the resolutions, and the resolution in inches.
    FileMetadata m = metadata;
    if (FindAnyCase(m, "DateTime") == nullptr) m.SetString("DateTime", Now());
    float xres = 0, yres = 0, aspect = 0;
    // Both must be single floats and not zero; the zero test protects the division below.
    const bool resolutions = Float(FindAnyCase(m, "XResolution"), xres) && Float(FindAnyCase(m, "YResolution"), yres) &&
                             xres != 0 && yres != 0;
    Float(FindAnyCase(m, "PixelAspectRatio"), aspect);
    if (resolutions) {
        if (aspect == 0) SetFloatAnyCase(m, "PixelAspectRatio", xres / yres);
        if (const MetaValue* unit = FindAnyCase(m, "ResolutionUnit");
            unit != nullptr && unit->Type.Element == Base::String && !unit->Strings.empty() && unit->Strings[0] == "cm") {
            SetFloatAnyCase(m, "XResolution", float(xres / 2.54));
        }
    }
    bool dwa = false;
    float dwaLevel = 45.0f;
    for (const MetaValue& v : m.Values) {
        const std::string& given = v.Name;
        if (given.empty()) continue;
        // The name starts as given. After the table, renamed with an empty name means the entry is
        // dropped, and otherwise name holds what goes into the file.
        std::string name = given;
        bool renamed = false;
        for (const WriteName& w : WriteNames) {
            // By either name, in any case: "keycode" is keyCode too.
            if (!SameText(given, w.Library) && (w.Exr.empty() || !SameText(given, w.Exr))) continue;
            if (w.Exr.empty()) {
                renamed = true;
                name.clear();
                break;
            }
            // A value of the wrong type is dropped rather than written under its OpenEXR name,
            // where readers expect one particular type.
            if (!Matches(v, w.Type)) {
                name.clear();
            } else {
                name = std::string(w.Exr);
            }
            renamed = true;
            break;
        }
        if (renamed && name.empty()) continue;
        // Guards each use of Strings[0] below: true only for a single string that is really there.
        const bool text = v.Type.Element == Base::String && !v.Type.Array && !v.Strings.empty();
        // Compression is a header field of its own type, so the entry ends here even when it is
        // not text and never reaches PutValue as a string.
        if (SameText(given, "compression")) {
            if (text) SetCompression(header, v.Strings[0], dwa, dwaLevel);
            continue;
        }
        if (SameText(given, "openexr:lineOrder")) {
            if (text) {
                const std::string& o = v.Strings[0];
                // These compare exactly, case included. Other words leave the header's line order
                // unchanged.
                if (o == "increasingY") header.lineOrder() = Imf::INCREASING_Y;
                if (o == "decreasingY") header.lineOrder() = Imf::DECREASING_Y;
                if (o == "randomY") header.lineOrder() = Imf::RANDOM_Y;
            }
            continue;
        }
        if (given.size() >= 5 && SameText(std::string_view(given).substr(0, 5), "oiio:") &&
            !SameText(given, "oiio:ConstantColor") && !SameText(given, "oiio:AverageColor") &&
            !SameText(given, "oiio:SHA-1")) {
            continue;  // how a reader saw its file
        }
        if (OtherFormatsSetting(given)) continue;
        // An integer given for a float attribute is converted, so 2 is stored as 2.0. PutValue
        // would make an int attribute of it, which the header refuses for pixelAspectRatio because
        // it already holds that name as a float.
        if (renamed && Matches(v, Expect::Float) && v.Type.Element == Base::Int32) {
            std::int32_t i;
            std::memcpy(&i, v.Bytes.data(), 4);
            Insert(header, name, Imf::FloatAttribute(float(i)));
            continue;
        }
        // The result is ignored on purpose: a value with no OpenEXR form is left out and the
        // others are still written.
        PutValue(header, name, v);
        // The text itself was written just above; the envmap attribute is added because
        // ReadAttributes derives the environment type from it.
        if (SameText(given, "textureformat") && text) {
            if (SameText(v.Strings[0], "LatLong Environment")) {
                Insert(header, "envmap", Imf::EnvmapAttribute(Imf::ENVMAP_LATLONG));
            } else if (SameText(v.Strings[0], "CubeFace Environment")) {
                Insert(header, "envmap", Imf::EnvmapAttribute(Imf::ENVMAP_CUBE));
            }
        }
    }
    // This has to follow the loop, since the entries can come in any order and a
    // dwaCompressionLevel entry may stand after the compression.
    if (dwa) {
        // The level the compression names (45 when it names none) wins over a level the
        // values give.
        Insert(header, "dwaCompressionLevel", Imf::FloatAttribute(dwaLevel));
        header.dwaCompressionLevel() = dwaLevel;
    }
}

}  // namespace Quivara::Cli::Files::Exr

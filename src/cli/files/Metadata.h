// A file's metadata as the file side keeps it between reading an input and writing its
// output: named, typed values in the order the file gave them. Every back-end reads into
// and writes from this one record, so that what one format read is written where another
// keeps it, and no image library's own attribute list leaves its back-end.
//
// The names are one vocabulary across formats: "ImageDescription", "Artist", "Copyright",
// "DateTime", "Software", "Orientation", "XResolution", "YResolution", "ResolutionUnit",
// "PixelAspectRatio", "oiio:ColorSpace", "oiio:Gamma", and a format's own values under
// its prefix ("png:", "tiff:", "jpeg:", "openexr:", "dpx:"), as the image library names
// them. The blobs a format carries whole are kept as bytes under these names: the ICC
// profile ("ICCProfile"), the Exif block as it lies in a JPEG's APP1 or a PNG's eXIf
// chunk, from its TIFF header on ("exif:Block"), the XMP packet ("XMP:Packet"), and the
// IPTC records ("IPTC:Block").
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Quivara::Cli::Files {

// What a value holds: `Count` elements of `Base`, each an aggregate of `Aggregate` of
// them (a 2-vector, a 4x4 matrix), with a meaning for readers that tell (a rational is
// two Int32 per element, a time code two UInt32). Mirrors what image formats store, so
// that a value makes the round trip through any back-end unchanged.
struct ValueType {
    enum class Base : std::uint8_t { UInt8, Int8, UInt16, Int16, UInt32, Int32, UInt64, Int64, Half, Float, Double, String };
    enum class Meaning : std::uint8_t { None, Colour, Point, Vector, Normal, TimeCode, KeyCode, Rational, Box };

    Base Element = Base::UInt8;
    std::uint8_t Aggregate = 1;  // 1 scalar, 2 to 4 a vector, 9 a 3x3 matrix, 16 a 4x4
    Meaning Semantics = Meaning::None;
    std::int32_t Count = 1;  // elements (aggregates); a blob is Count UInt8
    bool Array = false;  // an array even of one element (a blob), rather than a single value

    std::size_t ElementBytes() const;  // one aggregate's bytes; a string's pointer counts 0
    bool operator==(const ValueType&) const = default;
};

// One named value. Numbers are kept as the bytes of their elements in the machine's
// order; strings as strings.
struct MetaValue {
    std::string Name;
    ValueType Type;
    std::vector<std::uint8_t> Bytes;  // Count * ElementBytes()
    std::vector<std::string> Strings;  // Count strings, for Base::String

    bool operator==(const MetaValue&) const = default;
};

struct FileMetadata {
    std::vector<MetaValue> Values;

    const MetaValue* Find(std::string_view name) const;
    // Replaces a value of the same name, in its place; otherwise appends.
    void Set(MetaValue value);
    void Erase(std::string_view name);

    // The common shapes, built and read back.
    void SetString(std::string name, std::string value);
    void SetInt(std::string name, std::int32_t value);
    void SetFloat(std::string name, float value);
    void SetBlob(std::string name, std::span<const std::uint8_t> bytes);
    std::optional<std::string> String(std::string_view name) const;
    std::optional<std::int32_t> Int(std::string_view name) const;  // any integer type, or a float that is whole
    std::optional<float> Float(std::string_view name) const;       // any scalar number
    std::optional<std::span<const std::uint8_t>> Blob(std::string_view name) const;  // UInt8 or Int8 of any count

    bool operator==(const FileMetadata&) const = default;
};

// The image library's own look-ups, which ignore case: the first value whose name is
// `name` but for case (of `element` type where one is given), and a value set as it sets
// an attribute, in the place of one of that name but for case, which takes the new name.
const MetaValue* FindIgnoringCase(const FileMetadata& metadata, std::string_view name,
                                  std::optional<ValueType::Base> element = std::nullopt);
void SetIgnoringCase(FileMetadata& metadata, MetaValue value);
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// The blobs kept whole, by name.
inline constexpr std::string_view IccProfileName = "ICCProfile";
inline constexpr std::string_view ExifBlockName = "exif:Block";
inline constexpr std::string_view XmpPacketName = "XMP:Packet";
inline constexpr std::string_view IptcBlockName = "IPTC:Block";

// "ImageDescription: "desc"" lines, one a value, for messages and test failures.
std::string Describe(const MetaValue& value);

}  // namespace Quivara::Cli::Files

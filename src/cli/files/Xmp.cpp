/*
 * Reads XMP packets into typed metadata values and writes a few namespaces of those values back as
 * a packet, keeping to the library's own behaviour in both directions. Decode cuts each
 * rdf:Description out of the packet by text search, parses it, and has one Reader walk the tree.
 * Each attribute or run of text goes to Add, which picks a type from the table, then from the Exif
 * tags, then from the look of the text. Values land in the caller's metadata as they are met, so
 * order matters: later ones extend or replace earlier ones. Input this reader will not follow
 * raises LibraryOnly, which Decode returns. Encode uses the same table in reverse.
 */
#include "Xmp.h"

#include "Exif.h"
#include "FormatNames.h"

#include <fmt/format.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <optional>
#include <vector>

namespace Quivara::Cli::Files::Xmp {
namespace {

using B = ValueType::Base;

// How the library's table types a property: its text as it is, or a list of them joined
// with "; " (each new one once); an int read as far as it reads, or "true" (any case) as
// 1; a float read as far as it reads; or left out.
enum class Kind : std::uint8_t { String, List, Int, Bool, Float, Ignore };
using K = Kind;

// Several packet names may share one value name: dc:Creator and tiff:Artist both become Artist, so
// the two land on the same value. An Ignore row has an empty Name, which must never be used to
// store anything; Add returns before it would.
struct Property {
    const char* Xmp;   // as the packet names it
    const char* Name;  // the value's name
    Kind Type;
};

// The library's table, as its reader shows it (the tests hold each entry to it).
constexpr Property Properties[] = {
    {"GPano:CaptureSoftware", "GPano:CaptureSoftware", K::String},
    {"GPano:CroppedAreaImageHeightPixels", "GPano:CroppedAreaImageHeightPixels", K::Int},
    {"GPano:CroppedAreaImageWidthPixels", "GPano:CroppedAreaImageWidthPixels", K::Int},
    {"GPano:CroppedAreaLeftPixels", "GPano:CroppedAreaLeftPixels", K::Int},
    {"GPano:CroppedAreaTopPixels", "GPano:CroppedAreaTopPixels", K::Int},
    {"GPano:ExposureLockUsed", "GPano:ExposureLockUsed", K::Bool},
    {"GPano:FirstPhotoDate", "GPano:FirstPhotoDate", K::String},
    {"GPano:FullPanoHeightPixels", "GPano:FullPanoHeightPixels", K::Int},
    {"GPano:FullPanoWidthPixels", "GPano:FullPanoWidthPixels", K::Int},
    {"GPano:InitialCameraDolly", "GPano:InitialCameraDolly", K::Float},
    {"GPano:InitialHorizontalFOVDegrees", "GPano:InitialHorizontalFOVDegrees", K::Float},
    {"GPano:InitialViewHeadingDegrees", "GPano:InitialViewHeadingDegrees", K::Int},
    {"GPano:InitialViewPitchDegrees", "GPano:InitialViewPitchDegrees", K::Int},
    {"GPano:InitialViewRollDegrees", "GPano:InitialViewRollDegrees", K::Int},
    {"GPano:LargestValidInteriorRectHeight", "GPano:LargestValidInteriorRectHeight", K::Int},
    {"GPano:LargestValidInteriorRectLeft", "GPano:LargestValidInteriorRectLeft", K::Int},
    {"GPano:LargestValidInteriorRectTop", "GPano:LargestValidInteriorRectTop", K::Int},
    {"GPano:LargestValidInteriorRectWidth", "GPano:LargestValidInteriorRectWidth", K::Int},
    {"GPano:LastPhotoDate", "GPano:LastPhotoDate", K::String},
    {"GPano:PoseHeadingDegrees", "GPano:PoseHeadingDegrees", K::Float},
    {"GPano:PosePitchDegrees", "GPano:PosePitchDegrees", K::Float},
    {"GPano:PoseRollDegrees", "GPano:PoseRollDegrees", K::Float},
    {"GPano:ProjectionType", "GPano:ProjectionType", K::String},
    {"GPano:SourcePhotosCount", "GPano:SourcePhotosCount", K::Int},
    {"GPano:StitchingSoftware", "GPano:StitchingSoftware", K::String},
    {"GPano:UsePanoramaViewer", "GPano:UsePanoramaViewer", K::Bool},
    {"Iptc4xmpCore:CiAdrCity", "IPTC:ContactInfoCity", K::String},
    {"Iptc4xmpCore:CiAdrCtry", "IPTC:ContactInfoCountry", K::String},
    {"Iptc4xmpCore:CiAdrExtadr", "IPTC:ContactInfoAddress", K::String},
    {"Iptc4xmpCore:CiAdrPcode", "IPTC:ContactInfoPostalCode", K::String},
    {"Iptc4xmpCore:CiAdrRegion", "IPTC:ContactInfoState", K::String},
    {"Iptc4xmpCore:CiEmailWork", "IPTC:ContactInfoEmail", K::String},
    {"Iptc4xmpCore:CiTelWork", "IPTC:ContactInfoPhone", K::String},
    {"Iptc4xmpCore:CiUrlWork", "IPTC:ContactInfoURL", K::String},
    {"Iptc4xmpCore:ContactInfoDetails", "IPTC:Contact", K::String},
    {"Iptc4xmpCore:CountryCode", "IPTC:CountryCode", K::String},
    {"Iptc4xmpCore:CreatorContactInfo", "IPTC:CreatorContactInfo", K::String},
    {"Iptc4xmpCore:IntellectualGenre", "IPTC:IntellectualGenre", K::String},
    {"Iptc4xmpCore:Location", "IPTC:Sublocation", K::String},
    {"Iptc4xmpCore:Scene", "IPTC:SceneCode", K::List},
    {"Iptc4xmpCore:SubjectCode", "IPTC:SubjectCode", K::List},
    {"Iptc4xmpExt:PersonInImage", "IPTC:PersonInImage", K::List},
    {"aux:Firmware", "aux:Firmware", K::String},
    {"crs:AutoBrightness", "crs:AutoBrightness", K::Bool},
    {"crs:AutoContrast", "crs:AutoContrast", K::Bool},
    {"crs:AutoExposure", "crs:AutoExposure", K::Bool},
    {"crs:AutoShadows", "crs:AutoShadows", K::Bool},
    {"crs:BlueHue", "crs:BlueHue", K::Int},
    {"crs:BlueSaturation", "crs:BlueSaturation", K::Int},
    {"crs:Brightness", "crs:Brightness", K::Int},
    {"crs:CameraProfile", "crs:CameraProfile", K::String},
    {"crs:ChromaticAberrationB", "crs:ChromaticAberrationB", K::Int},
    {"crs:ChromaticAberrationR", "crs:ChromaticAberrationR", K::Int},
    {"crs:ColorNoiseReduction", "crs:ColorNoiseReduction", K::Int},
    {"crs:Contrast", "crs:Contrast", K::Int},
    {"crs:CropAngle", "crs:CropAngle", K::Float},
    {"crs:CropBottom", "crs:CropBottom", K::Float},
    {"crs:CropHeight", "crs:CropHeight", K::Float},
    {"crs:CropLeft", "crs:CropLeft", K::Float},
    {"crs:CropRight", "crs:CropRight", K::Float},
    {"crs:CropTop", "crs:CropTop", K::Float},
    {"crs:CropUnits", "crs:CropUnits", K::Int},
    {"crs:CropWidth", "crs:CropWidth", K::Float},
    {"crs:Exposure", "crs:Exposure", K::Float},
    {"crs:GreenHue", "crs:GreenHue", K::Int},
    {"crs:GreenSaturation", "crs:GreenSaturation", K::Int},
    {"crs:HasCrop", "crs:HasCrop", K::Bool},
    {"crs:HasSettings", "crs:HasSettings", K::Bool},
    {"crs:LuminanceSmoothing", "crs:LuminanceSmoothing", K::Int},
    {"crs:RawFileName", "crs:RawFileName", K::String},
    {"crs:RedHue", "crs:RedHue", K::Int},
    {"crs:RedSaturation", "crs:RedSaturation", K::Int},
    {"crs:Saturation", "crs:Saturation", K::Int},
    {"crs:ShadowTint", "crs:ShadowTint", K::Int},
    {"crs:Shadows", "crs:Shadows", K::Int},
    {"crs:Sharpness", "crs:Sharpness", K::Int},
    {"crs:Temperature", "crs:Temperature", K::Int},
    {"crs:Tint", "crs:Tint", K::Int},
    {"crs:ToneCurve", "crs:ToneCurve", K::String},
    {"crs:ToneCurveName", "crs:ToneCurveName", K::String},
    {"crs:Version", "crs:Version", K::String},
    {"crs:VignetteAmount", "crs:VignetteAmount", K::Int},
    {"crs:VignetteMidpoint", "crs:VignetteMidpoint", K::Int},
    {"crs:WhiteBalance", "crs:WhiteBalance", K::String},
    {"dc:Creator", "Artist", K::String},
    {"dc:Description", "ImageDescription", K::String},
    {"dc:Rights", "Copyright", K::String},
    {"dc:format", "", K::Ignore},
    {"dc:keywords", "Keywords", K::List},
    {"dc:subject", "Keywords", K::List},
    {"dc:title", "IPTC:ObjectName", K::String},
    {"exif:ColorSpace", "Exif:ColorSpace", K::Int},
    {"exif:PixelXDimension", "", K::Ignore},
    {"exif:PixelYDimension", "", K::Ignore},
    {"exifEX:PhotographicSensitivity", "Exif:ISOSpeedRatings", K::Int},
    {QUIVARA_XMP_IPTC("AuthorsPosition"), "IPTC:AuthorsPosition", K::String},
    {QUIVARA_XMP_IPTC("CaptionWriter"), "IPTC:CaptionWriter", K::String},
    {QUIVARA_XMP_IPTC("Category"), "IPTC:Category", K::String},
    {QUIVARA_XMP_IPTC("City"), "IPTC:City", K::String},
    {QUIVARA_XMP_IPTC("Country"), "IPTC:Country", K::String},
    {QUIVARA_XMP_IPTC("Credit"), "IPTC:Provider", K::String},
    {QUIVARA_XMP_IPTC("DateCreated"), "DateTime", K::String},
    {QUIVARA_XMP_IPTC("Headline"), "IPTC:Headline", K::String},
    {QUIVARA_XMP_IPTC("History"), "ImageHistory", K::String},
    {QUIVARA_XMP_IPTC("Instructions"), "IPTC:Instructions", K::String},
    {QUIVARA_XMP_IPTC("Source"), "IPTC:Source", K::String},
    {QUIVARA_XMP_IPTC("State"), "IPTC:State", K::String},
    {QUIVARA_XMP_IPTC("SupplementalCategories"), "IPTC:SupplementalCategories", K::List},
    {QUIVARA_XMP_IPTC("TransmissionReference"), "IPTC:TransmissionReference", K::String},
    {QUIVARA_XMP_IPTC("Urgency"), QUIVARA_XMP_IPTC("Urgency"), K::Int},
    {"tiff:Artist", "Artist", K::String},
    {"tiff:Compression", "tiff:Compression", K::Int},
    {"tiff:Copyright", "Copyright", K::String},
    {"tiff:DateTime", "DateTime", K::String},
    {"tiff:ImageDescription", "ImageDescription", K::String},
    {"tiff:Make", "Make", K::String},
    {"tiff:Model", "Model", K::String},
    {"tiff:Orientation", "Orientation", K::Int},
    {"tiff:PhotometricInterpretation", "tiff:PhotometricInterpretation", K::Int},
    {"tiff:PlanarConfiguration", "tiff:PlanarConfiguration", K::Int},
    {"tiff:ResolutionUnit", "ResolutionUnit", K::Int},
    {"tiff:Software", "Software", K::String},
    {"tiff:XResolution", "XResolution", K::Float},
    {"tiff:YResolution", "YResolution", K::Float},
    {"tiff:subfiletype", "tiff:subfiletype", K::Int},
    {"xmp:CreateDate", "DateTime", K::String},
    {"xmp:CreatorTool", "Software", K::String},
    {"xmp:Label", "IPTC:Label", K::String},
    {"xmp:MetadataDate", "IPTC:MetadataDate", K::String},
    {"xmp:ModifyDate", "IPTC:ModifyDate", K::String},
    {"xmp:Rating", "IPTC:Rating", K::Int},
    {"xmpMM:DocumentID", "IPTC:DocumentID", K::String},
    {"xmpMM:History", "ImageHistory", K::List},
    {"xmpMM:InstanceID", "IPTC:InstanceID", K::String},
    {"xmpMM:OriginalDocumentID", "IPTC:OriginalDocumentID", K::String},
    {"xmpRights:Marked", "IPTC:CopyrightStatus", K::Bool},
    {"xmpRights:UsageTerms", "IPTC:RightsUsageTerms", K::String},
    {"xmpRights:WebStatement", "IPTC:CopyrightInfoURL", K::String},
};

// Compares without regard to case and takes the first row that matches, so "TIFF:make" finds
// tiff:Make. Null is no error: Add then goes on to the Exif tags and to the text itself.
const Property* PropertyNamed(std::string_view xmp) {
    for (const Property& p : Properties) {
        if (EqualsIgnoringCase(p.Xmp, xmp)) return &p;
    }
    return nullptr;
}

// ---- The library's readings of text ---------------------------------------------------------

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// An int as the library reads one: spaces, a sign, decimal digits, held to the int's range;
// `end` past the digits (the start when there are none).
std::int32_t LeadingInt(std::string_view s, std::size_t& end) {
    std::size_t i = 0;
    while (i < s.size() && IsSpace(s[i])) ++i;
    bool negative = false;
    // A sign is stepped over even when no digit follows; the check on `digits` below then rejects
    // the text as a whole.
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    const std::size_t digits = i;
    std::int64_t v = 0;
    bool over = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        // Adding stops once the value has passed 2^40, so v stays near ten times that at most and
        // cannot overflow 64 bits however many digits come. The loop still runs over the remaining
        // digits, because `end` must land after the last of them.
        if (!over) v = v * 10 + (s[i] - '0');
        if (v > std::int64_t{1} << 40) over = true;
    }
    // With no digit, `end` goes back to 0 even when spaces or a sign were passed. Callers tell a
    // real 0 from no number by end > 0.
    if (i == digits) {
        end = 0;
        return 0;
    }
    end = i;
    if (negative) v = -v;
    // Needed apart from the clamp, since a value cut off in mid-number is no longer the number
    // written.
    if (over) return negative ? INT32_MIN : INT32_MAX;
    // Catches what is past an int but below the 2^40 mark: "3000000000" comes out as 2147483647.
    return std::int32_t(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// Made once and kept for the life of the process. Reading through it keeps the decimal point a '.'
// whatever locale the process has set; with plain strtof a comma locale would read "1.5" as 1.
locale_t CLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c;
}

// A float as the library reads one: C's reading (hex, "inf", "nan" too), to a float;
// `end` past what was read.
float LeadingFloat(const std::string& s, std::size_t& end) {
    char* stop = nullptr;
    const float f = strtof_l(s.c_str(), &stop, CLocale());
    // strtof_l leaves `stop` at the start of the text when it can read nothing, so `end` is 0 in
    // that case, the same signal LeadingInt gives.
    end = std::size_t(stop - s.c_str());
    return f;
}

// `at` must not be past the end of the text. Exactly at the end there is nothing left to test and
// the answer is true, which is the usual case of a number with nothing after it.
bool OnlySpacesFrom(std::string_view s, std::size_t at) {
    return std::all_of(s.begin() + std::ptrdiff_t(at), s.end(), IsSpace);
}

// The whole text must be the number, spaces aside: "12 " is an int, while "12a", "1.5" and "" are
// not. A whole number too large for an int still counts, and is then held to the int's range.
bool IsInt(std::string_view s) {
    std::size_t end = 0;
    LeadingInt(s, end);
    return end > 0 && OnlySpacesFrom(s, end);
}

// Accepts whole numbers too, so AddUntyped has to ask IsInt first. Words that C reads as floats,
// such as "nan" or "infinity", pass as well and are stored as numbers.
bool IsFloat(const std::string& s) {
    std::size_t end = 0;
    LeadingFloat(s, end);
    return end > 0 && OnlySpacesFrom(s, end);
}

// The result points into the argument's characters and must not outlive them. Text of nothing but
// spaces gives an empty view.
std::string_view Strip(std::string_view s) {
    constexpr std::string_view space = " \t\n\r\f\v";
    const std::size_t first = s.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

// ---- Values ---------------------------------------------------------------------------------

template <class T>
MetaValue Numbers(std::string name, B base, const std::vector<T>& values, bool array) {
    // The elements are stored as raw bytes in the machine's own order, the form ElementAt reads
    // back. `array` is kept apart from the count, so that an array of one element differs from a
    // single value.
    MetaValue v;
    v.Name = std::move(name);
    v.Type.Element = base;
    v.Type.Count = std::int32_t(values.size());
    v.Type.Array = array;
    v.Bytes.resize(values.size() * sizeof(T));
    // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!values.empty()) std::memcpy(v.Bytes.data(), values.data(), v.Bytes.size());
    return v;
}

// A string value keeps its text in Strings and leaves Bytes empty, which is why code reading old
// values must branch on the element type before touching either.
MetaValue Text(std::string name, std::string text) {
    return MetaValue{std::move(name), ValueType{B::String}, {}, {std::move(text)}};
}

// Copies the element out because the byte buffer promises no alignment for T. There is no bounds
// check here: the caller first makes sure that Bytes holds Count elements.
template <class T>
T ElementAt(const MetaValue& v, std::size_t i) {
    T t;
    std::memcpy(&t, v.Bytes.data() + i * sizeof(T), sizeof(T));
    return t;
}

// The elements of an earlier value as the library carries them into an array it extends:
// integers as ints (a string read as one), and anything but an int as a float (a string
// read as one); the rest as 0. False: a value whose shape this reader does not know.
bool OldInts(const MetaValue& v, std::vector<std::int32_t>& out) {
    // An element made of several numbers has no place in a flat list of ints. The false makes
    // AddUntyped raise LibraryOnly instead of guessing.
    if (v.Type.Aggregate != 1) return false;
    const std::size_t n = std::size_t(std::max(v.Type.Count, 0));
    if (v.Type.Element == B::String) {
        if (v.Strings.size() < n) return false;
        // Text that is an int and nothing else; any other text is 0.
        for (const std::string& s : v.Strings) {
            std::size_t end = 0;
            const std::int32_t i = LeadingInt(s, end);
            out.push_back(end > 0 && OnlySpacesFrom(s, end) ? i : 0);
        }
        return true;
    }
    // This is the bounds check ElementAt relies on: a value with fewer bytes than its type
    // declares is refused before anything is read.
    if (v.Bytes.size() < n * v.Type.ElementBytes()) return false;
    for (std::size_t i = 0; i < n; ++i) {
        switch (v.Type.Element) {
        case B::UInt8: out.push_back(ElementAt<std::uint8_t>(v, i)); break;
        case B::Int8: out.push_back(ElementAt<std::int8_t>(v, i)); break;
        case B::UInt16: out.push_back(ElementAt<std::uint16_t>(v, i)); break;
        case B::Int16: out.push_back(ElementAt<std::int16_t>(v, i)); break;
        // Values above the int range wrap instead of being clamped: 4294967295 becomes -1.
        case B::UInt32: out.push_back(std::int32_t(ElementAt<std::uint32_t>(v, i))); break;
        case B::Int32: out.push_back(ElementAt<std::int32_t>(v, i)); break;
        // Keeps the low 32 bits only: 4294967301, which is 2^32 + 5, becomes 5.
        case B::UInt64: out.push_back(std::int32_t(std::uint32_t(ElementAt<std::uint64_t>(v, i)))); break;
        case B::Int64: out.push_back(std::int32_t(std::uint32_t(ElementAt<std::int64_t>(v, i)))); break;
        case B::Half:
        case B::Float:
        case B::Double: out.push_back(0); break;
        // Strings returned above; the case is here so that the switch names every element type.
        case B::String: break;
        }
    }
    return true;
}

bool OldFloats(const MetaValue& v, std::vector<float>& out) {
    if (v.Type.Aggregate != 1) return false;
    const std::size_t n = std::size_t(std::max(v.Type.Count, 0));
    if (v.Type.Element == B::String) {
        if (v.Strings.size() < n) return false;
        for (const std::string& s : v.Strings) {
            std::size_t end = 0;
            const float f = LeadingFloat(s, end);
            out.push_back(end > 0 && OnlySpacesFrom(s, end) ? f : 0.0f);
        }
        return true;
    }
    // Half is refused here, though OldInts takes it as 0, so a float added after a half value ends
    // in LibraryOnly.
    if (v.Type.Element == B::Half || v.Bytes.size() < n * v.Type.ElementBytes()) return false;
    for (std::size_t i = 0; i < n; ++i) {
        switch (v.Type.Element) {
        case B::UInt8: out.push_back(ElementAt<std::uint8_t>(v, i)); break;
        case B::Int8: out.push_back(ElementAt<std::int8_t>(v, i)); break;
        case B::UInt16: out.push_back(ElementAt<std::uint16_t>(v, i)); break;
        case B::Int16: out.push_back(ElementAt<std::int16_t>(v, i)); break;
        case B::UInt32: out.push_back(float(ElementAt<std::uint32_t>(v, i))); break;
        case B::Int32: out.push_back(0); break;  // as the library: an int is not carried over
        case B::UInt64: out.push_back(float(ElementAt<std::uint64_t>(v, i))); break;
        case B::Int64: out.push_back(float(ElementAt<std::int64_t>(v, i))); break;
        case B::Float: out.push_back(ElementAt<float>(v, i)); break;
        case B::Double: {
            const double d = ElementAt<double>(v, i);
            // Converting a finite double beyond float's range is undefined in C++, so infinity is
            // chosen by hand. The bound lies halfway between the largest float and 2^128, the
            // point from which rounding to nearest gives infinity. 1e39 thus becomes infinity,
            // while a double just above the largest float still rounds down to it. Infinities and
            // NaN go through the plain conversion.
            out.push_back(std::isfinite(d) && std::fabs(d) >= 0x1.ffffffp+127 ? (d < 0 ? -INFINITY : INFINITY) : float(d));
            break;
        }
        case B::Half:
        case B::String: break;
        }
    }
    return true;
}

// One Reader serves a whole packet, so a property spread over several descriptions builds up in M.
// M is the caller's object and must outlive the reader.
struct Reader {
    FileMetadata& M;
    // Once set it stays set. It undoes nothing: values stored before that point remain in M.
    bool LibraryOnly = false;

    // A list value: the earlier one's items (split at semicolons, stripped) and the new one
    // unless it is among them or is the earlier text itself, joined with "; ".
    void AddToList(const std::string& name, const std::string& value) {
        // Items are copied out of the old value, so that the joined text is complete before
        // SetIgnoringCase touches the value `old` points to.
        std::vector<std::string> items;
        bool repeat = false;
        if (const MetaValue* old = FindIgnoringCase(M, name, B::String); old != nullptr && !old->Strings.empty()) {
            const std::string& all = old->Strings[0];
            if (!all.empty()) {
                std::size_t from = 0;
                // Takes one item per turn, the last one running to the end of the text. With "a;
                // b" stored and "c" arriving, the items are a, b and c, and the result is "a; b;
                // c". A trailing semicolon yields an empty item, which is kept.
                for (;;) {
                    const std::size_t semicolon = all.find(';', from);
                    items.emplace_back(Strip(std::string_view(all).substr(from, semicolon == std::string::npos
                                                                                     ? std::string::npos
                                                                                     : semicolon - from)));
                    // The comparison is exact, case included, and only the old item is stripped,
                    // not the new value.
                    repeat = repeat || items.back() == value;
                    if (semicolon == std::string::npos) break;
                    from = semicolon + 1;
                }
            }
            // Covers a value that itself holds semicolons: "a; b" arriving twice matches no single
            // item, yet must not be added again.
            repeat = repeat || all == value;
        }
        // A repeated value still goes through the join and the store below, which evens out the
        // spacing: "a;b" is stored as "a; b".
        if (!repeat) items.push_back(value);
        std::string joined;
        for (std::size_t i = 0; i < items.size(); ++i) joined += (i ? "; " : "") + items[i];
        SetIgnoringCase(M, Text(name, std::move(joined)));
    }

    // A value the table does not know, typed by its text. Element text (`append`) extends an
    // earlier value of the very same name into an array or a list; an attribute replaces it.
    void AddUntyped(const std::string& name, const std::string& value, bool append) {
        // With `append` false `old` stays null, and the number branches below then store a single
        // value instead of an array.
        const MetaValue* old = append ? M.Find(name) : nullptr;
        // Has to come before the float test, which whole numbers pass too.
        if (IsInt(value)) {
            std::size_t end = 0;
            const std::int32_t v = LeadingInt(value, end);
            // A first "3" is stored as a single int here. Element text "4" of the same name then
            // finds it, and the two become the array {3, 4}.
            if (old == nullptr) return SetIgnoringCase(M, Numbers(name, B::Int32, std::vector<std::int32_t>{v}, false));
            std::vector<std::int32_t> all;
            // The new value is dropped along with the attempt, and the earlier one is left as it
            // was.
            if (!OldInts(*old, all)) {
                LibraryOnly = true;
                return;
            }
            all.push_back(v);
            return SetIgnoringCase(M, Numbers(name, B::Int32, all, true));
        }
        if (IsFloat(value)) {
            std::size_t end = 0;
            const float v = LeadingFloat(value, end);
            if (old == nullptr) return SetIgnoringCase(M, Numbers(name, B::Float, std::vector<float>{v}, false));
            // The earlier elements are converted, not kept in their own type. Since OldFloats
            // gives 0 for an int, "3" followed by "1.5" makes the array {0, 1.5}.
            std::vector<float> all;
            if (!OldFloats(*old, all)) {
                LibraryOnly = true;
                return;
            }
            all.push_back(v);
            return SetIgnoringCase(M, Numbers(name, B::Float, all, true));
        }
        // Text that is no number joins the earlier text as a list, so "x" followed by "y" in
        // elements gives "x; y".
        if (append) return AddToList(name, value);
        SetIgnoringCase(M, Text(name, value));
    }

    // Expects both texts to be non-empty, which Walk checks. The table fixes the value's name and
    // a first type; an Exif tag found afterwards may override the type but not the name. What
    // neither knows is typed by its text.
    void Add(const char* xmp, const char* text, bool append) {
        std::string name = xmp;
        const std::string value = text;
        std::optional<Kind> kind;
        if (const Property* p = PropertyNamed(xmp)) {
            if (p->Type == Kind::Ignore) return;
            name = p->Name;
            kind = p->Type;
        }
        // A name of the Exif namespace that is an Exif tag's (with its prefix or without)
        // takes the tag's type: one short or long an unsigned int, one rational a float,
        // text a string, one byte an int; a tag never read from a value is left out.
        const std::string_view x = xmp;
        // Tests the packet's name, not the one the table gave. The colon is part of the
        // comparison, so names in exifEX: do not enter here.
        if (x.size() >= 5 && EqualsIgnoringCase(x.substr(0, 5), "Exif:")) {
            const Exif::Tag* tag = nullptr;
            for (const Exif::Tag& t : Exif::Tags()) {
                // Tags of the GPS directory are passed over, so a name found only there falls back
                // to the table's type or to the text.
                if (t.Where == Exif::Directory::Gps) continue;
                if (EqualsIgnoringCase(t.Name, x) || EqualsIgnoringCase(t.Name, x.substr(5))) {
                    tag = &t;
                    break;
                }
            }
            if (tag != nullptr) {
                using F = Exif::FieldType;
                // Tags of more than one element match none of these branches and keep whatever the
                // table said, if anything.
                if ((tag->Type == F::Short || tag->Type == F::Long) && tag->Count == 1) {
                    // Reads the digits at the front and ignores the rest; text with no number is
                    // stored as 0, not left out.
                    const auto v = std::uint32_t(std::strtoul(value.c_str(), nullptr, 10));
                    return SetIgnoringCase(M, Numbers(name, B::UInt32, std::vector<std::uint32_t>{v}, false));
                }
                if ((tag->Type == F::Rational || tag->Type == F::SRational) && tag->Count == 1) kind = Kind::Float;
                else if (tag->Type == F::Ascii) kind = Kind::String;
                else if (tag->Type == F::Byte && tag->Count == 1) kind = Kind::Int;
                else if (tag->Type == F::None) return;
            }
        }
        if (!kind) return AddUntyped(name, value, append);
        // The readers need somewhere to report how far they got, but nothing looks at it here: a
        // property of known type takes "12abc" as 12 and text without a number as 0. Only
        // AddUntyped asks for the whole text to be a number.
        std::size_t end = 0;
        switch (*kind) {
        // `append` plays no part for a string, unlike for a list: the text is set, not joined to
        // what was there.
        case Kind::String: return SetIgnoringCase(M, Text(name, value));
        case Kind::List: return AddToList(name, value);
        case Kind::Int:
            return SetIgnoringCase(M, Numbers(name, B::Int32, std::vector<std::int32_t>{LeadingInt(value, end)}, false));
        case Kind::Bool: {
            // Only the word counts: the "True" that Written produces gives 1, and other text, "1"
            // included, gives 0.
            const std::int32_t v = EqualsIgnoringCase(value, "true") ? 1 : 0;
            return SetIgnoringCase(M, Numbers(name, B::Int32, std::vector<std::int32_t>{v}, false));
        }
        case Kind::Float:
            return SetIgnoringCase(M, Numbers(name, B::Float, std::vector<float>{LeadingFloat(value, end)}, false));
        case Kind::Ignore: return;
        }
    }

    // The length test comes first because substr would quietly hand back a shorter piece.
    static bool StartsWithIgnoringCase(std::string_view s, std::string_view prefix) {
        return s.size() >= prefix.size() && EqualsIgnoringCase(s.substr(0, prefix.size()), prefix);
    }

    // The library's walk: each node's attributes, then its text, gathered with ";" among
    // its siblings and added once they are done, then its children, which name their text
    // after it (a list's items after the list's own parent). The history of a document's
    // ancestors is skipped, as the library skips it.
    void Walk(pugi::xml_node node, const char* parent, bool list, int depth) {
        // Each level of nesting costs a call, so the limit also keeps a packet of endless nesting
        // from using up the stack.
        if (depth > 256) {  // deeper than any packet: the library's recursion is not followed
            LibraryOnly = true;
            return;
        }
        // Belongs to this one row of siblings: text on either side of a child element, as in
        // "a<x/>b", ends up as "a;b", while the child's own text is gathered in its own call.
        std::string gathered;
        for (; node; node = node.next_sibling()) {
            for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
                // Language marks and namespace declarations describe the XML and are not
                // properties.
                if (StartsWithIgnoringCase(a.name(), "xml:") || StartsWithIgnoringCase(a.name(), "xmlns:")) continue;
                // Within a list (at any depth) an attribute extends a value as element text does.
                if (a.name()[0] != '\0' && a.value()[0] != '\0') Add(a.name(), a.value(), list);
            }
            // Comes after the attribute loop, so the element's own attributes have been added by
            // now; its text and children are what is skipped.
            if (EqualsIgnoringCase(node.name(), QUIVARA_XMP_IPTC("DocumentAncestors"))) continue;
            // Elements have no value in pugixml, so this picks out text and CDATA nodes. At the
            // top level `parent` is null, and text there is dropped.
            if (node.value()[0] != '\0' && parent != nullptr && parent[0] != '\0') {
                if (!gathered.empty()) gathered += ';';
                gathered += node.value();
            }
            if (node.first_child()) {
                const char* n = node.name();
                // These elements only hold items, so their text takes the name of the property
                // around them. For a dc:subject with a Bag of two li, "a" and "b", each li's text
                // is walked under the name dc:subject; Add runs once for each, and Keywords
                // becomes "a; b".
                const bool items = EqualsIgnoringCase(n, "rdf:Bag") || EqualsIgnoringCase(n, "rdf:Seq") ||
                                   EqualsIgnoringCase(n, "rdf:Alt") || EqualsIgnoringCase(n, "rdf:li");
                Walk(node.first_child(), items ? parent : n, items || list, depth + 1);
            }
        }
        // Runs after the children's walks, so values found deeper are stored before this row's own
        // text. Text is gathered only under a named parent, so `parent` is not null here.
        if (!gathered.empty()) Add(parent, gathered.c_str(), true);
    }
};

}  // namespace

// Adds to what `into` already holds, and earlier values take part in the lists and arrays. When
// the result is Decoded{true}, `into` may already contain part of the packet.
Decoded Decode(std::string_view packet, FileMetadata& into) {
    Reader reader{into};
    constexpr std::string_view open = "<rdf:Description", close = "</rdf:Description>";
    std::size_t from = 0;
    for (;;) {
        const std::size_t start = packet.find(open, from);
        if (start == std::string_view::npos) break;
        // Takes the first closing tag after the start. A description nested in another is
        // therefore cut off at the inner end, fails to parse, and leads to Decoded{true}. An
        // opening with no closing tag after it ends the search.
        const std::size_t stop = packet.find(close, start);
        if (stop == std::string_view::npos) break;
        // Moves past the closing tag, so that every turn of the loop gets further through the
        // packet.
        from = stop + close.size();
        pugi::xml_document doc;
        // The piece is parsed without the elements around it that may declare its prefixes. That
        // works because pugixml does not resolve namespaces and treats "dc:title" as a plain name.
        // load_buffer works on its own copy, so the packet is not changed.
        const pugi::xml_parse_result parsed =
            doc.load_buffer(packet.data() + start, from - start, pugi::parse_default | pugi::parse_fragment);
        if (!parsed) return Decoded{true};
        reader.Walk(doc.first_child(), nullptr, false, 0);
        if (reader.LibraryOnly) return Decoded{true};
    }
    return Decoded{reader.LibraryOnly};
}

namespace {

// The namespaces the library's encoder writes, in its order.
struct Space {
    // Ends with the colon, so that a comparison cannot match a longer prefix that merely begins
    // the same way.
    const char* Prefix;
    const char* Url;
};
// A property is encoded only if its prefix is listed here: aux:Firmware has the same name on both
// sides of the table and is still left out.
constexpr Space Spaces[] = {
    {QUIVARA_XMP_IPTC_PREFIX ":", QUIVARA_XMP_IPTC_NS},
    {"GPano:", "http://ns.google.com/photos/1.0/panorama/"},
    {"crs:", QUIVARA_XMP_NS("camera-raw-settings/1.0/")},
};

// The table's property the encoder writes a value of this name as: one whose value keeps
// its XMP name in a namespace above; null for none.
const Property* EncodedAs(std::string_view name) {
    for (const Property& p : Properties) {
        // Renamed properties are passed over: dc:Creator is stored as Artist, and Artist is not
        // written. The two table names must agree exactly, while the name asked for may differ in
        // case.
        if (p.Type == Kind::Ignore || std::strcmp(p.Xmp, p.Name) != 0 || !EqualsIgnoringCase(p.Name, name)) continue;
        for (const Space& s : Spaces) {
            if (std::string_view(p.Xmp).starts_with(s.Prefix)) return &p;
        }
    }
    return nullptr;
}

// A value as the library's encoder writes it: a string as it is, an int as a number (a
// flag as True or False), a float as %g; empty for what it leaves out.
std::string Written(const Property& p, const MetaValue& v) {
    if (v.Type.Element == B::String) return v.Strings.empty() ? std::string() : v.Strings[0];
    // Wraps the value in metadata of its own so that the typed lookups by name can be used on it
    // and can find nothing else.
    const FileMetadata one{{v}};
    if (v.Type.Element == B::Float) {
        char text[32];
        // %g keeps six significant digits, so 0.1234567 is written as 0.123457. Its longest result
        // fits the buffer easily.
        std::snprintf(text, sizeof text, "%g", double(*one.Float(v.Name)));
        return text;
    }
    const std::optional<std::int32_t> i = one.Int(v.Name);
    // Something that cannot be had as an int gives empty text, which Encode takes as a value to
    // leave out.
    if (!i) return {};
    if (p.Type == Kind::Bool) return *i != 0 ? "True" : "False";
    return std::to_string(*i);
}

}  // namespace

// Answers for the name alone; a value of that name may still be left out when its text is empty.
bool Encodes(std::string_view name) { return EncodedAs(name) != nullptr; }

std::string Encode(const FileMetadata& values) {
    std::string body;
    // Goes through all the values once for each namespace, so that a namespace's attributes share
    // one description and the descriptions follow the order of Spaces, whatever the order of the
    // values.
    for (const Space& s : Spaces) {
        std::string attributes;
        for (const MetaValue& v : values.Values) {
            const Property* p = EncodedAs(v.Name);
            if (p == nullptr || !std::string_view(p->Xmp).starts_with(s.Prefix)) continue;
            const std::string text = Written(*p, v);
            if (text.empty()) continue;
            // Writes the table's spelling of the name, not the value's: an int 25 stored as
            // "CRS:contrast" becomes crs:Contrast="25".
            attributes += fmt::format(" {}=\"{}\"", p->Xmp, text);
        }
        // A namespace with nothing to say gets no description, so that `body` stays empty when no
        // value is encoded at all.
        if (attributes.empty()) continue;
        std::string prefix(s.Prefix);
        // Drops the colon, which an xmlns declaration must not have: "crs:" becomes xmlns:crs.
        prefix.pop_back();
        body += fmt::format("<rdf:Description rdf:about=\"\" xmlns:{}=\"{}\"{}/> ", prefix, s.Url, attributes);
    }
    // With no value to write the result is an empty string, not a packet with nothing inside.
    if (body.empty()) return {};
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?> <x:xmpmeta xmlns:x=\"" QUIVARA_XMP_ROOT_NS "\" "
           "x:xmptk=\"" QUIVARA_XMP_WORD_CAPITAL " XMP Core 5.5-c002 1.148022, 2012/07/15-18:06:45        \"> <rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"> " +
           body + " </rdf:RDF> </x:xmpmeta> <?xpacket end=\"w\"?>";
}

}  // namespace Quivara::Cli::Files::Xmp

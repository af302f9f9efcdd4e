/*
 * Turns an Exif block into named metadata values and builds such a block from them, matching what
 * an image library reads and writes. TagTable drives both ways, linking tag numbers, names,
 * directories and types. Decode checks the header and walks the directories recursively, with one
 * Walk carrying the reader, the target and the directories seen, and adds the entries it can read
 * under names not yet taken. Encode first turns values into fields and places their long data,
 * then works out the directory offsets and writes the block.
 */
#include "Exif.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <cstring>
#include <set>
#include <string>

namespace Quivara::Cli::Files::Exif {
namespace {

using D = Directory;
using T = FieldType;

// The image library's tables: IFD0 and the Exif directory share the first, GPS has its own.
// Pointer tags (the Exif, GPS and interoperability directories) are never values.
constexpr Tag TagTable[] = {
    {256, "Exif:ImageWidth", D::Image, T::None, 1},
    {257, "Exif:ImageLength", D::Image, T::None, 1},
    {258, "Exif:BitsPerSample", D::Image, T::None, 0},
    {259, "Exif:Compression", D::Image, T::None, 1},
    {262, "Exif:Photometric", D::Image, T::None, 1},
    {277, "Exif:SamplesPerPixel", D::Image, T::None, 1},
    {284, "Exif:PlanarConfig", D::Image, T::None, 1},
    {530, "Exif:YCbCrSubsampling", D::Image, T::Short, 1},
    {531, "Exif:YCbCrPositioning", D::Image, T::Short, 1},
    {274, "Orientation", D::Image, T::Short, 1},
    {282, "XResolution", D::Image, T::Rational, 1},
    {283, "YResolution", D::Image, T::Rational, 1},
    {296, "ResolutionUnit", D::Image, T::Short, 1},
    {270, "ImageDescription", D::Image, T::Ascii, 0},
    {271, "Make", D::Image, T::Ascii, 0},
    {272, "Model", D::Image, T::Ascii, 0},
    {305, "Software", D::Image, T::Ascii, 0},
    {315, "Artist", D::Image, T::Ascii, 0},
    {33432, "Copyright", D::Image, T::Ascii, 0},
    {306, "DateTime", D::Image, T::Ascii, 0},
    {34665, "Exif:ExifIFD", D::Image, T::None, 1},
    {40965, "Exif:InteroperabilityIFD", D::Image, T::None, 1},
    {34853, "Exif:GPSIFD", D::Image, T::None, 1},
    {33434, "ExposureTime", D::Exif, T::Rational, 1},
    {33437, "FNumber", D::Exif, T::Rational, 1},
    {34850, "Exif:ExposureProgram", D::Exif, T::Short, 1},
    {34852, "Exif:SpectralSensitivity", D::Exif, T::Ascii, 0},
    {34855, "Exif:ISOSpeedRatings", D::Exif, T::Short, 1},
    {34856, "Exif:OECF", D::Exif, T::None, 1},
    {36864, "Exif:ExifVersion", D::Exif, T::Undefined, 1},
    {36867, "Exif:DateTimeOriginal", D::Exif, T::Ascii, 0},
    {36868, "Exif:DateTimeDigitized", D::Exif, T::Ascii, 0},
    {36880, "Exif:OffsetTime", D::Exif, T::Ascii, 0},
    {36881, "Exif:OffsetTimeOriginal", D::Exif, T::Ascii, 0},
    {36882, "Exif:OffsetTimeDigitized", D::Exif, T::Ascii, 0},
    {37121, "Exif:ComponentsConfiguration", D::Exif, T::Undefined, 1},
    {37122, "Exif:CompressedBitsPerPixel", D::Exif, T::Rational, 1},
    {37377, "Exif:ShutterSpeedValue", D::Exif, T::SRational, 1},
    {37378, "Exif:ApertureValue", D::Exif, T::Rational, 1},
    {37379, "Exif:BrightnessValue", D::Exif, T::SRational, 1},
    {37380, "Exif:ExposureBiasValue", D::Exif, T::SRational, 1},
    {37381, "Exif:MaxApertureValue", D::Exif, T::Rational, 1},
    {37382, "Exif:SubjectDistance", D::Exif, T::Rational, 1},
    {37383, "Exif:MeteringMode", D::Exif, T::Short, 1},
    {37384, "Exif:LightSource", D::Exif, T::Short, 1},
    {37385, "Exif:Flash", D::Exif, T::Short, 1},
    {37386, "Exif:FocalLength", D::Exif, T::Rational, 1},
    {37394, "Exif:SecurityClassification", D::Exif, T::Ascii, 1},
    {37395, "Exif:ImageHistory", D::Exif, T::Ascii, 1},
    {37396, "Exif:SubjectArea", D::Exif, T::None, 1},
    {37500, "Exif:MakerNote", D::Exif, T::Byte, 0},
    {37510, "Exif:UserComment", D::Exif, T::Byte, 0},
    {37520, "Exif:SubsecTime", D::Exif, T::Ascii, 0},
    {37521, "Exif:SubsecTimeOriginal", D::Exif, T::Ascii, 0},
    {37522, "Exif:SubsecTimeDigitized", D::Exif, T::Ascii, 0},
    {40960, "Exif:FlashPixVersion", D::Exif, T::Undefined, 1},
    {40961, "Exif:ColorSpace", D::Exif, T::Short, 1},
    {40962, "Exif:PixelXDimension", D::Exif, T::Long, 1},
    {40963, "Exif:PixelYDimension", D::Exif, T::Long, 1},
    {40964, "Exif:RelatedSoundFile", D::Exif, T::Ascii, 0},
    {41483, "Exif:FlashEnergy", D::Exif, T::Rational, 1},
    {41484, "Exif:SpatialFrequencyResponse", D::Exif, T::None, 1},
    {41486, "Exif:FocalPlaneXResolution", D::Exif, T::Rational, 1},
    {41487, "Exif:FocalPlaneYResolution", D::Exif, T::Rational, 1},
    {41488, "Exif:FocalPlaneResolutionUnit", D::Exif, T::Short, 1},
    {41492, "Exif:SubjectLocation", D::Exif, T::Short, 2},
    {41493, "Exif:ExposureIndex", D::Exif, T::Rational, 1},
    {41495, "Exif:SensingMethod", D::Exif, T::Short, 1},
    {41728, "Exif:FileSource", D::Exif, T::Undefined, 1},
    {41729, "Exif:SceneType", D::Exif, T::Undefined, 1},
    {41730, "Exif:CFAPattern", D::Exif, T::None, 1},
    {41985, "Exif:CustomRendered", D::Exif, T::Short, 1},
    {41986, "Exif:ExposureMode", D::Exif, T::Short, 1},
    {41987, "Exif:WhiteBalance", D::Exif, T::Short, 1},
    {41988, "Exif:DigitalZoomRatio", D::Exif, T::Rational, 1},
    {41989, "Exif:FocalLengthIn35mmFilm", D::Exif, T::Short, 1},
    {41990, "Exif:SceneCaptureType", D::Exif, T::Short, 1},
    {41991, "Exif:GainControl", D::Exif, T::Rational, 1},
    {41992, "Exif:Contrast", D::Exif, T::Short, 1},
    {41993, "Exif:Saturation", D::Exif, T::Short, 1},
    {41994, "Exif:Sharpness", D::Exif, T::Short, 1},
    {41995, "Exif:DeviceSettingDescription", D::Exif, T::None, 1},
    {41996, "Exif:SubjectDistanceRange", D::Exif, T::Short, 1},
    {42016, "Exif:ImageUniqueID", D::Exif, T::Ascii, 0},
    {34855, "Exif:PhotographicSensitivity", D::Exif, T::Short, 1},
    {34864, "Exif:SensitivityType", D::Exif, T::Short, 1},
    {34865, "Exif:StandardOutputSensitivity", D::Exif, T::Long, 1},
    {34866, "Exif:RecommendedExposureIndex", D::Exif, T::Long, 1},
    {34867, "Exif:ISOSpeed", D::Exif, T::Long, 1},
    {34868, "Exif:ISOSpeedLatitudeyyy", D::Exif, T::Long, 1},
    {34869, "Exif:ISOSpeedLatitudezzz", D::Exif, T::Long, 1},
    {37888, "Exif:Temperature", D::Exif, T::SRational, 1},
    {37889, "Exif:Humidity", D::Exif, T::Rational, 1},
    {37890, "Exif:Pressure", D::Exif, T::Rational, 1},
    {37891, "Exif:WaterDepth", D::Exif, T::SRational, 1},
    {37892, "Exif:Acceleration", D::Exif, T::Rational, 1},
    {37893, "Exif:CameraElevationAngle", D::Exif, T::SRational, 1},
    // The library writes the tags past the Exif 2.2 ones (ImageUniqueID) in IFD0.
    {42032, "Exif:CameraOwnerName", D::Image, T::Ascii, 0},
    {42033, "Exif:BodySerialNumber", D::Image, T::Ascii, 0},
    {42034, "Exif:LensSpecification", D::Image, T::Rational, 4},
    {42035, "Exif:LensMake", D::Image, T::Ascii, 0},
    {42036, "Exif:LensModel", D::Image, T::Ascii, 0},
    {42037, "Exif:LensSerialNumber", D::Image, T::Ascii, 0},
    {42240, "Exif:Gamma", D::Image, T::Rational, 0},
    {0, "GPS:VersionID", D::Gps, T::Byte, 4},
    {1, "GPS:LatitudeRef", D::Gps, T::Ascii, 2},
    {2, "GPS:Latitude", D::Gps, T::Rational, 3},
    {3, "GPS:LongitudeRef", D::Gps, T::Ascii, 2},
    {4, "GPS:Longitude", D::Gps, T::Rational, 3},
    {5, "GPS:AltitudeRef", D::Gps, T::Byte, 1},
    {6, "GPS:Altitude", D::Gps, T::Rational, 1},
    {7, "GPS:TimeStamp", D::Gps, T::Rational, 3},
    {8, "GPS:Satellites", D::Gps, T::Ascii, 0},
    {9, "GPS:Status", D::Gps, T::Ascii, 2},
    {10, "GPS:MeasureMode", D::Gps, T::Ascii, 2},
    {11, "GPS:DOP", D::Gps, T::Rational, 1},
    {12, "GPS:SpeedRef", D::Gps, T::Ascii, 2},
    {13, "GPS:Speed", D::Gps, T::Rational, 1},
    {14, "GPS:TrackRef", D::Gps, T::Ascii, 2},
    {15, "GPS:Track", D::Gps, T::Rational, 1},
    {16, "GPS:ImgDirectionRef", D::Gps, T::Ascii, 2},
    {17, "GPS:ImgDirection", D::Gps, T::Rational, 1},
    {18, "GPS:MapDatum", D::Gps, T::Ascii, 0},
    {19, "GPS:DestLatitudeRef", D::Gps, T::Ascii, 2},
    {20, "GPS:DestLatitude", D::Gps, T::Rational, 3},
    {21, "GPS:DestLongitudeRef", D::Gps, T::Ascii, 2},
    {22, "GPS:DestLongitude", D::Gps, T::Rational, 3},
    {23, "GPS:DestBearingRef", D::Gps, T::Ascii, 2},
    {24, "GPS:DestBearing", D::Gps, T::Rational, 1},
    {25, "GPS:DestDistanceRef", D::Gps, T::Ascii, 2},
    {26, "GPS:DestDistance", D::Gps, T::Rational, 1},
    {27, "GPS:ProcessingMethod", D::Gps, T::Undefined, 1},
    {28, "GPS:AreaInformation", D::Gps, T::Undefined, 1},
    {29, "GPS:DateStamp", D::Gps, T::Ascii, 0},
    {30, "GPS:Differential", D::Gps, T::Short, 1},
    {31, "GPS:HPositioningError", D::Gps, T::Rational, 1},
};

constexpr std::uint16_t ExifPointer = 34665, GpsPointer = 34853, InteropPointer = 40965, MakerNote = 37500;

bool IsGps(const Tag& t) { return t.Where == D::Gps; }

// A block being read, in its byte order.
struct Reader {
    std::span<const std::uint8_t> Block;
    bool Big = false;

    // Neither U16 nor U32 checks bounds; the callers make sure the bytes lie in the block. The
    // bytes 01 02 read as 258 when Big is set and as 513 when it is not.
    std::uint16_t U16(const std::uint8_t* p) const {
        return Big ? std::uint16_t(p[0] << 8 | p[1]) : std::uint16_t(p[1] << 8 | p[0]);
    }
    std::uint32_t U32(const std::uint8_t* p) const {
        return Big ? std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]
                   : std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
    }
};

// Bytes per element for a type code as stored in the file. An unknown code gives 0, so DataOf sees
// an empty entry and follows no offset, and AddValue then drops it by type.
std::uint64_t TypeBytes(std::uint16_t type) {
    switch (T(type)) {
    case T::Byte: case T::Ascii: case T::SByte: case T::Undefined: return 1;
    case T::Short: case T::SShort: return 2;
    case T::Long: case T::SLong: case T::Float: return 4;
    case T::Rational: case T::SRational: case T::Double: return 8;
    case T::None: break;
    }
    return 0;
}

struct Entry {
    std::uint16_t Tag, Type;
    std::uint32_t Count;
    const std::uint8_t* Field;  // the entry's value-or-offset field, as stored
};

// The entry's data: in its field when it fits in four bytes, else at its offset; null when
// that lies outside the block.
const std::uint8_t* DataOf(const Reader& r, const Entry& e, std::uint64_t& bytes) {
    // The product is taken in 64 bits, so even the largest count cannot wrap it. Two shorts are 4
    // bytes and sit in the field; three are 6 and are looked up by offset.
    bytes = TypeBytes(e.Type) * e.Count;
    if (bytes <= 4) return e.Field;
    const std::uint64_t offset = r.U32(e.Field);
    // Also summed in 64 bits, so an offset near the 32-bit limit cannot wrap round and pass. Data
    // ending exactly at the block's end is accepted.
    if (offset + bytes > r.Block.size()) return nullptr;
    return r.Block.data() + offset;
}

// bytes must already hold count elements of base in the machine's own order. A single element is
// marked as a scalar, not as an array of one, which ColourSpaceOf relies on.
MetaValue Numbers(std::string name, ValueType::Base base, std::uint32_t count, std::vector<std::uint8_t> bytes) {
    MetaValue v{std::move(name), ValueType{base}, std::move(bytes), {}};
    v.Type.Count = std::int32_t(count);
    v.Type.Array = count > 1;
    return v;
}

// Resized and copied: GCC 12 misreads an insert of one vector into another as an overflow.
void AppendBytes(std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>& more) {
    const std::size_t at = bytes.size();
    bytes.resize(at + more.size());
    if (!more.empty()) std::memcpy(bytes.data() + at, more.data(), more.size());
}

// Adds the value's bytes as the machine holds them. Numbers read back with memcpy need just that,
// and Encode's II header needs the machine to be little-endian. sizeof decides the width, so
// callers pass the exact type the format calls for.
template <class V>
void Append(std::vector<std::uint8_t>& bytes, V value) {
    const std::size_t at = bytes.size();
    bytes.resize(at + sizeof value);
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

// Stores one entry under its table name. The type stored in the entry picks how it is read, not
// the one in the table, so a width saved as Short becomes UInt16 even where the table says Long.
// Entries whose data lies outside the block, or whose type has no case here, leave no value.
void AddValue(const Reader& r, const Tag& tag, const Entry& e, FileMetadata& into) {
    std::uint64_t bytes = 0;
    const std::uint8_t* data = DataOf(r, e, bytes);
    if (data == nullptr) return;
    using B = ValueType::Base;
    const std::string name = tag.Name;
    // The library never replaces a value the file already gave (a PNG's text, a JPEG's
    // comment or IPTC records before the Exif marker), nor an earlier entry of the block.
    if (into.Find(name) != nullptr) return;
    // The library's handlers: versions as four characters, the GPS version as four integers.
    if (tag.Number == 36864 || tag.Number == 40960) {
        if (bytes == 4) into.SetString(name, std::string(reinterpret_cast<const char*>(data), 4));
        return;
    }
    if (IsGps(tag) && tag.Number == 0) {
        if (bytes != 4) return;
        std::vector<std::uint8_t> v;
        for (int k = 0; k < 4; ++k) Append(v, std::int32_t(data[k]));
        into.Set(Numbers(name, B::Int32, 4, std::move(v)));
        return;
    }
    switch (T(e.Type)) {
    case T::Short: {
        std::vector<std::uint8_t> v;
        for (std::uint32_t i = 0; i < e.Count; ++i) Append(v, r.U16(data + 2 * i));
        into.Set(Numbers(name, B::UInt16, e.Count, std::move(v)));
        return;
    }
    case T::Long: {
        std::vector<std::uint8_t> v;
        for (std::uint32_t i = 0; i < e.Count; ++i) Append(v, r.U32(data + 4 * i));
        into.Set(Numbers(name, B::UInt32, e.Count, std::move(v)));
        return;
    }
    case T::Rational:
    case T::SRational: {
        std::vector<std::uint8_t> v;
        for (std::uint32_t i = 0; i < e.Count; ++i) {
            // Numerator first, then denominator, four bytes each: 5 and 2 give 2.5. The signed
            // type reads the same bits as two's complement, so 0xFFFFFFFF over 2 is -0.5. A zero
            // denominator gives infinity or NaN, since the division is in floating point.
            const std::uint32_t num = r.U32(data + 8 * i), den = r.U32(data + 8 * i + 4);
            const double q = T(e.Type) == T::Rational ? double(num) / double(den)
                                                      : double(std::int32_t(num)) / double(std::int32_t(den));
            Append(v, float(q));
        }
        into.Set(Numbers(name, B::Float, e.Count, std::move(v)));
        return;
    }
    case T::Ascii: {
        // The text ends at its first null or at the entry's end, whichever comes first, so a
        // string without a terminator is not read past its data: ab, null, cd, null gives ab.
        std::size_t n = std::size_t(bytes);
        const char* text = reinterpret_cast<const char*>(data);
        while (n > 0 && text[n - 1] == '\0') --n;
        into.SetString(name, std::string(text, std::find(text, text + n, '\0')));
        return;
    }
    case T::Byte:
        if (e.Count == 1) into.SetInt(name, data[0]);
        return;
    default: return;  // the library leaves other types out
    }
}

struct Walk {
    Reader R;
    FileMetadata& Into;
    std::set<std::uint32_t> Seen;  // directories already read: a block may point in circles
    std::uint32_t MakerNoteAt = 0;
    bool MakerNoteFound = false;
};

void ReadDirectory(Walk& w, std::uint32_t offset, bool gps);

// Handles one 12-byte entry: a pointer tag leads into another directory, a tag from the table goes
// to AddValue, and anything else is passed over. The bound is strict: with the first directory at
// 8, its first entry runs from 10 to 22, so it is skipped in a block of 22 bytes and read in one
// of 23.
void ReadEntry(Walk& w, const std::uint8_t* at, bool gps) {
    const Reader& r = w.R;
    // As the library: an entry must end before the block does.
    if (at + 12 >= r.Block.data() + r.Block.size()) return;
    const Entry e{r.U16(at), r.U16(at + 2), r.U32(at + 4), at + 8};
    if (e.Tag == ExifPointer || e.Tag == GpsPointer || e.Tag == InteropPointer) {
        const std::uint32_t offset = r.U32(e.Field);
        // Recording the offset before going in is what ends a circle: a second pointer to the same
        // place fails to insert and is ignored, even if it comes from a different pointer tag.
        if (offset >= r.Block.size() || !w.Seen.insert(offset).second) return;
        ReadDirectory(w, offset, e.Tag == GpsPointer);
        return;
    }
    const Tag* tag = TagNumbered(e.Tag, gps);
    if (tag == nullptr) return;
    // The maker note's bytes do not become a value; Decode only needs to know that one was there.
    if (!gps && e.Tag == MakerNote) {
        w.MakerNoteFound = true;
        return;
    }
    AddValue(r, *tag, e, w.Into);
}

// Reads a count and that many entries. The whole table has to fit or none of it is read: two
// entries at offset 8 need 8 + 2 + 24 = 34 bytes. The link to a next directory after the entries
// is not followed, so beyond the first directory only those reached by pointer tags are read.
void ReadDirectory(Walk& w, std::uint32_t offset, bool gps) {
    const Reader& r = w.R;
    if (std::uint64_t(offset) + 2 > r.Block.size()) return;
    const std::uint8_t* dir = r.Block.data() + offset;
    const std::uint16_t n = r.U16(dir);
    if (std::uint64_t(offset) + 2 + 12 * std::uint64_t(n) > r.Block.size()) return;
    for (std::uint16_t i = 0; i < n; ++i) ReadEntry(w, dir + 2 + 12 * std::size_t(i), gps);
}

// The colour space a value says, as the library reads it: scalar integers only, else -1.
int ColourSpaceOf(const MetaValue& v) {
    using B = ValueType::Base;
    if (v.Type.Aggregate != 1 || v.Type.Array || v.Type.Count != 1) return -1;
    switch (v.Type.Element) {
    case B::UInt32: { std::uint32_t x; std::memcpy(&x, v.Bytes.data(), 4); return int(x); }
    case B::Int32: { std::int32_t x; std::memcpy(&x, v.Bytes.data(), 4); return x; }
    case B::UInt16: { std::uint16_t x; std::memcpy(&x, v.Bytes.data(), 2); return x; }
    case B::Int16: { std::int16_t x; std::memcpy(&x, v.Bytes.data(), 2); return x; }
    default: return -1;
    }
}

}  // namespace

std::span<const Tag> Tags() { return TagTable; }

const Tag* TagNumbered(std::uint16_t number, bool gps) {
    // The loop has to run to the end: 34855 is in the table twice, and the result is
    // Exif:PhotographicSensitivity, not Exif:ISOSpeedRatings. Null means the number has no entry
    // on that side, GPS or not.
    const Tag* found = nullptr;
    for (const Tag& t : TagTable) {
        if (t.Number == number && IsGps(t) == gps) found = &t;  // the later name wins, as in the library
    }
    return found;
}

const Tag* TagNamed(std::string_view name) {
    for (const Tag& t : TagTable) {
        if (name == t.Name) return &t;
    }
    return nullptr;
}

// into is left untouched when the block is refused. Valid says only that the byte-order mark and
// the first directory's offset hold; entries that cannot be read are dropped without changing it.
Decoded Decode(std::span<const std::uint8_t> block, FileMetadata& into) {
    Decoded result;
    if (block.size() < 8) return result;
    const bool little = block[0] == 'I' && block[1] == 'I', big = block[0] == 'M' && block[1] == 'M';
    if (!little && !big) return result;
    Walk w{Reader{block, big}, into, {}, 0, false};
    const std::uint32_t first = w.R.U32(block.data() + 4);
    if (std::uint64_t(first) + 2 > block.size()) return result;
    result.Valid = true;
    ReadDirectory(w, first, false);
    // This also sees a value that was in into before the walk. ColourSpaceOf gives -1 for text or
    // an array, which counts as not 65535, so only that one number keeps sRGB from being set; with
    // no value at all nothing is set.
    const MetaValue* cs = into.Find("Exif:ColorSpace");
    if (cs == nullptr) cs = into.Find("ColorSpace");
    if (cs != nullptr && ColourSpaceOf(*cs) != 0xFFFF) into.SetString("oiio:ColorSpace", "sRGB");
    // Make is looked up once the walk is done, so it does not matter whether the maker note or the
    // make came first.
    const auto make = into.String("Make");
    result.LibraryOnly = w.MakerNoteFound && make && EqualsIgnoringCase(*make, "Canon");
    return result;
}

namespace {

// One entry ready to be written. Count is in elements and Data in bytes: three rationals have a
// Count of 3 and 24 bytes.
struct Field {
    std::uint16_t Tag;
    FieldType Type;
    std::uint32_t Count;
    std::vector<std::uint8_t> Data;  // little-endian
};

// The library's float_to_rational, step for step, so that a rational reads back as the
// library's own writers make it (0.01 as 9999/1000000).
void ToRational(float f, std::uint32_t& num, std::uint32_t& den) {
    // Negative input also ends here as 0/1, which is why ToSignedRational passes the magnitude and
    // puts the sign back on the numerator.
    if (f <= 0) {
        num = 0;
        den = 1;
    } else if (double(int(1.0 / f)) == 1.0 / f) {
        // The library's denominator is the value itself, truncated: 1/0 for one half.
        num = 1;
        den = std::uint32_t(int(f));
    } else {
        // Scales by ten until the fraction is within 0.00001 or den reaches a million: 2.5 becomes
        // 25/10 after one step, and 3 stays 3/1. Any fraction left then is cut off, not rounded.
        den = 1;
        while (std::fabs(f - static_cast<float>(std::trunc(f))) > 0.00001f && den < 1000000) {
            den *= 10;
            f *= 10;
        }
        num = static_cast<std::uint32_t>(f);
    }
}

void ToSignedRational(float f, std::int32_t& num, std::int32_t& den) {
    std::uint32_t n = 0, d = 1;
    ToRational(std::fabs(f), n, d);
    num = f < 0 ? -std::int32_t(n) : std::int32_t(n);
    den = std::int32_t(d);
}

// The first element of an integer value, as the library's writer takes it.
std::optional<std::int64_t> FirstInteger(const MetaValue& v) {
    using B = ValueType::Base;
    // Arrays pass here, unlike in ColourSpaceOf: 10, 20 gives 10. The 64-bit result holds the full
    // range of both signed and unsigned 32-bit values.
    if (v.Type.Aggregate != 1 || v.Bytes.empty()) return std::nullopt;
    switch (v.Type.Element) {
    case B::UInt32: { std::uint32_t x; std::memcpy(&x, v.Bytes.data(), 4); return x; }
    case B::Int32: { std::int32_t x; std::memcpy(&x, v.Bytes.data(), 4); return x; }
    case B::UInt16: { std::uint16_t x; std::memcpy(&x, v.Bytes.data(), 2); return x; }
    case B::Int16: { std::int16_t x; std::memcpy(&x, v.Bytes.data(), 2); return x; }
    default: return std::nullopt;
    }
}

// Turns a value into a field by the table's type, the reverse of AddValue, which goes by the
// stored one. No result means that Encode leaves the value out, as when its kind does not fit the
// tag.
std::optional<Field> Encoded(const Tag& tag, const MetaValue& v) {
    using B = ValueType::Base;
    Field f{tag.Number, tag.Type, 1, {}};
    switch (tag.Type) {
    case T::Ascii:
        if (v.Type.Element != B::String || v.Strings.empty()) return std::nullopt;
        {
            const std::string& s = v.Strings[0];
            // The text is cut at its first null and then gets one terminator, which Count
            // includes: Hi becomes 3 bytes.
            const std::size_t n = std::strlen(s.c_str());
            f.Data.assign(s.begin(), s.begin() + std::ptrdiff_t(n));
            f.Data.push_back(0);
            f.Count = std::uint32_t(f.Data.size());
        }
        return f;
    case T::Rational:
    case T::SRational: {
        // The table says how many floats are written: GPS:Latitude needs 3 and refuses fewer, and
        // extras are ignored. A table count of 0, as for Exif:Gamma, gives a field with no data.
        const std::size_t count = std::size_t(tag.Count);
        if (v.Type.Element != B::Float || v.Type.Aggregate != 1 || v.Bytes.size() < 4 * count) {
            return std::nullopt;
        }
        for (std::size_t i = 0; i < count; ++i) {
            float x;
            std::memcpy(&x, v.Bytes.data() + 4 * i, 4);
            if (tag.Type == T::Rational) {
                std::uint32_t num, den;
                ToRational(x, num, den);
                Append(f.Data, num);
                Append(f.Data, den);
            } else {
                std::int32_t num, den;
                ToSignedRational(x, num, den);
                Append(f.Data, num);
                Append(f.Data, den);
            }
        }
        f.Count = std::uint32_t(count);
        return f;
    }
    case T::Short:
    case T::Long:
    case T::Byte: {
        // One element is written whatever the table's count is, so Count stays 1. The casts keep
        // the low bits: 70000 for a Short tag becomes 4464.
        const auto i = FirstInteger(v);
        if (!i) return std::nullopt;
        if (tag.Type == T::Short) Append(f.Data, std::uint16_t(*i));
        if (tag.Type == T::Long) Append(f.Data, std::uint32_t(*i));
        if (tag.Type == T::Byte) f.Data.push_back(std::uint8_t(*i));
        return f;
    }
    // Undefined tags end up here too, so version values in the metadata are not written; Encode
    // puts in its own.
    default: return std::nullopt;
    }
}

}  // namespace

std::vector<std::uint8_t> Encode(const FileMetadata& values) {
    // The library's layout: the header, then every value longer than four bytes in the
    // order of the values (unpadded, whichever directory it is in), then IFD0 in the order
    // of its values with the pointers last, the Exif directory and the GPS one, each sorted.
    std::vector<std::uint8_t> data;
    std::vector<std::pair<Field, std::uint32_t>> dirs[3];  // each field and where its data went
    // As the library's: an entry of a tag the directory has replaces it in its place (the
    // later of two names for one tag wins; the writer's GPS version replaces the value's).
    const auto add = [&](D where, Field f) {
        std::uint32_t at = 0;
        if (f.Data.size() > 4) {
            // The 8 is the header's size, and data comes right after it, so the offset is final at
            // once: a first value of 24 bytes goes to 8 and the next to 32.
            at = std::uint32_t(8 + data.size());
            AppendBytes(data, f.Data);
        }
        auto& dir = dirs[int(where)];
        // A replaced entry keeps its position but gets the new offset. Its old bytes, if it had
        // any in data, stay there with nothing pointing to them; taking them out would shift
        // offsets already given out.
        for (auto& [old, oldAt] : dir) {
            if (old.Tag != f.Tag) continue;
            old = std::move(f);
            oldAt = at;
            return;
        }
        dir.push_back({std::move(f), at});
    };
    for (const MetaValue& v : values.Values) {
        const bool gpsName = v.Name.starts_with("GPS:");
        const Tag* tag = nullptr;
        for (const Tag& t : TagTable) {
            if (v.Name == t.Name && (t.Where == D::Gps) == gpsName) tag = &t;
        }
        // A type of None keeps a tag from being written, so the pointer entries come only from the
        // code below.
        if (tag == nullptr || tag->Type == T::None) continue;
        if (auto f = Encoded(*tag, v)) add(tag->Where, std::move(*f));
    }
    auto& image = dirs[int(D::Image)];
    auto& exif = dirs[int(D::Exif)];
    auto& gps = dirs[int(D::Gps)];
    // These three are added only when some value went into the Exif directory, as an empty one is
    // not written. Each is 4 bytes and sits in its field.
    if (!exif.empty()) {
        add(D::Exif, Field{36864, T::Undefined, 4, {'0', '2', '3', '0'}});
        add(D::Exif, Field{40960, T::Undefined, 4, {'0', '1', '0', '0'}});
        add(D::Exif, Field{37121, T::Undefined, 4, {1, 2, 3, 0}});
    }
    if (!gps.empty()) add(D::Gps, Field{0, T::Byte, 4, {2, 2, 0, 0}});
    // Pointers to the other directories, their offsets filled in once the layout is known.
    if (!exif.empty()) image.push_back({Field{ExifPointer, T::Long, 1, {0, 0, 0, 0}}, 0});
    if (!gps.empty()) image.push_back({Field{GpsPointer, T::Long, 1, {0, 0, 0, 0}}, 0});
    const auto byTag = [](const auto& a, const auto& b) { return a.first.Tag < b.first.Tag; };
    std::stable_sort(exif.begin(), exif.end(), byTag);
    std::stable_sort(gps.begin(), gps.end(), byTag);
    // A directory takes 2 bytes for the count, 12 per entry and 4 for the next link. With 10 bytes
    // of data, one text and the Exif pointer in IFD0 and four Exif entries, imageAt is 18, exifAt
    // 18 + 2 + 24 + 4 = 48 and gpsAt 48 + 54 = 102.
    const auto dirBytes = [](const auto& d) { return d.empty() ? 0 : 2 + 12 * d.size() + 4; };
    // IFD0 is written even with no entry.
    const std::size_t imageAt = 8 + data.size(), exifAt = imageAt + 2 + 12 * image.size() + 4,
                      gpsAt = exifAt + dirBytes(exif);
    for (auto& [f, at] : image) {
        const std::uint32_t target = std::uint32_t(f.Tag == ExifPointer ? exifAt : gpsAt);
        if (f.Tag == ExifPointer || f.Tag == GpsPointer) std::memcpy(f.Data.data(), &target, 4);
    }
    // These four bytes and the four of imageAt make up the 8 that the data offsets assume.
    std::vector<std::uint8_t> out{'I', 'I', 42, 0};
    Append(out, std::uint32_t(imageAt));
    AppendBytes(out, data);
    // The order must match the one the offsets were computed in: IFD0, Exif, GPS.
    for (const auto* d : {&image, &exif, &gps}) {
        // IFD0 stays even when empty because the header points to it; with no values the block is
        // 14 bytes.
        if (d->empty() && d != &image) continue;
        Append(out, std::uint16_t(d->size()));
        for (const auto& [f, at] : *d) {
            // Tag, type, count and field must come to 12 bytes. Tag and count take their width
            // from the members of Field, so changing those types changes the format.
            Append(out, f.Tag);
            Append(out, std::uint16_t(f.Type));
            Append(out, f.Count);
            if (f.Data.size() <= 4) {
                // Short data goes first and zeros fill the rest: the Short 1 is written as 01 00
                // 00 00.
                std::uint8_t field[4] = {0, 0, 0, 0};
                if (!f.Data.empty()) std::memcpy(field, f.Data.data(), f.Data.size());  // a rational of no elements
                out.insert(out.end(), field, field + 4);
            } else {
                Append(out, at);
            }
        }
        // A next link of zero ends the chain; the other directories are reached through the
        // pointer tags alone.
        Append(out, std::uint32_t(0));
    }
    return out;
}

}  // namespace Quivara::Cli::Files::Exif

// The Exif block (a TIFF header, IFD0, the Exif and GPS directories) as the file side's
// named values, and back: the same names and types the image library gives ("Orientation"
// a UInt16, "ExposureTime" a Float, "Exif:ExifVersion" a String, "GPS:Latitude" three
// Floats), so that a file read by a direct back-end carries exactly what the library's
// reader would have given. The block itself is kept beside the values (ExifBlockName), so
// that a writer can put it back verbatim.
//
// Decoding follows the library's rules, which are narrower than TIFF's: a tag is known by
// its number in one table for IFD0 and the Exif directory and another for GPS; SHORT and
// LONG fields become unsigned integers (arrays past one element), RATIONAL and SRATIONAL
// Floats (num / den in doubles), ASCII strings (cut at the first NUL), one BYTE an Int32;
// other types and unknown tags are left out; a value out of the block is skipped.
#pragma once

#include "Metadata.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace Quivara::Cli::Files::Exif {

enum class FieldType : std::uint16_t {
    None = 0, Byte = 1, Ascii = 2, Short = 3, Long = 4, Rational = 5, SByte = 6, Undefined = 7,
    SShort = 8, SLong = 9, SRational = 10, Float = 11, Double = 12,
};

// Which directory a tag belongs in: IFD0 (the TIFF tags), the Exif directory, GPS.
enum class Directory : std::uint8_t { Image, Exif, Gps };

struct Tag {
    std::uint16_t Number;
    const char* Name;    // the value's name
    Directory Where;     // where the library's writer puts it
    FieldType Type;      // how it is written; None: never written from a value
    int Count;           // elements written; 0: a string's length
};

// Every tag, IFD0 and Exif first, then GPS. A tag number may appear under two names (the
// older name first); a block's tag is read under the later.
std::span<const Tag> Tags();
// The tag read for `number` in the IFD0-and-Exif table (gps false) or the GPS table.
const Tag* TagNumbered(std::uint16_t number, bool gps);
const Tag* TagNamed(std::string_view name);

struct Decoded {
    bool Valid = false;        // a TIFF header and a first directory inside the block
    bool LibraryOnly = false;  // it holds what only the image library decodes (a Canon maker note)
};
// Adds the block's values to `into`, after whatever it holds: as the library, a value of a
// name `into` already has (or an entry the block repeats) is left as it was. Then, as the
// library does, "oiio:ColorSpace" "sRGB" unless the colour space says uncalibrated (0xFFFF).
Decoded Decode(std::span<const std::uint8_t> block, FileMetadata& into);

// A little-endian block of the values the library's writers encode, laid out as they lay
// it: the TIFF tags in IFD0 and the Exif and GPS tags in their directories, each as its
// table says (a string, the first integer, the first Count floats as rationals); a
// non-empty Exif directory gets the versions and components the standard asks for, a GPS
// one its version. With no value to encode, a header and an empty IFD0.
std::vector<std::uint8_t> Encode(const FileMetadata& values);

}  // namespace Quivara::Cli::Files::Exif

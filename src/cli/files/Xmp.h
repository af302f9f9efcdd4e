// The XMP packet as the file side's named, typed values, and back, as the image library
// decodes and encodes it (its reader of JPEG APP1, PNG iTXt and TIFF tag 700 packets; its
// JPEG and TIFF writers).
//
// Decoding follows the library's rules, which are not RDF's: each stretch of the packet
// from "<rdf:Description" to the first "</rdf:Description>" after it is parsed as an XML
// fragment, and every attribute and element text in it becomes a value named as the XML
// names it ("xmp:CreatorTool"), or as the library's table of properties renames it
// ("Software"), of the table's type (an int, a float read as far as it reads, a
// "True"/"False" flag), lists joined with "; ". A name the table does not know is typed by
// its text (an int, a float or a string); repeated in element text it becomes an array, or
// a list, and an attribute replaces it. Names are matched, and values replaced, ignoring
// case, as the library does, so an XMP value takes the place of an Exif value of the same
// name. Fragments that do not parse are left to the library, whose reader keeps whatever
// part of them its parser got to.
#pragma once

#include "Metadata.h"

#include <string>
#include <string_view>

namespace Quivara::Cli::Files::Xmp {

struct Decoded {
    bool LibraryOnly = false;  // what only the library decodes as it does (a damaged fragment)
};
// Adds the packet's values to `into`, after (and over) what it holds.
Decoded Decode(std::string_view packet, FileMetadata& into);

// The packet the library's JPEG and TIFF writers write for `values`: the properties its
// encoder writes, as attributes of one description a namespace, in the order the values
// come; empty when none is among them.
std::string Encode(const FileMetadata& values);
// Whether the library's encoder writes a value of this name (ignoring case) into the packet.
bool Encodes(std::string_view name);

}  // namespace Quivara::Cli::Files::Xmp

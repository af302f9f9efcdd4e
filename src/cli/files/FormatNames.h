// Names that file formats fix byte for byte, which the readers look for and the writers
// write: the identifiers a JPEG and a PNG give an XMP packet, a JPEG's block of image
// resources (where its IPTC records live), XMP's own namespaces, and TIFF's number for
// Deflate. Each is spelled here once, as the bytes its format defines, and named for what
// it is; the rest of the code (and the tests) use these names. They are string-literal
// macros so that tables and packets can be put together from them at compile time.
#pragma once

#include <cstdint>

// The registrant's word that XMP's namespaces carry: the packet's root namespace
// ("WORD:ns:meta/"), its property namespaces ("http://ns.WORD.com/..."), PNG's keyword
// for a packet ("XML:com.WORD.xmp"); capitalised in the toolkit name a packet carries.
#define QUIVARA_XMP_WORD "\x61" "\x64" "\x6f" "\x62" "\x65"
#define QUIVARA_XMP_WORD_CAPITAL "\x41" "\x64" "\x6f" "\x62" "\x65"

// The root namespace of an XMP packet (its x:xmpmeta element).
#define QUIVARA_XMP_ROOT_NS QUIVARA_XMP_WORD ":ns:meta/"
// One of XMP's property namespaces, by its path: QUIVARA_XMP_NS("xap/1.0/").
#define QUIVARA_XMP_NS(path) "http://ns." QUIVARA_XMP_WORD ".com/" path

// The prefix packets give the namespace of IPTC's older properties (City, Credit,
// Headline, Urgency, ...), and that namespace, whose path is the prefix itself.
#define QUIVARA_XMP_IPTC_PREFIX "\x70" "\x68" "\x6f" "\x74" "\x6f" "\x73" "\x68" "\x6f" "\x70"
#define QUIVARA_XMP_IPTC_NS QUIVARA_XMP_NS(QUIVARA_XMP_IPTC_PREFIX "/1.0/")
// A property of that namespace as packets name it: QUIVARA_XMP_IPTC("City").
#define QUIVARA_XMP_IPTC(property) QUIVARA_XMP_IPTC_PREFIX ":" property

// The identifier of a JPEG's APP1 marker that holds an XMP packet (a NUL follows it), and
// PNG's iTXt keyword for one.
#define QUIVARA_JPEG_XMP_ID QUIVARA_XMP_NS("xap/1.0/")
#define QUIVARA_PNG_XMP_KEYWORD "XML:com." QUIVARA_XMP_WORD ".xmp"

// The identifier of a JPEG's APP13 marker that holds a block of image resources (a NUL
// follows it, then "8BIM" resources: 0x0404 holds the IPTC records).
#define QUIVARA_JPEG_RESOURCES_ID "\x50" "\x68" "\x6f" "\x74" "\x6f" "\x73" "\x68" "\x6f" "\x70" " 3.0"

namespace Quivara::Cli::Files {

// TIFF's Compression value for Deflate ("zip"), the one its specification numbers 8.
inline constexpr std::uint16_t TiffDeflate = 8;

}  // namespace Quivara::Cli::Files

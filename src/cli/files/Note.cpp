#include "Note.h"

#include <array>
#include <string>

namespace Quivara::Cli::Files {
namespace {

bool StartsWithNote(const std::uint8_t* data, std::size_t size) {
    return size >= NotePrefix.size() && std::string_view(reinterpret_cast<const char*>(data), NotePrefix.size()) == NotePrefix;
}

bool HasForeignUserData(const PixelLayout& layout) {
    if (!layout.Metadata || layout.Format != "dpx") return false;
    const MetaValue* p = layout.Metadata->Find(DpxUserDataName);
    return p != nullptr && !IsNote(*p);
}

// The formats the image library knows (its format_list), whose names prefix their own
// settings ("png:compressionLevel", "tiff:RowsPerStrip"), and two more prefixes its
// readers use for a format's settings.
constexpr std::array<std::string_view, 31> FormatPrefixes = {
    "openexr", "tiff", "jpeg",     "bmp",  "cineon",  "dds",  "dicom", "dpx",       "ffmpeg", "fits", "gif",
    "heif",    "hdr",  "ico",      "iff",  "jpeg2000", "null", "openvdb", "png",    "pnm",    "psd",  "raw",
    "rla",     "sgi",  "softimage", "targa", "term",   "webp", "zfile", "FFmpeg",   "exr"};

bool FormatPrefix(std::string_view prefix) {
    for (const std::string_view p : FormatPrefixes) {
        if (p == prefix) return true;
    }
    return false;
}

}  // namespace

bool FormatHoldsNote(std::string_view format) { return format == "openexr" || format == "png" || format == "dpx"; }

bool NoteFits(std::string_view format, const PixelLayout& layout) {
    return FormatHoldsNote(format) && !(format == "dpx" && HasForeignUserData(layout));
}

bool IsNote(const MetaValue& p) {
    if (p.Name == NoteName) return true;
    return p.Name == DpxUserDataName && StartsWithNote(p.Bytes.data(), p.Bytes.size());
}

std::string NoteIn(const FileMetadata& metadata) {
    if (const auto note = metadata.String(NoteName)) return *note;
    if (const MetaValue* p = metadata.Find(DpxUserDataName); p != nullptr && IsNote(*p)) {
        return std::string(reinterpret_cast<const char*>(p->Bytes.data()), p->Bytes.size());
    }
    return {};
}

void AddNote(FileMetadata& metadata, std::string_view format, const std::string& note) {
    if (format == "dpx") {
        metadata.SetBlob(std::string(DpxUserDataName),
                         std::span(reinterpret_cast<const std::uint8_t*>(note.data()), note.size()));
    } else {
        metadata.SetString(std::string(NoteName), note);
    }
}

FileMetadata CarriedMetadata(const PixelLayout& layout, std::string_view format, SampleType written) {
    FileMetadata kept;
    const bool sameFormat = format == layout.Format;
    if (layout.Metadata) {
        for (const MetaValue& p : layout.Metadata->Values) {
            const std::string& name = p.Name;
            const auto colon = name.find(':');
            const std::string_view prefix = colon == std::string::npos ? std::string_view() : std::string_view(name).substr(0, colon);
            if (prefix == "oiio") {
                // How the reader saw the file; only the colour space, and the bit depth of
                // an unchanged format (10-bit DPX), describe the pixels themselves.
                const bool keep = name == "oiio:ColorSpace" || name == "oiio:Gamma" ||
                                  (name == "oiio:BitsPerSample" && sameFormat && layout.Type == written);
                if (!keep) continue;
            } else if (!sameFormat && (FormatPrefix(prefix) || name == "compression" || name == "Compression" ||
                                       name == "CompressionQuality")) {
                continue;  // another format's settings
            }
            if (IsNote(p)) continue;  // what made the input is not what makes this file
            // The blocks a reader keeps whole stay with the input: every writer encodes
            // Exif, IPTC and XMP again from the named values, as the image library's
            // writers do, so that an output is the same whichever back-end read its input.
            if (p.Name == ExifBlockName || p.Name == IptcBlockName || p.Name == XmpPacketName) continue;
            kept.Values.push_back(p);
        }
    }
    // What the tool made up (the test card; a contact sheet says so itself) says who made it.
    if (layout.Format.empty() && !kept.Find("Software")) kept.SetString("Software", "Quivara (quivara render)");
    // A PGM or PPM the tool read itself carries what the library's reader would have said
    // of its colour, as far as another format keeps it.
    if (layout.Format == "pnm" && !layout.Metadata && !sameFormat) kept.SetString("oiio:ColorSpace", "Rec709");
    return kept;
}

Origin OriginFrom(const FileMetadata& metadata, std::string_view format) {
    if (const auto software = metadata.String("Software"); software && software->starts_with("Quivara (quivara ")) {
        return Origin::Quivara;
    }
    return format == "gif" || format == "bmp" || format == "webp" ? Origin::Unknown : Origin::Other;
}

}  // namespace Quivara::Cli::Files

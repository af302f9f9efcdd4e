/*
 * Bridges OpenImageIO and the tool's own types: library messages cut to one line, encoder defaults
 * filled in, and sample types mapped both ways, with some detail lost coming from the library.
 */
#include "Oiio.h"

namespace Quivara::Cli::Files {

bool Available() { return true; }

std::string FirstLine(std::string text) {
    // The cut comes first, so that the '\r' of a "\r\n" ending is left at the back and trimmed
    // below.
    if (const auto nl = text.find('\n'); nl != std::string::npos) text.erase(nl);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
    return text.empty() ? "unknown error" : text;
}

std::string LibraryError() { return FirstLine(OIIO::geterror()); }

void SetEncoderDefaults(const std::string& format, OIIO::ImageSpec& spec) {
    if (format == "png" && spec.find_attribute("png:compressionLevel") == nullptr) {
        spec.attribute("png:compressionLevel", 4);
    }
}

SampleType TypeOf(const OIIO::TypeDesc& t) {
    switch (t.basetype) {
    case OIIO::TypeDesc::UINT8:
    case OIIO::TypeDesc::INT8: return SampleType::UInt8;
    case OIIO::TypeDesc::HALF: return SampleType::Half;
    case OIIO::TypeDesc::FLOAT:
    case OIIO::TypeDesc::DOUBLE: return SampleType::Float;
    // Everything else, 32-bit integers included, counts as 16-bit, so TypeDescOf gives back UINT16
    // and not the original type.
    default: return SampleType::UInt16;
    }
}

OIIO::TypeDesc TypeDescOf(SampleType t) {
    switch (t) {
    case SampleType::UInt8: return OIIO::TypeDesc::UINT8;
    case SampleType::UInt16: return OIIO::TypeDesc::UINT16;
    case SampleType::Half: return OIIO::TypeDesc::HALF;
    case SampleType::Float: return OIIO::TypeDesc::FLOAT;
    }
    return OIIO::TypeDesc::UINT8;
}

}  // namespace Quivara::Cli::Files

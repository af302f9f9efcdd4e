/*
 * Translates between OpenImageIO's types, attributes and error texts and the tool's own. An
 * attribute list becomes a record that holds its own strings and bytes, and the record can later
 * be added to an output's spec. Both directions go through paired switches, one pair for element
 * types and one for semantics, so a new case belongs in both halves of its pair. The functions
 * keep no state here, but LibraryError() draws on the library's pending error.
 */
#include "Oiio.h"

#include <cstring>

namespace Quivara::Cli::Files {

// Cuts at the first newline, then trims spaces and carriage returns, so "bad header \r\nmore"
// gives "bad header". Text that is empty, blank or begins with a newline gives "unknown error", so
// a message built from it still ends in words.
std::string FirstLine(std::string text) {
    if (const auto nl = text.find('\n'); nl != std::string::npos) text.erase(nl);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
    return text.empty() ? "unknown error" : text;
}

// Fetching the error also clears it, so a second call in a row gives "unknown error".
std::string LibraryError() { return FirstLine(OIIO::geterror()); }

// A level already in the spec wins, so attributes that may carry one must be added before this
// call.
void SetEncoderDefaults(const std::string& format, OIIO::ImageSpec& spec) {
    if (format == "png" && spec.find_attribute("png:compressionLevel") == nullptr) {
        spec.attribute("png:compressionLevel", 4);
    }
}

// Narrows to the four types the tool works in: signed bytes count as UInt8, doubles as Float, and
// whatever is not listed, 32-bit integers included, as UInt16.
SampleType TypeOf(const OIIO::TypeDesc& t) {
    switch (t.basetype) {
    case OIIO::TypeDesc::UINT8:
    case OIIO::TypeDesc::INT8: return SampleType::UInt8;
    case OIIO::TypeDesc::HALF: return SampleType::Half;
    case OIIO::TypeDesc::FLOAT:
    case OIIO::TypeDesc::DOUBLE: return SampleType::Float;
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

namespace {

using Base = ValueType::Base;
using Meaning = ValueType::Meaning;

// An empty result makes ToRecord leave the attribute out.
std::optional<Base> BaseOf(OIIO::TypeDesc::BASETYPE b) {
    switch (b) {
    case OIIO::TypeDesc::UINT8: return Base::UInt8;
    case OIIO::TypeDesc::INT8: return Base::Int8;
    case OIIO::TypeDesc::UINT16: return Base::UInt16;
    case OIIO::TypeDesc::INT16: return Base::Int16;
    case OIIO::TypeDesc::UINT32: return Base::UInt32;
    case OIIO::TypeDesc::INT32: return Base::Int32;
    case OIIO::TypeDesc::UINT64: return Base::UInt64;
    case OIIO::TypeDesc::INT64: return Base::Int64;
    case OIIO::TypeDesc::HALF: return Base::Half;
    case OIIO::TypeDesc::FLOAT: return Base::Float;
    case OIIO::TypeDesc::DOUBLE: return Base::Double;
    case OIIO::TypeDesc::STRING: return Base::String;
    default: return std::nullopt;  // pointers, and nothing at all
    }
}

OIIO::TypeDesc::BASETYPE BaseTypeOf(Base b) {
    switch (b) {
    case Base::UInt8: return OIIO::TypeDesc::UINT8;
    case Base::Int8: return OIIO::TypeDesc::INT8;
    case Base::UInt16: return OIIO::TypeDesc::UINT16;
    case Base::Int16: return OIIO::TypeDesc::INT16;
    case Base::UInt32: return OIIO::TypeDesc::UINT32;
    case Base::Int32: return OIIO::TypeDesc::INT32;
    case Base::UInt64: return OIIO::TypeDesc::UINT64;
    case Base::Int64: return OIIO::TypeDesc::INT64;
    case Base::Half: return OIIO::TypeDesc::HALF;
    case Base::Float: return OIIO::TypeDesc::FLOAT;
    case Base::Double: return OIIO::TypeDesc::DOUBLE;
    case Base::String: return OIIO::TypeDesc::STRING;
    }
    return OIIO::TypeDesc::UNKNOWN;
}

// Semantics not listed become None; the attribute itself is still kept.
Meaning MeaningOf(int v) {
    switch (v) {
    case OIIO::TypeDesc::COLOR: return Meaning::Colour;
    case OIIO::TypeDesc::POINT: return Meaning::Point;
    case OIIO::TypeDesc::VECTOR: return Meaning::Vector;
    case OIIO::TypeDesc::NORMAL: return Meaning::Normal;
    case OIIO::TypeDesc::TIMECODE: return Meaning::TimeCode;
    case OIIO::TypeDesc::KEYCODE: return Meaning::KeyCode;
    case OIIO::TypeDesc::RATIONAL: return Meaning::Rational;
    case OIIO::TypeDesc::BOX: return Meaning::Box;
    default: return Meaning::None;
    }
}

OIIO::TypeDesc::VECSEMANTICS SemanticsOf(Meaning m) {
    switch (m) {
    case Meaning::Colour: return OIIO::TypeDesc::COLOR;
    case Meaning::Point: return OIIO::TypeDesc::POINT;
    case Meaning::Vector: return OIIO::TypeDesc::VECTOR;
    case Meaning::Normal: return OIIO::TypeDesc::NORMAL;
    case Meaning::TimeCode: return OIIO::TypeDesc::TIMECODE;
    case Meaning::KeyCode: return OIIO::TypeDesc::KEYCODE;
    case Meaning::Rational: return OIIO::TypeDesc::RATIONAL;
    case Meaning::Box: return OIIO::TypeDesc::BOX;
    case Meaning::None: break;
    }
    return OIIO::TypeDesc::NOSEMANTICS;
}

}  // namespace

FileMetadata ToRecord(const OIIO::ParamValueList& attributes) {
    FileMetadata record;
    for (const OIIO::ParamValue& p : attributes) {
        const OIIO::TypeDesc t = p.type();
        const std::optional<Base> base = BaseOf(OIIO::TypeDesc::BASETYPE(t.basetype));
        if (!base) continue;
        MetaValue v;
        v.Name = p.name().string();
        v.Type.Element = *base;
        v.Type.Aggregate = t.aggregate;
        v.Type.Semantics = MeaningOf(t.vecsemantics);
        v.Type.Array = t.arraylen != 0;
        // Counts whole aggregates, not their components: two values of float[3] give 6, while one
        // 4x4 matrix gives 1. An unsized array has a negative length and counts as one element per
        // value.
        const int elements = p.nvalues() * std::max(1, t.arraylen);
        v.Type.Count = elements;
        if (*base == Base::String) {
            // String attributes store ustring handles rather than characters, so the text is
            // copied out of each.
            const auto* strings = static_cast<const OIIO::ustring*>(p.data());
            for (int i = 0; i < elements; ++i) v.Strings.push_back(strings[i].string());
        } else {
            const std::size_t bytes = std::size_t(elements) * v.Type.ElementBytes();
            v.Bytes.resize(bytes);
            if (bytes > 0) std::memcpy(v.Bytes.data(), p.data(), bytes);
        }
        record.Values.push_back(std::move(v));
    }
    return record;
}

void AddToSpec(const FileMetadata& metadata, OIIO::ImageSpec& spec) {
    for (const MetaValue& v : metadata.Values) {
        const OIIO::TypeDesc t(BaseTypeOf(v.Type.Element), OIIO::TypeDesc::AGGREGATE(v.Type.Aggregate),
                               SemanticsOf(v.Type.Semantics), v.Type.Array ? v.Type.Count : 0);
        // An array goes back as one value of Count elements, anything else as Count values of the
        // plain type. Two values of float[3] were recorded as 6 elements, so they return as a
        // single float[6].
        const int values = v.Type.Array ? 1 : v.Type.Count;
        if (v.Type.Element == Base::String) {
            std::vector<OIIO::ustring> strings;
            for (const std::string& s : v.Strings) strings.emplace_back(s);
            // ParamValue reads Count elements from the pointer, so a record holding fewer is
            // skipped rather than read past its end.
            if (int(strings.size()) < v.Type.Count) continue;
            // ParamValue copies the handles, so the local vector may go; an attribute of the same
            // name already in the spec is replaced.
            spec.extra_attribs.add_or_replace(OIIO::ParamValue(v.Name, t, values, strings.data()));
        } else {
            if (v.Bytes.size() < std::size_t(v.Type.Count) * v.Type.ElementBytes()) continue;
            spec.extra_attribs.add_or_replace(OIIO::ParamValue(v.Name, t, values, v.Bytes.data()));
        }
    }
}

}  // namespace Quivara::Cli::Files

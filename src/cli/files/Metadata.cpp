/*
 * Keeps a list of named, typed values and converts them to and from plain C++ types. The typed
 * setters build a value and pass it to Set, which keeps names unique under an exact match. The
 * numeric getters go through Find and then Number, which widens the stored bytes to a double
 * before each getter applies its own range rule. The look-ups that ignore case are free functions
 * over the same list, so names that differ only by case can coexist if Set added them. Look-ups
 * scan from the front, and the first match wins.
 */
#include "Metadata.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace Quivara::Cli::Files {

// Size of the base type times Aggregate, without Count: a Float with Aggregate 16 gives 4 * 16 =
// 64.
std::size_t ValueType::ElementBytes() const {
    std::size_t base = 0;
    switch (Element) {
    case Base::UInt8:
    case Base::Int8: base = 1; break;
    case Base::UInt16:
    case Base::Int16:
    case Base::Half: base = 2; break;
    case Base::UInt32:
    case Base::Int32:
    case Base::Float: base = 4; break;
    case Base::UInt64:
    case Base::Int64:
    case Base::Double: base = 8; break;
    case Base::String: base = 0; break;
    }
    return base * Aggregate;
}

// The pointer goes into Values, so a later append or erase can leave it dangling.
const MetaValue* FileMetadata::Find(std::string_view name) const {
    for (const MetaValue& v : Values) {
        if (v.Name == name) return &v;
    }
    return nullptr;
}

void FileMetadata::Set(MetaValue value) {
    for (MetaValue& v : Values) {
        if (v.Name == value.Name) {
            // The move empties value, its Name included, so the loop must end here and not compare
            // again.
            v = std::move(value);
            return;
        }
    }
    Values.push_back(std::move(value));
}

// Removes every value of that name, and does nothing when there is none. `name` must not view the
// Name of a stored value, because remove_if moves the values while it still compares.
void FileMetadata::Erase(std::string_view name) {
    Values.erase(std::remove_if(Values.begin(), Values.end(), [&](const MetaValue& v) { return v.Name == name; }),
                 Values.end());
}

void FileMetadata::SetString(std::string name, std::string value) {
    MetaValue v{std::move(name), ValueType{ValueType::Base::String}, {}, {std::move(value)}};
    Set(std::move(v));
}

namespace {

// Type keeps its defaults of one element and Aggregate 1. T must be as wide as `base`, since the
// byte count comes from T while readers go by `base`.
template <class T>
MetaValue Scalar(std::string name, ValueType::Base base, T value) {
    MetaValue v{std::move(name), ValueType{base}, std::vector<std::uint8_t>(sizeof(T)), {}};
    std::memcpy(v.Bytes.data(), &value, sizeof(T));
    return v;
}

// Copies the bytes out because the byte buffer promises no alignment for T. The caller makes sure
// that at + sizeof(T) lies within Bytes.
template <class T>
T Element(const MetaValue& v, std::size_t at) {
    T t;
    std::memcpy(&t, v.Bytes.data() + at, sizeof(T));
    return t;
}

// The first element of a scalar number, as a double.
std::optional<double> Number(const MetaValue* v) {
    // The size check covers the one element read below, so an array passes too and yields its
    // first number.
    if (v == nullptr || v->Type.Aggregate != 1 || v->Type.Count < 1 || v->Bytes.size() < v->Type.ElementBytes()) {
        return std::nullopt;
    }
    using B = ValueType::Base;
    switch (v->Type.Element) {
    case B::UInt8: return Element<std::uint8_t>(*v, 0);
    case B::Int8: return Element<std::int8_t>(*v, 0);
    case B::UInt16: return Element<std::uint16_t>(*v, 0);
    case B::Int16: return Element<std::int16_t>(*v, 0);
    case B::UInt32: return Element<std::uint32_t>(*v, 0);
    case B::Int32: return Element<std::int32_t>(*v, 0);
    // A double holds whole numbers exactly up to 2^53; larger 64-bit values are rounded.
    case B::UInt64: return double(Element<std::uint64_t>(*v, 0));
    case B::Int64: return double(Element<std::int64_t>(*v, 0));
    case B::Float: return Element<float>(*v, 0);
    case B::Double: return Element<double>(*v, 0);
    case B::Half:
    case B::String: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

void FileMetadata::SetInt(std::string name, std::int32_t value) {
    Set(Scalar(std::move(name), ValueType::Base::Int32, value));
}

void FileMetadata::SetFloat(std::string name, float value) { Set(Scalar(std::move(name), ValueType::Base::Float, value)); }

// Array is set so that a blob of one byte still differs from a single UInt8. Count is an int32,
// which bounds the size it can express.
void FileMetadata::SetBlob(std::string name, std::span<const std::uint8_t> bytes) {
    MetaValue v{std::move(name), ValueType{ValueType::Base::UInt8}, {bytes.begin(), bytes.end()}, {}};
    v.Type.Count = std::int32_t(bytes.size());
    v.Type.Array = true;
    Set(std::move(v));
}

std::optional<std::string> FileMetadata::String(std::string_view name) const {
    const MetaValue* v = Find(name);
    if (v == nullptr || v->Type.Element != ValueType::Base::String || v->Strings.empty()) return std::nullopt;
    return v->Strings[0];
}

std::optional<std::int32_t> FileMetadata::Int(std::string_view name) const {
    const std::optional<double> n = Number(Find(name));
    // 72.0 gives 72, while 72.5 and a UInt32 of 3000000000 give nothing. NaN fails the floor
    // comparison and infinities fail the range, so the cast below is always defined.
    if (!n || *n != std::floor(*n) || *n < -2147483648.0 || *n > 2147483647.0) return std::nullopt;
    return std::int32_t(*n);
}

std::optional<float> FileMetadata::Float(std::string_view name) const {
    const std::optional<double> n = Number(Find(name));
    if (!n) return std::nullopt;
    return float(*n);
}

// The span views the stored bytes, so it ends when the value is replaced or erased. An empty blob
// gives an empty span, not nullopt.
std::optional<std::span<const std::uint8_t>> FileMetadata::Blob(std::string_view name) const {
    const MetaValue* v = Find(name);
    if (v == nullptr || v->Type.Aggregate != 1 ||
        (v->Type.Element != ValueType::Base::UInt8 && v->Type.Element != ValueType::Base::Int8)) {
        return std::nullopt;
    }
    return std::span<const std::uint8_t>(v->Bytes);
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    // Sizes are compared first because std::equal reads as many characters from b as a has. The
    // casts are needed since tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

const MetaValue* FindIgnoringCase(const FileMetadata& metadata, std::string_view name,
                                  std::optional<ValueType::Base> element) {
    for (const MetaValue& v : metadata.Values) {
        // With `element` given, a value of the right name but another type is passed over and the
        // search goes on.
        if (EqualsIgnoringCase(v.Name, name) && (!element || v.Type.Element == *element)) return &v;
    }
    return nullptr;
}

void SetIgnoringCase(FileMetadata& metadata, MetaValue value) {
    for (MetaValue& v : metadata.Values) {
        if (EqualsIgnoringCase(v.Name, value.Name)) {
            v = std::move(value);
            return;
        }
    }
    metadata.Values.push_back(std::move(value));
}

std::string Describe(const MetaValue& v) {
    using B = ValueType::Base;
    std::string out = v.Name + ": ";
    if (v.Type.Element == B::String) {
        for (std::size_t i = 0; i < v.Strings.size(); ++i) out += fmt::format("{}\"{}\"", i ? ", " : "", v.Strings[i]);
        return out;
    }
    // Divides the aggregate out again to get one number's size: a 4x4 Float matrix has 64 / 16 =
    // 4, so its 64 bytes print as 16 numbers. The count comes from Bytes, not from Type.Count.
    const std::size_t element = v.Type.ElementBytes() / std::max<std::size_t>(v.Type.Aggregate, 1);
    const std::size_t n = element == 0 ? 0 : v.Bytes.size() / element;
    if ((v.Type.Element == B::UInt8 || v.Type.Element == B::Int8) && n > 16) return out + fmt::format("{} bytes", n);
    // Longer values stop after 64 numbers, with no mark that more follow.
    for (std::size_t i = 0; i < n && i < 64; ++i) {
        const std::size_t at = i * element;
        std::string e;
        switch (v.Type.Element) {
        case B::UInt8: e = fmt::format("{}", Element<std::uint8_t>(v, at)); break;
        case B::Int8: e = fmt::format("{}", Element<std::int8_t>(v, at)); break;
        case B::UInt16: e = fmt::format("{}", Element<std::uint16_t>(v, at)); break;
        case B::Int16: e = fmt::format("{}", Element<std::int16_t>(v, at)); break;
        case B::UInt32: e = fmt::format("{}", Element<std::uint32_t>(v, at)); break;
        case B::Int32: e = fmt::format("{}", Element<std::int32_t>(v, at)); break;
        case B::UInt64: e = fmt::format("{}", Element<std::uint64_t>(v, at)); break;
        case B::Int64: e = fmt::format("{}", Element<std::int64_t>(v, at)); break;
        // C++20 has no half type to format, so the bit pattern is shown: 1.0 appears as "half
        // 0x3c00".
        case B::Half: e = fmt::format("half 0x{:04x}", Element<std::uint16_t>(v, at)); break;
        case B::Float: e = fmt::format("{}", Element<float>(v, at)); break;
        case B::Double: e = fmt::format("{}", Element<double>(v, at)); break;
        case B::String: break;
        }
        out += (i ? ", " : "") + e;
    }
    return out;
}

}  // namespace Quivara::Cli::Files

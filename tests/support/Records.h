// Helpers for tests that look at the host's records byte for byte: snapshots of a record,
// little-endian byte composition, and the effect's texts and registration resource written
// out by hand, so that expectations never come from the module's own encoders.
#pragma once

#include "host/HostApi.h"

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Quivara::Testing {

// The bytes of a record, padding included (the host records have none).
template <class T>
std::vector<std::uint8_t> BytesOf(const T& record) {
    std::vector<std::uint8_t> bytes(sizeof(T));
    std::memcpy(bytes.data(), &record, sizeof(T));
    return bytes;
}

// "" when equal, else the first few differing offsets: a readable failure for big records.
inline std::string ByteDifferences(const std::uint8_t* got, const std::uint8_t* want, std::size_t size) {
    std::string out;
    int shown = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (got[i] == want[i]) continue;
        if (shown++ == 8) {
            out += " ...";
            break;
        }
        out += fmt::format("{}byte {}: got 0x{:02x}, want 0x{:02x}", out.empty() ? "" : "; ", i, got[i], want[i]);
    }
    return out;
}

inline std::string ByteDifferences(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& want) {
    if (got.size() != want.size()) return fmt::format("size {} instead of {}", got.size(), want.size());
    return ByteDifferences(got.data(), want.data(), got.size());
}

// Little-endian composition, the way the host's records and the resource store numbers.
class LittleEndian {
public:
    LittleEndian& U8(std::uint32_t v) {
        bytes_.push_back(static_cast<std::uint8_t>(v & 0xFF));
        return *this;
    }
    LittleEndian& U16(std::uint32_t v) { return U8(v).U8(v >> 8); }
    LittleEndian& U32(std::uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
    // A four-character code is the integer its characters spell from the most significant
    // byte, so stored little-endian its characters appear reversed.
    LittleEndian& Code(const char (&c)[5]) { return U8(std::uint8_t(c[3])).U8(std::uint8_t(c[2])).U8(std::uint8_t(c[1])).U8(std::uint8_t(c[0])); }
    LittleEndian& Text(const std::string& s) {
        for (char c : s) U8(static_cast<unsigned char>(c));
        return *this;
    }
    LittleEndian& Zeros(std::size_t n) {
        bytes_.insert(bytes_.end(), n, 0);
        return *this;
    }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// The 318 bytes a host reads from the module file, written property by property with
// each length and each fill byte spelled out.
inline std::vector<std::uint8_t> ExpectedRegistrationResource() {
    LittleEndian r;
    r.U16(1).U32(0).U32(11);
    const auto head = [&](const char (&key)[5], std::uint32_t length) -> LittleEndian& {
        return r.Code("QRVN").Code(key).U32(0).U32(length);
    };
    head("kind", 4).Code("eFKT");
    head("name", 36).U8(34).Text("$$$/KV/Effect/Name/Quivara=Quivara").Zeros(1);
    head("catg", 40).U8(38).Text("$$$/KV/Effect/Category/Distort=Distort").Zeros(1);
    head("8664", 12).Text("FilterMain").Zeros(1 + 1);  // the NUL, then one fill byte
    head("ePVR", 4).U32(2);
    head("eSVR", 4).U16(13).U16(15);
    head("eVER", 4).U32(0x00138E00);
    head("eINF", 2).U16(0).Zeros(2);  // fill that the length does not count
    head("eGLO", 4).U32(0x02000004);
    head("eMNA", 16).U8(12).Text("BRTL Quivara").Zeros(3);
    head("kvFL", 4).U32(0);
    return r.Bytes();
}

inline std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string s;
    for (std::uint8_t b : bytes) s += fmt::format("{:02x}", b);
    return s;
}

// ---- The effect's texts, as a host shows them -----------------------------------------

inline constexpr const char* ParamNames[9] = {
    "",  // the input layer has no registered name
    "Wave Type", "Wave Height", "Wave Width", "Direction", "Wave Speed", "Pinning", "Phase",
    "Antialiasing (Best Quality)",
};

inline constexpr char WaveTypeItems[] =
    "Sine|Square|Triangle|Sawtooth|Circle|Semicircle|Uncircle|Noise|Smooth Noise";
inline constexpr char AntialiasingItems[] = "Low|Medium|High";
inline constexpr char PinningItems[] =
    "None|All Edges|Center|(-|Left Edge|Top Edge|Right Edge|Bottom Edge|(-|Horizontal Edges|Vertical Edges";
inline constexpr char NoMemoryText[] = "insufficient memory for Quivara.";
inline constexpr char SetupFailedText[] = "Quivara could not be initialized.";

inline constexpr char AboutStart[] = "Quivara, v%ld.%ld#{cr}#{cr}";
inline constexpr char AboutEnd[] = "#{cr}#{cr}Use a wave to distort a layer along an axis.";

inline bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }
inline bool EndsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

inline int CountOf(const std::string& s, const std::string& part) {
    int n = 0;
    for (auto at = s.find(part); at != std::string::npos; at = s.find(part, at + part.size())) ++n;
    return n;
}

// Whether `s` is well-formed UTF-8 (no character cut in two, no stray continuation byte).
inline bool IsWholeUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto lead = static_cast<unsigned char>(s[i]);
        const std::size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += n;
    }
    return true;
}

inline std::string Repeat(const std::string& s, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += s;
    return out;
}

}  // namespace Quivara::Testing

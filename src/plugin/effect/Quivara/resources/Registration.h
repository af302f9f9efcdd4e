// What a host learns about the effect before sending any command: its texts, version
// word and capability flags, and the registration resource built from them.
//
// The resource is described here once, as a list of properties, and encoded at compile
// time. The build writes the encoded bytes into the module file (an ELF section on
// Linux, a resource on Windows), and the registration call uses the same texts,
// so the two sources a host reads can never drift apart.
#pragma once

#include "host/Protocol.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace Quivara::Registration {

inline constexpr char EffectNameKey[] = "$$$/KV/Effect/Name/Quivara=Quivara";
inline constexpr char MatchName[] = "BRTL Quivara";
// The registration call and the resource name the category by different keys; both
// end in the display text "Distort".
inline constexpr char CategoryKeyCall[] = "$$$/Tallisk/FiltersAndEffects/Category/Distort=Distort";
inline constexpr char CategoryKeyResource[] = "$$$/KV/Effect/Category/Distort=Distort";
inline constexpr char EntryPointName[] = "FilterMain";

// Version 2.7, patch 1, stage 3, build 0 in the host's packing.
inline constexpr std::uint32_t EffectVersion = PackVersion(2, 7, 1, 3, 0);
static_assert(EffectVersion == 0x00138E00);
inline constexpr std::int32_t AboutMajor = 2;
inline constexpr std::int32_t AboutMinor = 7;

// Renders both depths, and the wave travels with time while no parameter changes.
inline constexpr std::uint32_t CapabilityFlags = OutFlagRenders16Bit | OutFlagChangesWithTime;
static_assert(CapabilityFlags == 0x02000004);

inline constexpr std::int32_t InterfaceMajor = 13;
inline constexpr std::int32_t InterfaceMinor = 15;
inline constexpr std::int32_t RegisterLast = 0;

inline constexpr std::uint32_t EffectKind = ModuleKindEffect;
inline constexpr std::uint32_t VendorCode = FourCC("QRVN");

// ---- The resource (ResourceType, ResourceId and ResourceLanguage of Protocol.h) ----------

enum class DataForm {
    Code,            // a four-character code, 32-bit
    Int32,
    TwoInt16,
    Int16,           // length 2; padded to 4 bytes that the length does not count
    CountedText,     // count byte, characters, zeros to a multiple of 4 (counted in the length)
    TerminatedText,  // characters, NUL, zeros to a multiple of 4 (counted in the length)
};

struct Property {
    char Key[5];
    DataForm Form;
    std::uint32_t Number = 0;   // Code, Int32, Int16; first number of TwoInt16
    std::uint32_t Second = 0;   // second number of TwoInt16
    const char* Text = nullptr;
};

inline constexpr Property Properties[] = {
    {"kind", DataForm::Code, EffectKind},
    {"name", DataForm::CountedText, 0, 0, EffectNameKey},
    {"catg", DataForm::CountedText, 0, 0, CategoryKeyResource},
    {"8664", DataForm::TerminatedText, 0, 0, EntryPointName},  // x86-64 Windows entry point
    {"ePVR", DataForm::Int32, 2},
    {"eSVR", DataForm::TwoInt16, InterfaceMajor, InterfaceMinor},
    {"eVER", DataForm::Int32, EffectVersion},
    {"eINF", DataForm::Int16, 0},
    {"eGLO", DataForm::Int32, CapabilityFlags},
    {"eMNA", DataForm::CountedText, 0, 0, MatchName},
    {"kvFL", DataForm::Int32, 0},
};

namespace Detail {

constexpr std::size_t TextLength(const char* s) {
    std::size_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

constexpr std::size_t RoundUp4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// The length field of a property: the data bytes, with text padding but without the
// fill after a 16-bit value.
constexpr std::size_t DataLength(const Property& p) {
    switch (p.Form) {
    case DataForm::Code:
    case DataForm::Int32:
    case DataForm::TwoInt16: return 4;
    case DataForm::Int16: return 2;
    case DataForm::CountedText: return RoundUp4(1 + TextLength(p.Text));
    case DataForm::TerminatedText: return RoundUp4(TextLength(p.Text) + 1);
    }
    return 0;
}

inline constexpr std::size_t HeaderSize = 10;  // 16-bit version, 32-bit zero, 32-bit count
inline constexpr std::size_t PropertyHeadSize = 16;

constexpr std::size_t ResourceSize() {
    std::size_t n = HeaderSize;
    for (const Property& p : Properties) n += PropertyHeadSize + RoundUp4(DataLength(p));
    return n;
}

template <std::size_t N>
struct Writer {
    std::array<std::uint8_t, N> Bytes{};
    std::size_t At = 0;
    constexpr void Put8(std::uint32_t v) { Bytes[At++] = std::uint8_t(v & 0xFF); }
    constexpr void Put16(std::uint32_t v) { Put8(v); Put8(v >> 8); }
    constexpr void Put32(std::uint32_t v) { Put16(v & 0xFFFF); Put16(v >> 16); }
    constexpr void PadTo4(std::size_t start) { while ((At - start) % 4 != 0) Put8(0); }
};

}  // namespace Detail

inline constexpr std::size_t ResourceSize = Detail::ResourceSize();
static_assert(ResourceSize == 318);

// All little-endian, codes included (so "eFKT" appears as the bytes "TKFe").
constexpr std::array<std::uint8_t, ResourceSize> EncodeResource() {
    Detail::Writer<ResourceSize> w;
    w.Put16(1);
    w.Put32(0);
    w.Put32(static_cast<std::uint32_t>(std::size(Properties)));
    for (const Property& p : Properties) {
        w.Put32(VendorCode);
        w.Put32(FourCC(p.Key));
        w.Put32(0);
        const std::size_t length = Detail::DataLength(p);
        w.Put32(static_cast<std::uint32_t>(length));
        const std::size_t start = w.At;
        switch (p.Form) {
        case DataForm::Code:
        case DataForm::Int32: w.Put32(p.Number); break;
        case DataForm::TwoInt16: w.Put16(p.Number); w.Put16(p.Second); break;
        case DataForm::Int16: w.Put16(p.Number); break;
        case DataForm::CountedText:
            w.Put8(static_cast<std::uint32_t>(Detail::TextLength(p.Text)));
            for (const char* c = p.Text; *c != '\0'; ++c) w.Put8(std::uint8_t(*c));
            break;
        case DataForm::TerminatedText:
            for (const char* c = p.Text; *c != '\0'; ++c) w.Put8(std::uint8_t(*c));
            w.Put8(0);
            break;
        }
        w.PadTo4(start);
    }
    return w.Bytes;
}

inline constexpr std::array<std::uint8_t, ResourceSize> Resource = EncodeResource();

}  // namespace Quivara::Registration

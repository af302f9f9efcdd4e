// Texts written into the host's fixed fields. The host's CopyText and FormatText are not
// told the destination's size, and the texts may be localized by the host, so the module
// bounds them itself: a text that would not fit is cut (at a UTF-8 character boundary)
// into a local copy, and that copy is what the host receives.
#pragma once

#include "host/HostApi.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Quivara {
namespace Detail {

// Length to keep of `text` so that it fits in `limit` bytes, without splitting a character.
inline std::size_t CutAt(const char* text, std::size_t limit) {
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

}  // namespace Detail

template <std::size_t Capacity>
std::int32_t CopyTextInto(const HostUtilities& u, char (&field)[Capacity], const char* text) {
    if (text == nullptr) text = "";
    const std::size_t length = std::strlen(text);
    if (length < Capacity) return u.CopyText(field, text);
    char cut[Capacity];
    const std::size_t keep = Detail::CutAt(text, Capacity - 1);
    std::memcpy(cut, text, keep);
    cut[keep] = '\0';
    return u.CopyText(field, cut);
}

namespace Detail {

// Length of `value` written by "%ld".
constexpr std::size_t DecimalWidth(std::int32_t value) {
    std::size_t width = value < 0 ? 2 : 1;
    for (std::int64_t v = value < 0 ? -std::int64_t{value} : value; v >= 10; v /= 10) ++width;
    return width;
}

}  // namespace Detail

// Makes `format` safe to hand to FormatText with the 32-bit `arguments` into a field of
// `Capacity` bytes: only its first "%ld"s, one per argument, stay conversions (any other
// "%" is escaped, since it would read arguments that were never passed), and it is cut
// where the formatted text would pass the field's end. Returns `format` itself when it
// needs no change, else `scratch`.
//
// The scratch text is longer than what it shows: two bytes for each "%" shown, and three
// for each single-digit conversion, so it needs two bytes per byte of the field plus one
// per conversion.
template <std::size_t Capacity, std::size_t Count>
constexpr std::size_t FitFormatScratch = 2 * Capacity + Count;

template <std::size_t Capacity, std::size_t Count>
const char* FitFormat(const char* format, const std::int32_t (&arguments)[Count],
                      char (&scratch)[FitFormatScratch<Capacity, Count>]) {
    if (format == nullptr) format = "";
    std::size_t converted = 0;  // arguments used
    std::size_t shown = 0;      // formatted length
    std::size_t at = 0;         // bytes in scratch
    bool changed = false;
    std::size_t i = 0;
    while (format[i] != '\0') {
        std::size_t take = 1;  // format bytes consumed
        std::size_t width = 1;  // formatted bytes produced
        const char* emit = format + i;
        std::size_t emitLength = 1;
        if (format[i] == '%') {
            if (std::strncmp(format + i, "%ld", 3) == 0 && converted < Count) {
                take = emitLength = 3;
                width = Detail::DecimalWidth(arguments[converted++]);
            } else if (format[i + 1] == '%') {
                take = emitLength = 2;
            } else {
                emit = "%%";
                emitLength = 2;
                changed = true;
            }
        }
        if (shown + width > Capacity - 1) {
            changed = true;
            // Drop the bytes of a character cut in two.
            if ((static_cast<unsigned char>(format[i]) & 0xC0) == 0x80) {
                while (at > 0 && (static_cast<unsigned char>(scratch[at - 1]) & 0xC0) == 0x80) --at;
                if (at > 0 && (static_cast<unsigned char>(scratch[at - 1]) & 0x80) != 0) --at;
            }
            break;
        }
        std::memcpy(scratch + at, emit, emitLength);
        at += emitLength;
        shown += width;
        i += take;
    }
    if (!changed) return format;
    scratch[at] = '\0';
    return scratch;
}

}  // namespace Quivara

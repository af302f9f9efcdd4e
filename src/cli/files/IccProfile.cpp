#include "IccProfile.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include <string>
#include <string_view>

namespace Quivara::Cli::Files {
namespace {

// The bytes are widened before shifting: a byte of 0x80 or more, promoted to a signed int and
// shifted by 24, would not fit. The caller makes sure that four bytes are there.
std::uint32_t Big32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint16_t Big16(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }
// Packs four letters in the order Big32 reads them, so Sig("desc") is 0x64657363 and compares
// directly with a field. The array of 5 is four letters and the NUL, so shorter names are padded
// with spaces ("Lab "). Going through uint8_t keeps a negative char from spreading its sign bits.
constexpr std::uint32_t Sig(const char (&s)[5]) {
    return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
           std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint8_t(s[3]);
}

struct Named {
    std::uint32_t Signature;
    const char* Name;
};

// The library's names, unknown signatures giving "" (and its count of colours skipping 12).
constexpr Named DeviceClasses[] = {
    {Sig("scnr"), "Input device profile"}, {Sig("mntr"), "Display device profile"},
    {Sig("prtr"), "Output device profile"}, {Sig("link"), "DeviceLink profile"},
    {Sig("spac"), "ColorSpace profile"}, {Sig("abst"), "Abstract profile"}, {Sig("nmcl"), "NamedColor profile"},
};
constexpr Named ColourSpaces[] = {
    {Sig("XYZ "), "XYZ"}, {Sig("Lab "), "CIELAB"}, {Sig("Luv "), "CIELUV"}, {Sig("YCbr"), "YCbCr"},
    {Sig("Yxy "), "CIEYxy"}, {Sig("RGB "), "RGB"}, {Sig("GRAY"), "Gray"}, {Sig("HSV "), "HSV"},
    {Sig("HLS "), "HLS"}, {Sig("CMYK"), "CMYK"}, {Sig("CMY "), "CMY"}, {Sig("2CLR"), "2 color"},
    {Sig("3CLR"), "3 color"}, {Sig("4CLR"), "4 color"}, {Sig("5CLR"), "5 color"}, {Sig("6CLR"), "6 color"},
    {Sig("7CLR"), "7 color"}, {Sig("8CLR"), "8 color"}, {Sig("9CLR"), "9 color"}, {Sig("ACLR"), "10 color"},
    {Sig("BCLR"), "11 color"}, {Sig("CCLR"), "13 color"}, {Sig("DCLR"), "14 color"}, {Sig("ECLR"), "15 color"},
    {Sig("FCLR"), "16 color"},
};
constexpr Named Platforms[] = {
    {Sig("APPL"), "Apple Computer, Inc."}, {Sig("MSFT"), "Microsoft Corporation"},
    {Sig("SGI "), "Silicon Graphics, Inc."}, {Sig("SUNW"), "Sun Microsystems, Inc."},
};

template <std::size_t N>
const char* NameOf(const Named (&table)[N], std::uint32_t signature) {
    for (const Named& n : table) {
        if (n.Signature == signature) return n.Name;
    }
    return "";
}

// Writes one code point in one to four bytes: 0xE9 takes the second branch and gives C3 A9. It
// does not check for surrogates or values past 0x10FFFF; TagText rejects lone surrogates and joins
// pairs before calling.
void AppendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// A text tag's string: textDescriptionType's ASCII, textType, or the first English record
// of a multiLocalizedUnicodeType. False: unsure. Empty `text` and true: no string.
bool TagText(const std::uint8_t* tag, std::uint32_t size, std::string& text, bool& found) {
    found = false;
    // Twelve bytes cover the type, the four bytes after it and the count at offset 8, and keep the
    // subtractions from `size` below from wrapping.
    if (size < 12) return false;
    const std::uint32_t type = Big32(tag);
    const char* chars = reinterpret_cast<const char*>(tag);
    if (type == Sig("text")) {
        const std::string_view s(chars + 8, size - 8);
        text = std::string(s.substr(0, s.find('\0')));
        found = true;
    } else if (type == Sig("desc")) {
        const std::uint32_t count = Big32(tag + 8);
        // The stated count is held to what the tag has left: a count of 100 in a 40-byte tag reads
        // 28 characters. The text then ends at the first NUL, or at the end of the view if there
        // is none.
        const std::string_view s(chars + 12, std::min<std::uint64_t>(count, size - 12));
        text = std::string(s.substr(0, s.find('\0')));
        found = true;
    } else if (type == Sig("mluc")) {
        if (size < 16) return false;
        const std::uint32_t records = Big32(tag + 8), recordSize = Big32(tag + 12);
        // The sum is done in 64 bits so that a huge record count cannot wrap past the check. Once
        // it passes, each 12-byte record read below lies inside the tag.
        if (recordSize != 12 || 16 + std::uint64_t(records) * 12 > size) return false;
        for (std::uint32_t i = 0; i < records; ++i) {
            const std::uint8_t* r = tag + 16 + 12 * i;
            // Only the language letters are compared, not the country after them, so the first of
            // enUS and enGB in the table is taken.
            if (r[0] != 'e' || r[1] != 'n') continue;
            const std::uint32_t length = Big32(r + 4), offset = Big32(r + 8);
            // The offset counts from the start of the tag, not of the profile. An odd length would
            // split a 16-bit unit.
            if (std::uint64_t(offset) + length > size || length % 2 != 0) return false;
            text.clear();
            for (std::uint32_t k = 0; k < length; k += 2) {
                std::uint32_t c = Big16(tag + offset + k);
                // A high surrogate needs a low one after it within the length: D83D DE00 gives
                // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and `k` skips the second unit. A high
                // one at the very end falls to the next branch and fails, as a lone low one does.
                if (c >= 0xD800 && c < 0xDC00 && k + 2 < length) {
                    const std::uint32_t low = Big16(tag + offset + k + 2);
                    if (low < 0xDC00 || low >= 0xE000) return false;
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    k += 2;
                } else if (c >= 0xD800 && c < 0xE000) {
                    return false;
                }
                if (c == 0) break;
                AppendUtf8(text, c);
            }
            found = true;
            break;
        }
    }
    // A tag of another type, or an mluc with no English record, also comes here, with `found`
    // still false.
    return true;
}

}  // namespace

bool AddIccProfile(std::span<const std::uint8_t> p, FileMetadata& into) {
    into.SetBlob(std::string(IccProfileName), p);
    if (p.size() < 128 || Big32(p.data()) != p.size() || Big32(p.data() + 36) != Sig("acsp")) return true;
    const auto uint = [&](const char* name, std::uint32_t v) {
        // The four bytes are copied in the machine's own order, since Big32 has already decoded
        // the value.
        MetaValue m{name, ValueType{ValueType::Base::UInt32}, std::vector<std::uint8_t>(4), {}};
        std::memcpy(m.Bytes.data(), &v, 4);
        into.Set(std::move(m));
    };
    const std::uint8_t* h = p.data();
    uint("ICCProfile:profile_size", Big32(h));
    uint("ICCProfile:cmm_type", Big32(h + 4));
    // The second byte holds two numbers, one in each half: bytes 04 20 give "4.2.0".
    into.SetString("ICCProfile:profile_version", fmt::format("{}.{}.{}", h[8], h[9] >> 4, h[9] & 15));
    into.SetString("ICCProfile:device_class", NameOf(DeviceClasses, Big32(h + 12)));
    into.SetString("ICCProfile:color_space", NameOf(ColourSpaces, Big32(h + 16)));
    into.SetString("ICCProfile:profile_connection_space", NameOf(ColourSpaces, Big32(h + 20)));
    into.SetString("ICCProfile:platform_signature", NameOf(Platforms, Big32(h + 40)));
    into.SetString("ICCProfile:creation_date", fmt::format("{:02}:{:02}:{:02} {:02}:{:02}:{:02}", Big16(h + 24),
                                                           Big16(h + 26), Big16(h + 28), Big16(h + 30), Big16(h + 32),
                                                           Big16(h + 34)));
    // The attributes field is eight bytes from offset 56; its low word at 60 holds the bits tested
    // below. A word of 2 gives "Reflective, Matte, Positive, Color".
    const std::uint32_t flags = Big32(h + 44), attributes = Big32(h + 60), intent = Big32(h + 64);
    into.SetString("ICCProfile:flags", std::string(flags & 1 ? "Embedded , " : "Not Embedded, ") +
                                           (flags & 2 ? "Dependent" : "Independent"));
    into.SetString("ICCProfile:manufacturer", fmt::format("{:x}", Big32(h + 48)));
    into.SetString("ICCProfile:model", fmt::format("{:x}", Big32(h + 52)));
    into.SetString("ICCProfile:attributes", std::string(attributes & 1 ? "Transparency " : "Reflective") +
                                                (attributes & 2 ? ", Matte" : ", Glossy") +
                                                (attributes & 4 ? ", Negative" : ", Positive") +
                                                (attributes & 8 ? ", Black & White" : ", Color"));
    constexpr const char* Intents[] = {"Perceptual", "Media-relative colorimetric", "Saturation",
                                       "ICC-absolute colorimetric"};
    into.SetString("ICCProfile:rendering_intent", intent < 4 ? Intents[intent] : "Unknown");
    into.SetString("ICCProfile:creator_signature", fmt::format("{:x}", Big32(h + 80)));
    if (p.size() < 132) return false;
    const std::uint32_t tags = Big32(h + 128);
    // In 32 bits a count of 0x15555556 times 12 would wrap to 8 and pass; in 64 bits it is
    // refused.
    if (132 + std::uint64_t(tags) * 12 > p.size()) return false;
    for (std::uint32_t i = 0; i < tags; ++i) {
        const std::uint8_t* t = h + 132 + 12 * std::size_t(i);
        const std::uint32_t sig = Big32(t), offset = Big32(t + 4), size = Big32(t + 8);
        const char* name = sig == Sig("desc") ? "ICCProfile:profile_description"
                           : sig == Sig("cprt") ? "ICCProfile:copyright"
                                                : nullptr;
        // Other tags are skipped before their ranges are looked at, so a bad offset in one of them
        // does not make the result false.
        if (name == nullptr) continue;
        if (std::uint64_t(offset) + size > p.size()) return false;
        std::string text;
        bool found = false;
        if (!TagText(h + offset, size, text, found)) return false;
        if (found) into.SetString(name, text);
    }
    return true;
}

}  // namespace Quivara::Cli::Files

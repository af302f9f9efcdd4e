/*
 * Decodes a module's registration resource and compares it with the arguments of its registration
 * call. Parse turns the bytes into a list of properties; the typed readers look one up through
 * Find and throw ResourceError if it is absent or malformed. Disagreements turns that exception
 * into one more reported problem, so its caller gets a list either way.
 */
#include "Registration.h"

#include <fmt/format.h>

namespace Quivara::Standin {
namespace {

// Reads a little-endian number from its highest byte down: 34 12 gives 0x12, then 0x1234. The
// caller has checked that the bytes exist, and `bytes` is at most 4 to fit the result.
std::uint32_t ReadLE(std::span<const std::uint8_t> b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + std::size_t(i)];
    return v;
}

}  // namespace

// The highest byte comes first, so 0x6B696E64 reads "kind".
std::string FourCCText(std::uint32_t code) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((code >> shift) & 0xFF);
        s += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return s;
}

// Splits at the first "=" only: "a=b=c" gives "b=c". A key without one is returned whole.
std::string DisplayText(const std::string& key) {
    const auto eq = key.find('=');
    return eq == std::string::npos ? key : key.substr(eq + 1);
}

RegistrationResource RegistrationResource::Parse(std::span<const std::uint8_t> b) {
    RegistrationResource r;
    // Must pass before each read at `at`, as ReadLE and the copy below do no bounds checks.
    const auto need = [&](std::size_t at, std::size_t n, const char* what) {
        if (at + n > b.size()) {
            throw ResourceError(fmt::format("registration resource truncated in {} at byte {} of {}", what, at, b.size()));
        }
    };
    need(0, 10, "its header");
    r.Version = static_cast<std::uint16_t>(ReadLE(b, 0, 2));
    r.Reserved = ReadLE(b, 2, 4);
    const std::uint32_t count = ReadLE(b, 6, 4);
    std::size_t at = 10;
    for (std::uint32_t i = 0; i < count; ++i) {
        // The stored count is not relied on: a count too large for the data ends here with an
        // exception.
        need(at, 16, "a property head");
        ResourceProperty p;
        p.Vendor = ReadLE(b, at, 4);
        p.Key = ReadLE(b, at + 4, 4);
        p.Id = ReadLE(b, at + 8, 4);
        p.Length = ReadLE(b, at + 12, 4);
        at += 16;
        // Rounds up to a multiple of 4: length 5 becomes 8, while 4 and 0 stay. Data receives only
        // the stored length; the padding is checked for and skipped.
        const std::size_t padded = (std::size_t{p.Length} + 3) & ~std::size_t{3};
        need(at, padded, "property data");
        p.Data.assign(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + p.Length));
        at += padded;
        r.Properties.push_back(std::move(p));
    }
    if (at != b.size()) {
        throw ResourceError(fmt::format("registration resource has {} bytes after its last property", b.size() - at));
    }
    return r;
}

// Returns the first property with this key, whatever its vendor or id. The pointer leads into
// Properties and is invalid once that vector changes or is destroyed.
const ResourceProperty* RegistrationResource::Find(const char (&key)[5]) const {
    for (const ResourceProperty& p : Properties) {
        if (p.Key == FourCC(key)) return &p;
    }
    return nullptr;
}

std::string RegistrationResource::CountedText(const char (&key)[5]) const {
    const ResourceProperty* p = Find(key);
    // The first byte is the text's length: 03 61 62 63 gives "abc". The data must hold that byte
    // and the whole text; bytes beyond are ignored.
    if (p == nullptr || p->Data.empty() || p->Data[0] + 1u > p->Data.size()) {
        throw ResourceError(fmt::format("registration resource lacks a counted text '{}'", key));
    }
    return std::string(p->Data.begin() + 1, p->Data.begin() + 1 + p->Data[0]);
}

std::string RegistrationResource::TerminatedText(const char (&key)[5]) const {
    const ResourceProperty* p = Find(key);
    if (p == nullptr) throw ResourceError(fmt::format("registration resource lacks '{}'", key));
    std::string s;
    // The text ends at the first zero byte, and what follows is ignored.
    for (std::uint8_t c : p->Data) {
        if (c == 0) return s;
        s += static_cast<char>(c);
    }
    throw ResourceError(fmt::format("registration resource text '{}' is not terminated", key));
}

std::uint32_t RegistrationResource::Word(const char (&key)[5]) const {
    const ResourceProperty* p = Find(key);
    // Longer data is accepted and its first four bytes are used.
    if (p == nullptr || p->Data.size() < 4) throw ResourceError(fmt::format("registration resource lacks '{}'", key));
    return ReadLE(p->Data, 0, 4);
}

std::vector<std::string> Disagreements(const Registration& call, const RegistrationResource& res) {
    std::vector<std::string> problems;
    const auto compare = [&](const char* what, const std::string& fromCall, const std::string& fromResource) {
        if (fromCall != fromResource) {
            problems.push_back(fmt::format("{}: the registration call says \"{}\", the resource \"{}\"", what,
                                           fromCall, fromResource));
        }
    };
    // The first property that cannot be read ends the comparison: its message joins the problems
    // already found, and later fields are not compared.
    try {
        // The comparisons still run after this, against whatever the record holds.
        if (!call.Called) problems.emplace_back("the module's PluginDataEntryFunction never called RegisterEffect");
        compare("effect name", call.NameKey, res.CountedText("name"));
        compare("match name", call.MatchName, res.CountedText("eMNA"));
        // The two category keys differ by design; their display texts must not.
        compare("category", DisplayText(call.CategoryKey), DisplayText(res.CountedText("catg")));
        compare("entry point", call.EntryPoint, res.TerminatedText("8664"));
        compare("kind", FourCCText(call.Kind), FourCCText(res.Word("kind")));
        // The major number is in the low half and the minor in the high half: 0x0002000D compares
        // as "13.2".
        const std::uint32_t interfaces = res.Word("eSVR");
        compare("interface numbers", fmt::format("{}.{}", call.InterfaceMajor, call.InterfaceMinor),
                fmt::format("{}.{}", interfaces & 0xFFFF, interfaces >> 16));
    } catch (const ResourceError& e) {
        problems.emplace_back(e.what());
    }
    return problems;
}

}  // namespace Quivara::Standin

/*
 * Turns the text of a colour option into an 8-bit Colour. ParseColour passes the text to Parse,
 * which tries a name, then # and six hex digits, then three numbers between commas. The helpers
 * report a misfit as an empty optional, and ParseColour alone makes it a UsageError, as it alone
 * has the option's name.
 */
#include "cli/options/Colour.h"

#include "cli/options/RenderOptions.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <optional>
#include <string_view>
#include <utility>

namespace Quivara::Cli {
namespace {

// Names are in lower case, since Parse lowers the text before comparing. ColourSyntax lists them
// too, for the help and the error, so a change here needs one there.
constexpr std::array<std::pair<std::string_view, Colour>, 7> Names = {{
    {"black", {0, 0, 0}},
    {"white", {255, 255, 255}},
    {"grey", {128, 128, 128}},
    {"gray", {128, 128, 128}},
    {"red", {255, 0, 0}},
    {"green", {0, 255, 0}},
    {"blue", {0, 0, 255}},
}};

std::optional<int> HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    const char lower = char(std::tolower(static_cast<unsigned char>(c)));
    if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
    return std::nullopt;
}

// A channel of R,G,B: 0 to 255, digits only.
std::optional<std::uint8_t> Channel(std::string_view text) {
    // Three characters at most keep v to 999, so it cannot overflow; "0255" is refused for its
    // length.
    if (text.empty() || text.size() > 3) return std::nullopt;
    int v = 0;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v > 255) return std::nullopt;
    return std::uint8_t(v);
}

std::optional<Colour> Parse(const std::string& text) {
    std::string lower;
    for (const char c : text) lower += char(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [name, colour] : Names) {
        if (lower == name) return colour;
    }
    if (text.size() == 7 && text[0] == '#') {
        std::uint8_t v[3];
        for (int k = 0; k < 3; ++k) {
            const auto high = HexDigit(text[std::size_t(1 + 2 * k)]), low = HexDigit(text[std::size_t(2 + 2 * k)]);
            if (!high || !low) return std::nullopt;
            // For "#ff8000", k = 1 reads characters 3 and 4, '8' and '0': 8 * 16 + 0 = 128.
            v[k] = std::uint8_t(*high * 16 + *low);
        }
        return Colour{v[0], v[1], v[2]};
    }
    // Exactly two commas are wanted. Without a first one, `second` is npos as well, so one test
    // covers both.
    const std::size_t first = text.find(','), second = first == std::string::npos ? first : text.find(',', first + 1);
    if (second == std::string::npos || text.find(',', second + 1) != std::string::npos) return std::nullopt;
    const std::string_view all = text;
    const auto r = Channel(all.substr(0, first)), g = Channel(all.substr(first + 1, second - first - 1)),
               b = Channel(all.substr(second + 1));
    if (!r || !g || !b) return std::nullopt;
    return Colour{*r, *g, *b};
}

}  // namespace

Colour ParseColour(const std::string& option, const std::string& text) {
    if (const auto colour = Parse(text)) return *colour;
    throw UsageError(fmt::format("{} \"{}\": expected {}", option, text, ColourSyntax));
}

}  // namespace Quivara::Cli

// A colour on the command line, for --background: a name, #rrggbb, or R,G,B.
#pragma once

#include <cstdint>
#include <string>

namespace Quivara::Cli {

// An sRGB colour of 8 bits a channel, as the output files hold it.
struct Colour {
    std::uint8_t Red = 0, Green = 0, Blue = 0;
    bool operator==(const Colour&) const = default;
};

// What --help says the option takes.
inline constexpr const char* ColourSyntax = "black, white, grey (or gray), red, green, blue, #rrggbb, or R,G,B of 0 to 255";

// "white", "#ff8000", "255,128,0" (names in any case). Throws UsageError naming `option`.
Colour ParseColour(const std::string& option, const std::string& text);

}  // namespace Quivara::Cli

// --background's colours.
#include "cli/options/Colour.h"
#include "cli/options/RenderOptions.h"

#include <gtest/gtest.h>

namespace Quivara::Cli {
namespace {

// Checks how ParseColour reads the text of --background. Names and hex digits match in either
// case, and decimal channels may carry leading zeros, so 007 is 7. Anything else must end in a
// UsageError.
TEST(ParseColour, TakesNamesHexAndChannels) {
    const std::pair<const char*, Colour> cases[] = {
        {"black", {0, 0, 0}},       {"White", {255, 255, 255}},   {"GRAY", {128, 128, 128}},
        {"#ff8000", {255, 128, 0}}, {"#FFfF0a", {255, 255, 10}},  {"255,128,0", {255, 128, 0}},
        {"0,0,7", {0, 0, 7}},       {"007,10,255", {7, 10, 255}},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(ParseColour("--background", text), want) << text;
}

TEST(ParseColour, RefusesTheRestNamingTheOptionAndTheSyntax) {
    // Most are near misses: one digit too many after the #, 256 just past a channel's top, a
    // leading space.
    for (const char* text : {"mauve", "#ff80", "#ff80001", "#gg0000", "256,0,0", "1,2", "1,2,3,4", " 1,2,3", "1,,3",
                             "-1,0,0", "1.5,0,0", ""}) {
        try {
            ParseColour("--background", text);
            ADD_FAILURE() << text << " was taken";
        } catch (const UsageError& e) {
            // The whole message is compared, so the text must be echoed unchanged, even when
            // empty.
            EXPECT_EQ(std::string(e.what()), std::string("--background \"") + text + "\": expected " + ColourSyntax);
        }
    }
}

}  // namespace
}  // namespace Quivara::Cli

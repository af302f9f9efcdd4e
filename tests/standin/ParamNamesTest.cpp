// The names every front end gives the effect's parameters and items, and the nearest
// known name for a mistyped one.
#include "standin/ParamNames.h"
#include "support/Fixtures.h"

#include <string>
#include <vector>

namespace Quivara::Standin {
namespace {

// All three forms drop a parenthesised part and the blanks at both ends. The option and the
// keyword also lower the case and turn each run of spaces and dashes into one joiner, while the
// title keeps case and dashes and only narrows runs of spaces: "  Odd -- Name (x) 2 " gives
// "odd-name-2" but the title "Odd -- Name 2".
TEST(ParamNames, OptionsKeywordsAndTitlesFromTheDisplayName) {
    struct Case {
        const char* Display;
        const char* Option;
        const char* Keyword;
        const char* Title;
    };
    const Case cases[] = {
        {"Wave Type", "wave-type", "wave_type", "Wave Type"},
        {"Wave Height", "wave-height", "wave_height", "Wave Height"},
        {"Direction", "direction", "direction", "Direction"},
        {"Antialiasing (Best Quality)", "antialiasing", "antialiasing", "Antialiasing"},
        {"  Spaced   Out  ", "spaced-out", "spaced_out", "Spaced Out"},
        {"Wave-Type", "wave-type", "wave_type", "Wave-Type"},
        {"  Odd -- Name (x) 2 ", "odd-name-2", "odd_name_2", "Odd -- Name 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Display);
        EXPECT_EQ(OptionName(c.Display), c.Option);
        EXPECT_EQ(ParamKeyword(c.Display, '_'), c.Keyword);
        EXPECT_EQ(ParamTitle(c.Display), c.Title);
    }
}

// Unlike an option name, an item keeps its parentheses, so the separator "(-" comes through
// unchanged.
TEST(ParamNames, ItemSpellingIsLowerCaseWithDashesForSpaces) {
    const std::pair<const char*, const char*> cases[] = {
        {"Sine", "sine"}, {"Smooth Noise", "smooth-noise"}, {"All Edges", "all-edges"},
        {"Horizontal Edges", "horizontal-edges"}, {"Low", "low"}, {"(-", "(-"},
    };
    for (const auto& [item, spelling] : cases) EXPECT_EQ(ItemSpelling(item), spelling) << item;
}

TEST(ParamNames, ItemsByTheirSpellingButNeverASeparator) {
    const auto effect = Testing::OpenTestEffect();
    const auto& params = effect->GetHost().Params();
    // FindParam counts from 1 and gives 0 for an unknown name, hence the subtraction; "Pinning"
    // has to be registered for the index to be valid.
    const RegisteredParam& pinning = params[std::size_t(FindParam(params, "Pinning") - 1)];
    // Item numbers also count from 1, with 0 for no match. Case is ignored, and a space or an
    // underscore stands for the dash.
    EXPECT_EQ(ItemBySpelling(pinning, "none"), 1);
    EXPECT_EQ(ItemBySpelling(pinning, "Left Edge"), 5);
    EXPECT_EQ(ItemBySpelling(pinning, "vertical_edges"), 11);
    EXPECT_EQ(ItemBySpelling(pinning, "(-"), 0);
    EXPECT_EQ(ItemBySpelling(pinning, ""), 0);
    // Separators keep their place in the numbering, so 4 and 9 are skipped and "Left Edge" is 5,
    // not 4. Numbering the choices consecutively would select the wrong items.
    EXPECT_EQ(ChoiceItems(pinning), (std::vector<std::int32_t>{1, 2, 3, 5, 6, 7, 8, 10, 11}));
    EXPECT_EQ(ChoiceSpellings(pinning).front(), "none");
    EXPECT_EQ(ChoiceSpellings(pinning).size(), 9u);
    EXPECT_EQ(FindParam(params, "Antialiasing"), 0);  // only its whole name
    EXPECT_EQ(FindParamByOption(params, "antialiasing"), 8);
    EXPECT_EQ(FindParamByOption(params, "wave-type"), 1);
    // Option lookup is stricter than item lookup: here the underscore is not taken for a dash.
    EXPECT_EQ(FindParamByOption(params, "wave_type"), 0);
}

TEST(ParamNames, NearestNameForSlipsOfTheFingersOnly) {
    const std::vector<std::string> options{"wave-type", "wave-height", "wave-width", "direction", "wave-speed",
                                           "pinning",   "phase",       "antialiasing", "size", "depth"};
    const std::vector<std::string> shapes{"sine",       "square",   "triangle", "sawtooth",    "circle",
                                          "semicircle", "uncircle", "noise",    "smooth-noise"};
    struct Case {
        const char* Typed;
        const std::vector<std::string>* Known;
        const char* Want;
    };
    // An empty Want means no suggestion. A beginning counts only when it fits a single name:
    // "smooth" fits one shape, while the empty string begins them all and so gives nothing.
    const Case cases[] = {
        {"wave-hieght", &options, "wave-height"},  // two letters swapped
        {"wave_height", &options, "wave-height"},  // the scripts' joiner
        {"Wave-Height", &options, "wave-height"},
        {"wave-heigth", &options, "wave-height"},
        {"wave-widht", &options, "wave-width"},
        {"antialias", &options, "antialiasing"},   // cut short
        {"dept", &options, "depth"},
        {"wave", &options, ""},                    // begins four options: no guess
        {"colour", &options, ""},
        {"sinus", &shapes, "sine"},
        {"sqare", &shapes, "square"},
        {"smooth", &shapes, "smooth-noise"},
        {"smoothnoise", &shapes, "smooth-noise"},
        {"zigzag", &shapes, ""},
        {"", &shapes, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(NearestName(c.Typed, *c.Known), c.Want) << c.Typed;
    // The last argument is put before the suggested name. Without a near name the whole text is
    // empty, so a caller can append it to a message unconditionally.
    EXPECT_EQ(DidYouMean("wave-hieght", options, "--"), "; did you mean --wave-height?");
    EXPECT_EQ(DidYouMean("zigzag", shapes), "");
}

}  // namespace
}  // namespace Quivara::Standin

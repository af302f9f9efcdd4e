// How every front end names the effect's parameters and their items, made from the
// display names the effect registers: the tool's options ("--wave-height"), the scripts'
// keywords ("wave_height"), a host's label ("Antialiasing"), the items' spellings
// ("smooth-noise"), and the nearest known name for a mistyped one. The tool, the bridges
// and anything that writes a command line for them spell through these alone, so a name
// is the same wherever it is typed.
#pragma once

#include "standin/Host.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Quivara::Standin {

// A parameter's name for scripts: lower case letters and digits, words joined by
// `joiner`, parenthesised remarks left out: "wave_height" for "Wave Height",
// "antialiasing" for "Antialiasing (Best Quality)".
std::string ParamKeyword(std::string_view displayName, char joiner);

// The command-line option, without its dashes: "wave-type" for "Wave Type".
inline std::string OptionName(std::string_view displayName) { return ParamKeyword(displayName, '-'); }

// The display name without its parenthesised remarks, spaces trimmed: a host's label,
// "Antialiasing" for "Antialiasing (Best Quality)".
std::string ParamTitle(std::string_view displayName);

// The item separators of a pop-up, which select nothing.
inline bool IsSeparator(std::string_view item) { return item == "(-"; }

// An item's spelling for scripts and command lines: lower case, "-" for a space
// ("all-edges"). A separator keeps its own text.
std::string ItemSpelling(std::string_view item);

// The item numbers (from 1) of a pop-up's items that are not separators, in order.
std::vector<std::int32_t> ChoiceItems(const RegisteredParam& param);

// The spellings of those items, in the same order.
std::vector<std::string> ChoiceSpellings(const RegisteredParam& param);

// The number (from 1) of the item of `param` spelled `spelling` (see ItemSpelling, any
// case, "_" or " " taken for "-"), or 0 when it has none; separators are no item.
std::int32_t ItemBySpelling(const RegisteredParam& param, std::string_view spelling);

// The index (from 1, as in the host's parameter list) of the parameter registered under
// `displayName`, or 0 when there is none.
int FindParam(const std::vector<RegisteredParam>& params, std::string_view displayName);

// The index (from 1) of the parameter whose option is `option` (without dashes), or 0.
int FindParamByOption(const std::vector<RegisteredParam>& params, std::string_view option);

// The name in `known` that `typed` most likely meant: the closest by edits (a letter
// added, dropped, changed, or two swapped; case, "_" and "-" alike), when close enough
// for a slip of the fingers, or else the only one that `typed` begins; empty when none.
std::string NearestName(std::string_view typed, const std::vector<std::string>& known);

// "; did you mean NAME?" for that name, with `prefix` before it ("--" for options), or
// empty when there is none.
std::string DidYouMean(std::string_view typed, const std::vector<std::string>& known, std::string_view prefix = "");

}  // namespace Quivara::Standin

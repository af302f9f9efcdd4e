// How the other ways of running the effect spell a parameter and its values: the tool's
// options and items, the Python keywords. The preview page
// writes its equivalent command lines through these alone, so that they say what the
// parsers on the other side read.
#pragma once

#include "standin/Host.h"

#include <cstdint>
#include <string>

namespace Quivara::Cli::Preview {

// "wave-height" for "Wave Height": the option `quivara render` takes, without its "--".
std::string OptionOf(const std::string& displayName);

// "all-edges" for "All Edges": an item as the tool and the Python module spell it.
std::string ItemOf(const std::string& item);

// "wave_height" for "Wave Height": the keyword of the Python module's render().
std::string KeywordOf(const std::string& displayName);

// A stored value as text that reads back to it: an item's spelling, a Fixed value's
// shortest exact decimal ("12", "0.5", "-3.25").
std::string ValueOf(const Standin::RegisteredParam& param, std::int32_t value);

}  // namespace Quivara::Cli::Preview

/*
 * Passes each spelling request straight to the Standin helpers and keeps no state, so a change of
 * spelling is made there.
 */
#include "cli/preview/Spellings.h"

#include "standin/ParamNames.h"
#include "standin/ParamValues.h"

namespace Quivara::Cli::Preview {

std::string OptionOf(const std::string& displayName) { return Standin::OptionName(displayName); }

std::string ItemOf(const std::string& item) { return Standin::ItemSpelling(item); }

// The separator is an underscore because a Python keyword cannot contain a hyphen.
std::string KeywordOf(const std::string& displayName) { return Standin::ParamKeyword(displayName, '_'); }

std::string ValueOf(const Standin::RegisteredParam& param, std::int32_t value) {
    return Standin::ValueText(param, value);
}

}  // namespace Quivara::Cli::Preview

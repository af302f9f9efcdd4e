#include "cli/preview/Spellings.h"

#include "bridges/common/HostValues.h"
#include "cli/options/RenderOptions.h"

#include <fmt/format.h>

namespace Quivara::Cli::Preview {

std::string OptionOf(const std::string& displayName) { return OptionName(displayName); }

std::string ItemOf(const std::string& item) { return ItemSpelling(item); }

std::string KeywordOf(const std::string& displayName) { return Bridges::ParamKeyword(displayName, '_'); }

// A Fixed over 65536 is exact in a double, and the shortest text that reads back as that
// double is far nearer to it than half a step of 1/65536, so any parser that rounds to the
// nearest Fixed gets the value back.
std::string DecimalOf(Fixed value) { return fmt::format("{}", value / 65536.0); }

}  // namespace Quivara::Cli::Preview

// The page itself (page/index.html), built into the binary: nothing is fetched from
// anywhere but this server.
#pragma once

#include <string_view>

namespace Quivara::Cli::Preview {

std::string_view PageHtml();

}  // namespace Quivara::Cli::Preview

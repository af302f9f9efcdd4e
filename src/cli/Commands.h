// The subcommands, one file each.
#pragma once

#include "Common.h"

namespace Quivara::Cli {

void AddAboutCommand(CLI::App& app);
void AddInfoCommand(CLI::App& app);

}  // namespace Quivara::Cli

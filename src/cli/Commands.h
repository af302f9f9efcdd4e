// The subcommands, one file each.
#pragma once

#include "Common.h"

namespace Quivara::Cli {

void AddAboutCommand(CLI::App& app, Context& context);
void AddInfoCommand(CLI::App& app, Context& context);
void AddTraceCommand(CLI::App& app, Context& context);
void AddRenderCommand(CLI::App& app, Context& context);
void AddSheetCommand(CLI::App& app, Context& context);

}  // namespace Quivara::Cli

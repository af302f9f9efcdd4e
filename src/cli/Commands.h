// The subcommands, one file each.
#pragma once

#include "Common.h"
#include "run/RunContext.h"

namespace Quivara::Cli {

// The callback installed here keeps a reference to module and runs while the command line is
// parsed, so module must outlive that parse.
void AddAboutCommand(CLI::App& app, EffectModule& module);
void AddInfoCommand(CLI::App& app, EffectModule& module);
void AddTraceCommand(CLI::App& app, EffectModule& module, RunContext& run);
void AddRenderCommand(CLI::App& app, EffectModule& module, RunContext& run);
void AddSheetCommand(CLI::App& app, EffectModule& module, RunContext& run);

}  // namespace Quivara::Cli

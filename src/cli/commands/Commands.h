// The subcommands, one file each.
#pragma once

#include "cli/job/EffectModule.h"
#include "cli/options/CommandLine.h"
#include "cli/run/RunContext.h"

namespace Quivara::Cli {

void AddAboutCommand(CLI::App& app, EffectModule& module);
void AddInfoCommand(CLI::App& app, EffectModule& module);
void AddTraceCommand(CLI::App& app, EffectModule& module, RunContext& run);
void AddRenderCommand(CLI::App& app, EffectModule& module, RunContext& run);
void AddSheetCommand(CLI::App& app, EffectModule& module, RunContext& run);
// Only where the web server library is (not in the Windows build).
void AddPreviewCommand(CLI::App& app, EffectModule& module, RunContext& run);

}  // namespace Quivara::Cli

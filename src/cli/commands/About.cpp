// quivara about: the effect's about text, as a host shows it.
#include "cli/commands/Commands.h"

#include <iostream>

namespace Quivara::Cli {

void AddAboutCommand(CLI::App& app, EffectModule& module) {
    CLI::App* cmd = app.add_subcommand("about", "Show the effect's about text");
    cmd->footer("Example:\n  quivara about");
    AddModuleOption(*cmd, module.ModuleArgument());
    cmd->callback([&module] {
        auto effect = module.OpenEffect();
        effect->About();
        std::cout << Standin::RenderMarkup(effect->GetHost().Message()) << '\n';
    });
}

}  // namespace Quivara::Cli

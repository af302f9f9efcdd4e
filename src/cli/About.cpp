// quivara about: the effect's about text, as a host shows it.
#include "Commands.h"

#include <iostream>

namespace Quivara::Cli {

void AddAboutCommand(CLI::App& app, Context& context) {
    CLI::App* cmd = app.add_subcommand("about", "Show the effect's about text");
    cmd->footer("Example:\n  quivara about");
    AddModuleOption(*cmd, context.ModuleArgument());
    cmd->callback([&context] {
        auto effect = context.OpenEffect();
        effect->About();
        std::cout << RenderMarkup(effect->GetHost().Message()) << '\n';
    });
}

}  // namespace Quivara::Cli

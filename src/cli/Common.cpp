#include "Common.h"

namespace Quivara::Cli {

void AddModuleOption(CLI::App& command, ModuleChoice& choice) {
    command.add_option("--module", choice.Path,
                       "Plug-in module to load (default: $QUIVARA_MODULE, else the module installed beside quivara)");
}

std::unique_ptr<Standin::Effect> OpenEffect(const ModuleChoice& choice) {
    auto effect = std::make_unique<Standin::Effect>(Standin::PluginModule::Load(Standin::FindModule(choice.Path)));
    effect->Open();
    return effect;
}

std::string RenderMarkup(const std::string& text) {
    static const std::string Break = "#{cr}";
    std::string out;
    for (std::string::size_type at = 0;;) {
        const auto next = text.find(Break, at);
        out.append(text, at, next == std::string::npos ? std::string::npos : next - at);
        if (next == std::string::npos) break;
        out += '\n';
        at = next + Break.size();
    }
    return out;
}

}  // namespace Quivara::Cli

/*
 * Loads the module once, opens a short-lived effect to read its parameters and version, and keeps
 * any failure as text that Module(), and so OpenEffect(), throws later.
 */
#include "EffectModule.h"

#include "standin/Module.h"

namespace Quivara::Cli {

EffectModule::EffectModule(const std::string& modulePath) {
    try {
        module_ = Standin::PluginModule::Load(Standin::FindModule(modulePath));
        // Needs module_ set already, since OpenEffect() goes through Module().
        const auto effect = OpenEffect();
        params_ = effect->GetHost().Params();
        version_ = effect->Version();
    } catch (const std::exception& e) {
        // Also drops a module that loaded but would not open.
        module_.reset();
        error_ = e.what();
        if (modulePath.empty() && !Standin::ModuleFromEnvironment().empty()) error_ += " (named by $QUIVARA_MODULE)";
    }
}

const std::shared_ptr<const Standin::PluginModule>& EffectModule::Module() const {
    if (!module_) throw std::runtime_error(error_);
    return module_;
}

std::unique_ptr<Standin::Effect> EffectModule::OpenEffect() const {
    auto effect = std::make_unique<Standin::Effect>(Module());
    effect->Open();
    return effect;
}

}  // namespace Quivara::Cli

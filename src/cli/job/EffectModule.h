// The module the tool drives, loaded once, and the effects opened from it: one per render
// worker, each with a host of its own.
#pragma once

#include "standin/Effect.h"

#include <memory>
#include <string>
#include <vector>

namespace Quivara::Cli {

// The module the tool drives. It is loaded before the command line is parsed, because the
// rendering commands take one option per parameter the effect registers.
class EffectModule {
public:
    // `modulePath`: --module as found on the command line; else $QUIVARA_MODULE; else the
    // module beside the tool. A module that fails to load is reported when first needed.
    explicit EffectModule(const std::string& modulePath);

    // Throws std::runtime_error with the reason the module could not be loaded or opened.
    const std::shared_ptr<const Standin::PluginModule>& Module() const;
    // A new effect in the module, opened: registered, set up, parameters set up.
    std::unique_ptr<Standin::Effect> OpenEffect() const;
    // The parameters the effect registers, or none if the module failed.
    const std::vector<Standin::RegisteredParam>& Params() const { return params_; }
    const std::string& LoadError() const { return error_; }
    // The version word the effect reports at global set-up, or 0 if the module failed.
    std::uint32_t Version() const { return version_; }
    // Where --module's value lands when the command line is parsed.
    std::string& ModuleArgument() { return moduleArgument_; }

private:
    std::string moduleArgument_;
    std::shared_ptr<const Standin::PluginModule> module_;
    std::vector<Standin::RegisteredParam> params_;
    std::uint32_t version_ = 0;
    std::string error_;
};

}  // namespace Quivara::Cli

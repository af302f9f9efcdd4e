// What the quivara subcommands share: the module to load and the effects opened from it,
// and the two files of a rendering command.
#pragma once

#include "run/Errors.h"
#include "standin/Effect.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <string>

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

// --module on a subcommand. The module was already loaded from it (see EffectModule); the
// parsed value lands in `storage`, which must outlive the parse.
void AddModuleOption(CLI::App& command, std::string& storage);

// A value given empty ("--wave-height ''", an INPUT of "") is a usage error, not the
// option left out. Throws UsageError naming the option.
void RefuseEmptyValues(const CLI::App& command);

// --jobs: 0 (every core) to 1024.
int ParseJobs(const std::string& text);

// "[INPUT] OUTPUT" as two positionals: a single file given is the OUTPUT.
class InputOutput {
public:
    // `several`: "[INPUT...] OUTPUT", any number of inputs (render's stills).
    void AddTo(CLI::App& command, bool several = false);
    // The files given, in order: none, OUTPUT, or the INPUTs and OUTPUT.
    std::vector<std::string> Files() const;

private:
    std::string first_, second_;
    std::vector<std::string> all_;
    bool several_ = false;
};

// The value of --module in argv ("--module PATH" or "--module=PATH"), or "".
std::string FindModuleArgument(int argc, char** argv);


}  // namespace Quivara::Cli

// What the quivara subcommands share: the module to load, the effect opened from it, and
// the errors that map to exit codes.
#pragma once

#include "standin/Effect.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <stdexcept>
#include <string>

namespace Quivara::Cli {

enum ExitCode : int {
    ExitDone = 0,
    ExitFailure = 1,
    ExitUsage = 2,
    ExitCancelled = 130,
};

// A bad option value: exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The user asked the render to stop (Ctrl-C): exit status 130.
class Cancelled : public std::runtime_error {
public:
    Cancelled() : std::runtime_error("cancelled") {}
};

struct ModuleChoice {
    std::string Path;  // --module; else $QUIVARA_MODULE; else beside the tool
};

// Adds --module to a subcommand.
void AddModuleOption(CLI::App& command, ModuleChoice& choice);

// Loads the module and opens the effect in it (registration, set-up, parameters);
// throws std::runtime_error with a one-line reason.
std::unique_ptr<Standin::Effect> OpenEffect(const ModuleChoice& choice);

// The about text as a host shows it: each "#{cr}" a line break.
std::string RenderMarkup(const std::string& text);

}  // namespace Quivara::Cli

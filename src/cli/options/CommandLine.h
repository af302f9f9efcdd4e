// What the quivara subcommands share on their command lines: --module, empty values
// refused, --jobs, and the two files of a rendering command.
#pragma once

#include "cli/run/Errors.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <string>

namespace Quivara::Cli {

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

// After a parse that found arguments `command` does not take: "; did you mean
// --wave-height?" for each one that is close to one of its options (", --X for --Y" when
// there are several), or empty.
std::string SuggestOptions(const CLI::App& command);

// The value of --module in argv ("--module PATH" or "--module=PATH"), or "".
std::string FindModuleArgument(int argc, char** argv);


}  // namespace Quivara::Cli

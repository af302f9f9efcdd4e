/*
 * Helpers for the steps around a CLI11 parse. AddModuleOption and InputOutput::AddTo come before
 * it and bind the strings it fills; RefuseEmptyValues, SuggestOptions and InputOutput::Files read
 * what it left. FindModuleArgument goes through argv by itself, so it needs no parse at all.
 */
#include "cli/options/CommandLine.h"

#include "cli/options/RenderOptions.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>


namespace Quivara::Cli {

void AddModuleOption(CLI::App& command, std::string& storage) {
    command.add_option("--module", storage,
                       "Plug-in module to load (default: $QUIVARA_MODULE, else the module installed beside quivara)");
}

void RefuseEmptyValues(const CLI::App& command) {
    for (const CLI::Option* option : command.get_options()) {
        const auto& values = option->results();
        // One empty value among several is enough to refuse the option.
        if (std::find(values.begin(), values.end(), std::string()) == values.end()) continue;
        // CLI11 gives a positional's name without a leading dash, which is how an empty INPUT gets
        // the message about file names.
        const bool positional = option->get_name().rfind('-', 0) != 0;
        throw UsageError(positional ? fmt::format("{} \"\": an empty file name", option->get_name())
                                    : fmt::format("{} \"\": an empty value; give one, or leave the option out",
                                                  option->get_name()));
    }
}

int ParseJobs(const std::string& text) {
    return static_cast<int>(ParseWhole("jobs", text, 0, 1024, "0 (every core) to 1024 at once"));
}

// CLI11 keeps references to the members bound here, so this object must stay where it is until the
// parse is over.
void InputOutput::AddTo(CLI::App& command, bool several) {
    several_ = several;
    if (several) {
        command
            .add_option("FILES", all_,
                         "[INPUT...] OUTPUT: the input (default: builtin:testcard) and the file to write, whose "
                         "extension picks the format. Several INPUTs are each written into OUTPUT as a folder "
                         "(out/) or as a name pattern ({name} is the input's name without its extension: "
                         "out/{name}.png)")
            ->type_name("");
        return;
    }
    command.add_option("INPUT", first_, "The input (default: builtin:testcard), or OUTPUT when it is the only file");
    command.add_option("OUTPUT", second_, "The file to write; its extension picks the format");
}

// A single file lands in first_, the INPUT position, though it is the OUTPUT; the caller tells by
// the length of the list. A file given as "" is skipped like one not given, so only
// RefuseEmptyValues can tell those apart.
std::vector<std::string> InputOutput::Files() const {
    if (several_) return all_;
    std::vector<std::string> files;
    for (const std::string* f : {&first_, &second_}) {
        if (!f->empty()) files.push_back(*f);
    }
    return files;
}

std::string SuggestOptions(const CLI::App& command) {
    std::vector<std::string> known;
    for (const CLI::Option* option : command.get_options()) {
        for (const std::string& name : option->get_lnames()) known.push_back(name);
    }
    // In the order CLI11's message names them, the last first.
    std::vector<std::string> extras = command.remaining();
    std::reverse(extras.begin(), extras.end());
    std::vector<std::string> suggestions;
    for (const std::string& extra : extras) {
        if (!extra.starts_with("--")) continue;
        // The bare name, without dashes or value, as get_lnames gives the known ones:
        // "--wave-hieght=3" has its '=' at 13, so 11 characters are taken, "wave-hieght".
        const std::string typed = extra.substr(2, extra.find('=') == std::string::npos ? std::string::npos : extra.find('=') - 2);
        const std::string name = Standin::NearestName(typed, known);
        // `extras` counts leftovers of every kind, so a stray word beside one misspelt option
        // already brings the longer "for" form.
        if (!name.empty()) suggestions.push_back(extras.size() == 1 ? "--" + name : fmt::format("--{} for {}", name, extra));
    }
    return suggestions.empty() ? std::string() : fmt::format("; did you mean {}?", fmt::join(suggestions, ", "));
}

std::string FindModuleArgument(int argc, char** argv) {
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // What follows "--" is positional, even when it looks like an option.
        if (a == "--") break;
        // The last --module wins. One at the very end, without a value, is passed over here.
        // Stepping i past the value keeps a path from being read as an option itself.
        if (a == "--module" && i + 1 < argc) path = argv[++i];
        if (a.rfind("--module=", 0) == 0) path = a.substr(9);
    }
    return path;
}

}  // namespace Quivara::Cli

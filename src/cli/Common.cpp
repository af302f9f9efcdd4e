/*
 * Loads the plug-in module once, keeps any failure as text, and supplies the option and file-name
 * handling that subcommands share. The path found by FindModuleArgument goes to the EffectModule
 * constructor, which opens one effect just to copy its parameters and version. A failure there is
 * held back until Module() is called, directly or through OpenEffect(), which throws it.
 */
#include "Common.h"

#include "RenderOptions.h"

#include <fmt/format.h>

#include <algorithm>

#include <cstdlib>

namespace Quivara::Cli {

EffectModule::EffectModule(const std::string& modulePath) {
    try {
        module_ = Standin::PluginModule::Load(Standin::FindModule(modulePath));
        // Goes through Module(), so module_ must be set first.
        const auto effect = OpenEffect();
        params_ = effect->GetHost().Params();
        version_ = effect->Version();
    } catch (const std::exception& e) {
        // A module that loads but whose effect won't open counts as failed too; without the reset,
        // Module() would hand it out and error_ would never be thrown.
        module_.reset();
        error_ = e.what();
        const char* env = std::getenv("QUIVARA_MODULE");
        // The variable is blamed only when no path was given; set but empty, it counts as unset.
        if (modulePath.empty() && env != nullptr && *env != '\0') error_ += " (named by $QUIVARA_MODULE)";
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

void AddModuleOption(CLI::App& command, std::string& storage) {
    command.add_option("--module", storage,
                       "Plug-in module to load (default: $QUIVARA_MODULE, else the module installed beside quivara)");
}

void RefuseEmptyValues(const CLI::App& command) {
    for (const CLI::Option* option : command.get_options()) {
        const auto& values = option->results();
        if (std::find(values.begin(), values.end(), std::string()) == values.end()) continue;
        // The search is pinned to position 0: "--wave-height" gives 0 and is an option, "INPUT"
        // gives npos and is a positional.
        const bool positional = option->get_name().rfind('-', 0) != 0;
        throw UsageError(positional ? fmt::format("{} \"\": an empty file name", option->get_name())
                                    : fmt::format("{} \"\": an empty value; give one, or leave the option out",
                                                  option->get_name()));
    }
}

int ParseJobs(const std::string& text) {
    return static_cast<int>(ParseWhole("jobs", text, 0, 1024, "0 (every core) to 1024 at once"));
}

void AddMemoryLimitOption(CLI::App& command, std::string& storage) {
    command.add_option("--memory-limit", storage,
                       "The most memory reading one image may take, like 4G or 512M; a file that needs more is "
                       "refused before anything is allocated (default: $QUIVARA_MEMORY_LIMIT, else half the "
                       "machine's memory). Files the image library reads are decoded in a worker process held to "
                       "this limit and to 60 s of processor time a file ($QUIVARA_READ_CPU_SECONDS sets another, 1 "
                       "to 86400): a file that crashes, hangs or exhausts the library fails alone")
        ->type_name("SIZE");
}

void InputOutput::AddTo(CLI::App& command, bool several) {
    // Files() reads this flag to know which members the parser filled. The options bind to those
    // members by reference, so this object must stay in place until parsing is done.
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

std::vector<std::string> InputOutput::Files() const {
    if (several_) return all_;
    std::vector<std::string> files;
    for (const std::string* f : {&first_, &second_}) {
        // Empty means not given, so an INPUT of "" followed by out.png would yield just out.png;
        // RefuseEmptyValues tells the two apart.
        if (!f->empty()) files.push_back(*f);
    }
    return files;
}

std::string FindModuleArgument(int argc, char** argv) {
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") break;
        // Stepping over the value keeps a path of "--" from ending the scan. When the option is
        // repeated, the last one wins.
        if (a == "--module" && i + 1 < argc) path = argv[++i];
        // 9 is the length of "--module=", so "--module=a.so" gives "a.so".
        if (a.rfind("--module=", 0) == 0) path = a.substr(9);
    }
    return path;
}

}  // namespace Quivara::Cli

/*
 * Picks the path of a plug-in module, loads it and holds it open. Load copies the resource out of
 * the file, opens the library, then looks up both entry points. The object it returns owns the
 * library handle, so the function pointers are good only while some shared pointer to it lives.
 * FindModule tries the explicit path, the environment, then the places beside the executable, and
 * ends with a path even when no file was found, which leaves Load to report the missing module.
 */
#include "Module.h"

#include "ModulePlatform.h"

#include <cstdlib>

namespace Quivara::Standin {

using Platform::Quoted;

std::vector<std::uint8_t> PluginModule::ReadResource(const std::filesystem::path& path) {
    return Platform::ReadResource(path);
}

std::shared_ptr<const PluginModule> PluginModule::Load(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        throw ModuleError("module " + Quoted(path) + (std::filesystem::exists(path, ec) ? " is not a file" : " not found"));
    }
    // Owned from here on, so a throw below runs the destructor, which closes the library if it was
    // opened. The private constructor rules out make_shared.
    std::shared_ptr<PluginModule> m(new PluginModule());
    m->path_ = path;
    m->resource_ = Platform::ReadResource(path);  // before any of its code runs
    std::string error;
    // Made absolute because a loader such as dlopen looks for a bare file name in its search
    // directories, not in the current folder.
    m->library_ = Platform::OpenLibrary(std::filesystem::absolute(path), error);
    if (m->library_ == nullptr) throw ModuleError("cannot load module " + Quoted(path) + ": " + error);
    m->filterMain_ = reinterpret_cast<FilterMainFn>(Platform::FindSymbol(m->library_, "FilterMain"));
    m->dataEntry_ = reinterpret_cast<PluginDataEntryFn>(Platform::FindSymbol(m->library_, "PluginDataEntryFunction"));
    if (m->filterMain_ == nullptr || m->dataEntry_ == nullptr) {
        throw ModuleError("module " + Quoted(path) + " does not export FilterMain and PluginDataEntryFunction");
    }
    return m;
}

PluginModule::~PluginModule() {
    if (library_ != nullptr) Platform::CloseLibrary(library_);
}

std::filesystem::path ModuleFromEnvironment() {
    const char* env = std::getenv("QUIVARA_MODULE");
    return env != nullptr ? std::filesystem::path(env) : std::filesystem::path();
}

std::vector<std::filesystem::path> PlacesBesideTool(const std::string& fileName) {
    const std::filesystem::path dir = Platform::ExecutableDirectory();
    return {(dir / fileName).lexically_normal(), (dir / "../lib" / fileName).lexically_normal(),
            (dir / "../lib/quivara" / fileName).lexically_normal()};
}

std::filesystem::path FindBesideTool(const std::string& fileName) {
    for (const std::filesystem::path& candidate : PlacesBesideTool(fileName)) {
        std::error_code ec;
        // With the error code passed in, a place that cannot be examined counts as empty instead
        // of throwing.
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    return {};
}

std::filesystem::path FindModule(const std::string& explicitPath) {
    if (!explicitPath.empty()) return explicitPath;
    // Taken without a check that it exists, so a wrong name fails in Load and does not quietly
    // fall through to another module.
    if (std::filesystem::path named = ModuleFromEnvironment(); !named.empty()) return named;
    if (std::filesystem::path found = FindBesideTool(Platform::ModuleFileName); !found.empty()) return found;
    return PlacesBesideTool(Platform::ModuleFileName)[1];  // where a build puts it, for the message
}

}  // namespace Quivara::Standin

/*
 * Turns an address inside a bridge into that bridge's file, searches for the module relative to
 * it, and keeps the outcome for the process. The lookup throws when it fails; the shared entry
 * point catches that once and hands callers a null pointer with the text instead.
 */
#include "BridgeModule.h"

#include <dlfcn.h>

#include <mutex>

namespace Quivara::Bridges {

std::filesystem::path LibraryFileOf(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || *info.dli_fname == '\0') return {};
    std::error_code ec;
    std::filesystem::path file = std::filesystem::canonical(info.dli_fname, ec);
    // If the path cannot be resolved, the name the loader reported still serves.
    return ec ? std::filesystem::path(info.dli_fname) : file;
}

std::shared_ptr<const Standin::PluginModule> LoadModuleBeside(const void* address,
                                                              const std::vector<std::string>& relativePaths) {
    // A module named by the environment ends the search: if it fails to load, the paths beside the
    // bridge are not tried.
    if (const std::filesystem::path named = Standin::ModuleFromEnvironment(); !named.empty()) {
        try {
            return Standin::PluginModule::Load(named);
        } catch (const Standin::ModuleError& e) {
            throw Standin::ModuleError(std::string(e.what()) + " (named by $QUIVARA_MODULE)");
        }
    }
    const std::filesystem::path self = LibraryFileOf(address);
    if (self.empty()) throw Standin::ModuleError("cannot tell where this bridge was loaded from; set $QUIVARA_MODULE");
    std::string tried;
    for (const std::string& relative : relativePaths) {
        // From /opt/a/b.so, "../lib/m" gives /opt/lib/m.
        const std::filesystem::path candidate = (self.parent_path() / relative).lexically_normal();
        std::error_code ec;
        // The first regular file decides; if loading it throws, later candidates are not tried.
        if (std::filesystem::is_regular_file(candidate, ec)) return Standin::PluginModule::Load(candidate);
        tried += (tried.empty() ? "" : ", ") + candidate.string();
    }
    throw Standin::ModuleError("no Quivara module beside " + self.string() + " (looked for " + tried +
                               "); install it there or set $QUIVARA_MODULE");
}

std::shared_ptr<const Standin::PluginModule> SharedModuleBeside(const void* address,
                                                                const std::vector<std::string>& relativePaths,
                                                                std::string& error) {
    struct Loaded {
        std::mutex Lock;
        bool Tried = false;
        std::shared_ptr<const Standin::PluginModule> Module;
        std::string Error;
    };
    static Loaded* loaded = new Loaded;  // never destroyed: hosts may end instances after static destructors
    // Held through the load, so concurrent first callers wait for its result.
    std::lock_guard lock(loaded->Lock);
    if (!loaded->Tried) {
        // Set before the attempt, so a failure is remembered too; later calls' arguments are
        // ignored.
        loaded->Tried = true;
        try {
            loaded->Module = LoadModuleBeside(address, relativePaths);
        } catch (const std::exception& e) {
            loaded->Error = e.what();
        }
    }
    error = loaded->Error;
    return loaded->Module;
}

}  // namespace Quivara::Bridges

// The preview server loaded from its module beside the tool.
#include "cli/preview/Http.h"

#include "standin/Module.h"
#include "standin/ModulePlatform.h"

#include <fmt/format.h>

#include <stdexcept>

namespace Quivara::Cli::Preview {

// Finds the server module beside the tool, opens it, looks up its entry function and has that make
// a server for `service`. Each step needs the one before it, and a failure throws before the next
// begins.
std::unique_ptr<HttpServer> LoadHttpServer(Service& service) {
    const std::filesystem::path path = Standin::FindBesideTool(HttpModuleFileName);
    if (path.empty()) {
        // The message uses the second and third places, so the list must hold at least three.
        const auto places = Standin::PlacesBesideTool(HttpModuleFileName);
        throw std::runtime_error(fmt::format("the preview server {} is missing: it belongs beside quivara, in {} or "
                                             "in {}; reinstall quivara",
                                             HttpModuleFileName, places[1].parent_path().string(),
                                             places[2].parent_path().string()));
    }
    std::string why;
    // Never closed: the server's threads end before the tool does, and nothing needs it back.
    void* module = Standin::Platform::OpenLibrary(path, why);
    if (module == nullptr) {
        throw std::runtime_error(
            fmt::format("the preview server {} could not be loaded: {}", Standin::Platform::Quoted(path), why));
    }
    // The symbol is a bare address, and nothing checks its signature against HttpModuleEntry. A
    // missing symbol and a refused fingerprint end in the same message.
    const auto entry = reinterpret_cast<HttpModuleEntry>(Standin::Platform::FindSymbol(module, HttpModuleEntryName));
    HttpServer* server = entry != nullptr ? entry(HttpModuleFingerprint(), &service) : nullptr;
    if (server == nullptr) {
        throw std::runtime_error(fmt::format("the preview server {} is from another build of quivara; reinstall quivara",
                                             Standin::Platform::Quoted(path)));
    }
    // Takes up the ownership that the entry function released.
    return std::unique_ptr<HttpServer>(server);
}

}  // namespace Quivara::Cli::Preview

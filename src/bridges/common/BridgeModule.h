// The module a bridge renders with, found as the tool finds it: $QUIVARA_MODULE if set,
// else beside the bridge's own file, at the paths the build and the install put it.
#pragma once

#include "standin/Module.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Quivara::Bridges {

// The file of the shared object holding `address` (symbolic links resolved, so a bridge
// linked into a host's plug-in folder still finds its own module), or empty.
std::filesystem::path LibraryFileOf(const void* address);

// The module for the bridge holding `address`: $QUIVARA_MODULE, else the first of
// `relativePaths` (from the bridge's folder) that exists. Throws Standin::ModuleError
// naming every place it looked, or the loader's reason.
std::shared_ptr<const Standin::PluginModule> LoadModuleBeside(const void* address,
                                                              const std::vector<std::string>& relativePaths);

// LoadModuleBeside once for the whole process: later calls get the same module, or the
// same failure in `error` (and null).
std::shared_ptr<const Standin::PluginModule> SharedModuleBeside(const void* address,
                                                                const std::vector<std::string>& relativePaths,
                                                                std::string& error);

}  // namespace Quivara::Bridges

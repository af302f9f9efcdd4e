// A plug-in module loaded as a host loads one: by path, its two entry points looked up by
// name, and its registration resource read from the file itself, without running code.
#pragma once

#include "host/HostApi.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quivara::Standin {

class ModuleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PluginModule {
public:
    // Throws ModuleError naming the path and the loader's own reason.
    static std::shared_ptr<const PluginModule> Load(const std::filesystem::path& path);

    // The registration resource's bytes as stored in the module file: on Linux the ELF
    // section ResourceSectionName, on Windows the resource ResourceType, ResourceId in
    // ResourceLanguage (Protocol.h).
    static std::vector<std::uint8_t> ReadResource(const std::filesystem::path& path);

    ~PluginModule();
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    FilterMainFn FilterMain() const { return filterMain_; }
    PluginDataEntryFn DataEntry() const { return dataEntry_; }
    const std::vector<std::uint8_t>& Resource() const { return resource_; }

private:
    PluginModule() = default;

    std::filesystem::path path_;
    void* library_ = nullptr;
    FilterMainFn filterMain_ = nullptr;
    PluginDataEntryFn dataEntry_ = nullptr;
    std::vector<std::uint8_t> resource_;
};

// The module named by $QUIVARA_MODULE, the one place that variable is read; empty when it
// is not set (or set to nothing).
std::filesystem::path ModuleFromEnvironment();

// Where files installed with the tool lie, from the running executable's folder: beside it,
// in the build tree's ../lib, and in the install's ../lib/quivara, in the order looked in.
std::vector<std::filesystem::path> PlacesBesideTool(const std::string& fileName);
// The first of those places that holds a file; empty when none does.
std::filesystem::path FindBesideTool(const std::string& fileName);

// The module a tool should load: `explicitPath` if given, else $QUIVARA_MODULE, else the
// module installed or built beside the running executable.
std::filesystem::path FindModule(const std::string& explicitPath);

}  // namespace Quivara::Standin

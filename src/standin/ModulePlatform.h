// What loading a module needs from the platform: ModulePosix.cpp (dlopen, libelf) and
// ModuleWindows.cpp (LoadLibrary, FindResource) each provide these.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Quivara::Standin::Platform {

// The module file's name where the tool looks for it: "Quivara.so" or "Quivara.dll".
extern const char* const ModuleFileName;

// The registration resource read from the file, none of its code run; throws ModuleError.
std::vector<std::uint8_t> ReadResource(const std::filesystem::path& path);

// Null on failure, with the loader's reason in `error`.
void* OpenLibrary(const std::filesystem::path& path, std::string& error);
void* FindSymbol(void* library, const char* name);
void CloseLibrary(void* library);

// The folder of the running executable.
std::filesystem::path ExecutableDirectory();

// A path as messages show it: in double quotes.
inline std::string Quoted(const std::filesystem::path& p) {
    std::string quoted(1, '"');  // appended, not "\"" + ...: g++ 12 warns falsely on that
    quoted += p.string();
    quoted += '"';
    return quoted;
}

}  // namespace Quivara::Standin::Platform

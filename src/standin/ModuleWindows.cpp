// Loading on Windows, as a Windows host does: LoadLibrary and GetProcAddress for the code,
// FindResource on a data-only mapping of the file for the registration resource.
#include "Module.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>

namespace Quivara::Standin {
namespace {

constexpr WORD ResourceLanguage = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);  // 1033
constexpr int ResourceId = 16000;

std::string Quoted(const std::filesystem::path& p) { return "\"" + p.string() + "\""; }

std::string LastError() {
    const DWORD code = GetLastError();
    char* text = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string s = n != 0 && text != nullptr ? std::string(text, n) : "error " + std::to_string(code);
    if (text != nullptr) LocalFree(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.')) s.pop_back();
    return s;
}

struct LibraryHandle {
    HMODULE Module = nullptr;
    ~LibraryHandle() {
        if (Module != nullptr) FreeLibrary(Module);
    }
};

}  // namespace

std::vector<std::uint8_t> PluginModule::ReadResource(const std::filesystem::path& path) {
    // Mapped as data only: none of the module's code runs, not even DllMain.
    LibraryHandle data;
    data.Module = LoadLibraryExW(std::filesystem::absolute(path).c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (data.Module == nullptr) throw ModuleError("cannot open module " + Quoted(path) + ": " + LastError());
    HRSRC found = FindResourceExW(data.Module, L"PIPL", MAKEINTRESOURCEW(ResourceId), ResourceLanguage);
    if (found == nullptr) {
        throw ModuleError("module " + Quoted(path) + " carries no registration resource (PIPL 16000, language 1033)");
    }
    HGLOBAL loaded = LoadResource(data.Module, found);
    const DWORD size = SizeofResource(data.Module, found);
    const auto* bytes = static_cast<const std::uint8_t*>(loaded != nullptr ? LockResource(loaded) : nullptr);
    if (bytes == nullptr) throw ModuleError("cannot read the registration resource of " + Quoted(path) + ": " + LastError());
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

std::shared_ptr<const PluginModule> PluginModule::Load(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        throw ModuleError("module " + Quoted(path) + (std::filesystem::exists(path, ec) ? " is not a file" : " not found"));
    }
    std::shared_ptr<PluginModule> m(new PluginModule());
    m->path_ = path;
    m->resource_ = ReadResource(path);
    // The module's own folder is searched for anything it loads, not the tool's.
    HMODULE library = LoadLibraryExW(std::filesystem::absolute(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr) throw ModuleError("cannot load module " + Quoted(path) + ": " + LastError());
    m->library_ = library;
    m->filterMain_ = reinterpret_cast<FilterMainFn>(reinterpret_cast<void*>(GetProcAddress(library, "FilterMain")));
    m->dataEntry_ = reinterpret_cast<PluginDataEntryFn>(
        reinterpret_cast<void*>(GetProcAddress(library, "PluginDataEntryFunction")));
    if (m->filterMain_ == nullptr || m->dataEntry_ == nullptr) {
        throw ModuleError("module " + Quoted(path) + " does not export FilterMain and PluginDataEntryFunction");
    }
    return m;
}

PluginModule::~PluginModule() {
    if (library_ != nullptr) FreeLibrary(static_cast<HMODULE>(library_));
}

std::filesystem::path FindModule(const std::string& explicitPath) {
    if (!explicitPath.empty()) return explicitPath;
    if (const char* env = std::getenv("QUIVARA_MODULE"); env != nullptr && *env != '\0') return env;
    wchar_t exe[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, exe, DWORD(std::size(exe)));
    const std::filesystem::path dir = n != 0 ? std::filesystem::path(exe).parent_path() : std::filesystem::current_path();
    // Beside the tool, the build tree's lib/, or the install's lib/quivara/.
    for (const auto& candidate : {dir / "Quivara.dll", dir / "../lib/Quivara.dll", dir / "../lib/quivara/Quivara.dll"}) {
        std::error_code ec;
        if (std::filesystem::exists(candidate, ec)) return candidate.lexically_normal();
    }
    return (dir / "../lib/Quivara.dll").lexically_normal();
}

}  // namespace Quivara::Standin

// Loading on Windows, as a Windows host does: LoadLibrary and GetProcAddress for the code,
// FindResource on a data-only mapping of the file for the registration resource.
#include "Module.h"
#include "ModulePlatform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace Quivara::Standin::Platform {
namespace {

// ReadResource passes this constant to Windows as a language identifier, so a mismatch with the
// system's value for US English must stop the build.
static_assert(ResourceLanguage == MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));

// Turns the calling thread's last error into text. The code is read first, since the calls after
// it may change it. System messages usually end in a full stop and a line break, which are trimmed
// so the text fits inside a longer message.
std::string LastError() {
    const DWORD code = GetLastError();
    char* text = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    // Without a system text the number stands alone: code 126 would give "error 126".
    std::string s = n != 0 && text != nullptr ? std::string(text, n) : "error " + std::to_string(code);
    if (text != nullptr) LocalFree(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.')) s.pop_back();
    return s;
}

// Unmaps the file when ReadResource returns or throws. Pointers to resource bytes lead into this
// mapping and must not outlive it.
struct DataMapping {
    HMODULE Module = nullptr;
    ~DataMapping() {
        if (Module != nullptr) FreeLibrary(Module);
    }
};

}  // namespace

const char* const ModuleFileName = "Quivara.dll";

std::vector<std::uint8_t> ReadResource(const std::filesystem::path& path) {
    // Mapped as data only: none of the module's code runs, not even DllMain.
    DataMapping data;
    data.Module = LoadLibraryExW(std::filesystem::absolute(path).c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (data.Module == nullptr) throw ModuleError("cannot open module " + Quoted(path) + ": " + LastError());
    // MAKEINTRESOURCEA passes the number where the call otherwise expects a pointer to a name.
    HRSRC found = FindResourceExA(data.Module, ResourceType, MAKEINTRESOURCEA(ResourceId),
                                  static_cast<WORD>(ResourceLanguage));
    if (found == nullptr) {
        throw ModuleError("module " + Quoted(path) + " carries no registration resource (" + ResourceType + " " +
                          std::to_string(ResourceId) + ", language " + std::to_string(ResourceLanguage) + ")");
    }
    // Despite its type, the handle is not a memory block to free: LockResource just gives the
    // address of the bytes inside the mapping, and there is nothing to unlock.
    HGLOBAL loaded = LoadResource(data.Module, found);
    const DWORD size = SizeofResource(data.Module, found);
    const auto* bytes = static_cast<const std::uint8_t*>(loaded != nullptr ? LockResource(loaded) : nullptr);
    if (bytes == nullptr) throw ModuleError("cannot read the registration resource of " + Quoted(path) + ": " + LastError());
    // The bytes are copied into the vector before the destructor of `data` unmaps them.
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

// The altered search order is defined only for an absolute path, which Load supplies.
void* OpenLibrary(const std::filesystem::path& path, std::string& error) {
    // The module's own folder is searched for anything it loads, not the tool's.
    HMODULE library = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr) error = LastError();
    return library;
}

// Null when the name is not exported. The cast gives both platforms the same untyped result, which
// Load casts back to the entry point's type.
void* FindSymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

std::filesystem::path ExecutableDirectory() {
    wchar_t exe[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, exe, DWORD(std::size(exe)));
    // A length of 0 means the call failed; the current directory is used then.
    return n != 0 ? std::filesystem::path(exe).parent_path() : std::filesystem::current_path();
}

}  // namespace Quivara::Standin::Platform

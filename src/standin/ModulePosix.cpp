// Loading on Linux: dlopen for the code, libelf for the resource section.
#include "Module.h"
#include "ModulePlatform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Quivara::Standin::Platform {
namespace {

// Owns the descriptor and the libelf handle for one read, so each return or throw in ReadResource
// releases both. The handle is ended first, while the descriptor it reads through is still open.
struct ElfFile {
    int Fd = -1;
    Elf* Handle = nullptr;
    ~ElfFile() {
        if (Handle != nullptr) elf_end(Handle);
        if (Fd >= 0) close(Fd);
    }
};

}  // namespace

const char* const ModuleFileName = "Quivara.so";

std::vector<std::uint8_t> ReadResource(const std::filesystem::path& path) {
    // libelf requires this version handshake before elf_begin.
    if (elf_version(EV_CURRENT) == EV_NONE) throw ModuleError("libelf is unusable: " + std::string(elf_errmsg(-1)));
    ElfFile f;
    f.Fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.Fd < 0) throw ModuleError("cannot open module " + Quoted(path) + ": " + std::strerror(errno));
    f.Handle = elf_begin(f.Fd, ELF_C_READ, nullptr);
    if (f.Handle == nullptr || elf_kind(f.Handle) != ELF_K_ELF) {
        // The extension only picks the hint added to the message; the file was already rejected by
        // its content.
        const bool windows = path.extension() == ".dll" || path.extension() == ".DLL";
        throw ModuleError("module " + Quoted(path) + " is not an ELF shared object" +
                          (windows ? " (it is named as a Windows module; here quivara loads Quivara.so)" : ""));
    }
    // Section headers store their names as offsets into a string table; this finds the index of
    // that table's section, which elf_strptr needs below.
    std::size_t names = 0;
    if (elf_getshdrstrndx(f.Handle, &names) != 0) {
        throw ModuleError("module " + Quoted(path) + " has no section names: " + elf_errmsg(-1));
    }
    for (Elf_Scn* scn = elf_nextscn(f.Handle, nullptr); scn != nullptr; scn = elf_nextscn(f.Handle, scn)) {
        GElf_Shdr header;
        // A section whose header or name cannot be read is passed over, so it does not hide a good
        // one after it.
        if (gelf_getshdr(scn, &header) == nullptr) continue;
        const char* name = elf_strptr(f.Handle, names, header.sh_name);
        if (name == nullptr || std::strcmp(name, ResourceSectionName) != 0) continue;
        std::vector<std::uint8_t> bytes;
        // libelf may hand out a section in several blocks, which are joined in order. A block
        // without a buffer adds nothing, so a matching section with no content gives an empty
        // vector, not an exception.
        for (Elf_Data* data = elf_getdata(scn, nullptr); data != nullptr; data = elf_getdata(scn, data)) {
            const auto* b = static_cast<const std::uint8_t*>(data->d_buf);
            if (b != nullptr) bytes.insert(bytes.end(), b, b + data->d_size);
        }
        return bytes;
    }
    throw ModuleError("module " + Quoted(path) + " carries no registration resource (section " +
                      ResourceSectionName + ")");
}

void* OpenLibrary(const std::filesystem::path& path, std::string& error) {
    // RTLD_LOCAL: the module's symbols must not resolve anyone else's.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // dlerror describes the latest failure and clears it, so it is read straight after dlopen.
    if (library == nullptr) error = dlerror();
    return library;
}

// Null when the name is not exported; Load checks for that.
void* FindSymbol(void* library, const char* name) { return dlsym(library, name); }

void CloseLibrary(void* library) { dlclose(library); }

std::filesystem::path ExecutableDirectory() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // If the link cannot be read, the current directory takes the place of the executable's
    // folder.
    return ec ? std::filesystem::current_path() : exe.parent_path();
}

}  // namespace Quivara::Standin::Platform

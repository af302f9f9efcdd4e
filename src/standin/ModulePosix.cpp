// Loading on Linux: dlopen for the code, libelf for the resource section.
#include "Module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace Quivara::Standin {
namespace {

constexpr char ResourceSection[] = ".pipl";

std::string Quoted(const std::filesystem::path& p) { return "\"" + p.string() + "\""; }

struct ElfFile {
    int Fd = -1;
    Elf* Handle = nullptr;
    ~ElfFile() {
        if (Handle != nullptr) elf_end(Handle);
        if (Fd >= 0) close(Fd);
    }
};

}  // namespace

std::vector<std::uint8_t> PluginModule::ReadResource(const std::filesystem::path& path) {
    if (elf_version(EV_CURRENT) == EV_NONE) throw ModuleError("libelf is unusable: " + std::string(elf_errmsg(-1)));
    ElfFile f;
    f.Fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.Fd < 0) throw ModuleError("cannot open module " + Quoted(path) + ": " + std::strerror(errno));
    f.Handle = elf_begin(f.Fd, ELF_C_READ, nullptr);
    if (f.Handle == nullptr || elf_kind(f.Handle) != ELF_K_ELF) {
        throw ModuleError("module " + Quoted(path) + " is not an ELF shared object");
    }
    std::size_t names = 0;
    if (elf_getshdrstrndx(f.Handle, &names) != 0) {
        throw ModuleError("module " + Quoted(path) + " has no section names: " + elf_errmsg(-1));
    }
    for (Elf_Scn* scn = elf_nextscn(f.Handle, nullptr); scn != nullptr; scn = elf_nextscn(f.Handle, scn)) {
        GElf_Shdr header;
        if (gelf_getshdr(scn, &header) == nullptr) continue;
        const char* name = elf_strptr(f.Handle, names, header.sh_name);
        if (name == nullptr || std::strcmp(name, ResourceSection) != 0) continue;
        std::vector<std::uint8_t> bytes;
        for (Elf_Data* data = elf_getdata(scn, nullptr); data != nullptr; data = elf_getdata(scn, data)) {
            const auto* b = static_cast<const std::uint8_t*>(data->d_buf);
            if (b != nullptr) bytes.insert(bytes.end(), b, b + data->d_size);
        }
        return bytes;
    }
    throw ModuleError("module " + Quoted(path) + " carries no registration resource (section " +
                      ResourceSection + ")");
}

std::shared_ptr<const PluginModule> PluginModule::Load(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        throw ModuleError("module " + Quoted(path) + (std::filesystem::exists(path, ec) ? " is not a file" : " not found"));
    }
    std::shared_ptr<PluginModule> m(new PluginModule());
    m->path_ = path;
    m->resource_ = ReadResource(path);  // before any of its code runs
    // RTLD_LOCAL: the module's symbols must not resolve anyone else's.
    m->library_ = dlopen(std::filesystem::absolute(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m->library_ == nullptr) throw ModuleError("cannot load module " + Quoted(path) + ": " + dlerror());
    m->filterMain_ = reinterpret_cast<FilterMainFn>(dlsym(m->library_, "FilterMain"));
    m->dataEntry_ = reinterpret_cast<PluginDataEntryFn>(dlsym(m->library_, "PluginDataEntryFunction"));
    if (m->filterMain_ == nullptr || m->dataEntry_ == nullptr) {
        throw ModuleError("module " + Quoted(path) + " does not export FilterMain and PluginDataEntryFunction");
    }
    return m;
}

PluginModule::~PluginModule() {
    if (library_ != nullptr) dlclose(library_);
}

std::filesystem::path FindModule(const std::string& explicitPath) {
    if (!explicitPath.empty()) return explicitPath;
    if (const char* env = std::getenv("QUIVARA_MODULE"); env != nullptr && *env != '\0') return env;
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::filesystem::path dir = ec ? std::filesystem::current_path() : exe.parent_path();
    // Build tree: bin/quivara beside lib/Quivara.so; install: bin/ and lib/quivara/.
    for (const auto& candidate : {dir / "../lib/Quivara.so", dir / "../lib/quivara/Quivara.so"}) {
        if (std::filesystem::exists(candidate, ec)) return candidate.lexically_normal();
    }
    return (dir / "../lib/Quivara.so").lexically_normal();
}

}  // namespace Quivara::Standin

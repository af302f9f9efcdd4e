#include "HostLibrary.h"

#include <dlfcn.h>
#include <link.h>

namespace Quivara::Bridges::Frei0r {
namespace {

// libavfilter majors whose frei0r filter was measured to pad rows: 8, ffmpeg 5.0 and 5.1
// (Debian 12's 5.1 rounds each row up to av_cpu_max_align(), 64 bytes with AVX-512).
bool PadsRows(std::uint32_t filterVersion) { return filterVersion >> 16 == 8; }

// The library holding `address`, opened again for its symbols and those of the libraries
// loaded with it (the main program's handle searches the program's global scope), or null.
void* HandleOf(const void* address) {
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || map == nullptr) {
        return nullptr;
    }
    const bool program = map->l_name == nullptr || map->l_name[0] == '\0';
    return dlopen(program ? nullptr : map->l_name, RTLD_LAZY | RTLD_NOLOAD);
}

template <class Fn>
Fn Find(void* handle, const char* name) {
    return reinterpret_cast<Fn>(dlsym(handle, name));
}

}  // namespace

HostLibrary HostOfCaller(const void* returnAddress) {
    HostLibrary host;
    void* handle = HandleOf(returnAddress);
    if (handle == nullptr) return host;
    if (const auto version = Find<unsigned (*)()>(handle, "avfilter_version")) {
        host.Kind = HostKind::Ffmpeg;
        host.FilterVersion = version();
        if (const auto align = Find<std::size_t (*)()>(handle, "av_cpu_max_align")) host.MaxAlign = align();
    } else if (Find<void*>(handle, "mlt_version_get_int") != nullptr) {
        host.Kind = HostKind::Mlt;
    } else if (Find<void*>(handle, "gst_version") != nullptr) {
        host.Kind = HostKind::Gstreamer;
    }
    dlclose(handle);
    return host;
}

std::size_t RowAlignment(const HostLibrary& host) {
    if (host.Kind != HostKind::Ffmpeg || !PadsRows(host.FilterVersion)) return 1;
    return host.MaxAlign >= 1 && host.MaxAlign <= 4096 ? host.MaxAlign : 1;
}

std::uint32_t TimeUnits(const HostLibrary& host) { return host.Kind == HostKind::Ffmpeg ? 1000 : 1; }

}  // namespace Quivara::Bridges::Frei0r

// The memory one image read may take when the tool is given no limit, and sizes for
// messages, in every build.
#include "ImageFiles.h"

#include <fmt/format.h>

#ifndef _WIN32
#  include <unistd.h>
#endif

#include <algorithm>
#include <stdexcept>

namespace Quivara::Cli::Files {
namespace {

std::uint64_t PhysicalMemory() {
#ifdef _WIN32
    return 0;
#else
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && page > 0 ? std::uint64_t(pages) * std::uint64_t(page) : 0;
#endif
}

}  // namespace

// Half the machine's memory, so that one damaged or enormous file cannot push everything
// else out; at least 1 GiB.
std::uint64_t DefaultMemoryLimit() { return std::max<std::uint64_t>(PhysicalMemory() / 2, std::uint64_t{1} << 30); }

void CheckReadMemory(const std::string& path, std::int64_t width, std::int64_t height, std::uint64_t allocate,
                     const ReadLimits& limits) {
    const std::uint64_t limit = limits.MemoryBytes;
    if (allocate <= limit) return;
    throw std::runtime_error(fmt::format("{}: reading its {}x{} pixels takes {} of memory, over the limit of {}; "
                                         "raise it with --memory-limit or QUIVARA_MEMORY_LIMIT (e.g. "
                                         "--memory-limit {}G)",
                                         path, width, height, ByteCount(allocate), ByteCount(limit),
                                         (allocate >> 30) + 1));
}

std::string ByteCount(std::uint64_t bytes) {
    constexpr const char* Units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024) return fmt::format("{} bytes", bytes);
    double v = double(bytes) / 1024;
    int unit = 0;
    for (; v >= 1024 && unit < 5; ++unit) v /= 1024;
    return v < 10 ? fmt::format("{:.1f} {}", v, Units[unit]) : fmt::format("{:.0f} {}", v, Units[unit]);
}

}  // namespace Quivara::Cli::Files

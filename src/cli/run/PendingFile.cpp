#include "PendingFile.h"

#include "Errors.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <system_error>
#ifdef _WIN32
#  include <process.h>
#  define getpid _getpid
#else
#  include <unistd.h>
#endif

namespace Quivara::Cli {

namespace fs = std::filesystem;

PendingFile::PendingFile(fs::path target) : target_(std::move(target)) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(target_, ec))) {
        if (const fs::path real = fs::weakly_canonical(target_, ec); !ec) target_ = real;
    }
    static std::atomic<unsigned> serial{0};
    // Hidden, beside the target (a rename within one folder is atomic), and unique per
    // process and per file, as frames are written concurrently. The tool and its file
    // side's library each link a copy of this code, with a counter each: the counter's
    // own address tells the two apart.
    const auto copy = reinterpret_cast<std::uintptr_t>(&serial);
    const std::string name =
        fmt::format(".{}.quivara-{}-{:x}-{}.tmp", target_.filename().string(), getpid(), copy, serial++);
    temporary_ = target_.parent_path() / name;
}

PendingFile::~PendingFile() {
    if (committed_) return;
    std::error_code ignored;
    fs::remove(temporary_, ignored);
}

void PendingFile::Commit(const StopToken& stop) {
    if (stop.Requested()) throw Cancelled();
    std::error_code ec;
    // As an edit in place would.
    if (const auto old = fs::status(target_, ec); !ec && fs::exists(old)) {
        fs::permissions(temporary_, old.permissions(), ec);
    }
    fs::rename(temporary_, target_, ec);
    if (ec) throw std::runtime_error(fmt::format("{}: could not be written: {}", target_.string(), ec.message()));
    committed_ = true;
}

}  // namespace Quivara::Cli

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
#  include <fcntl.h>
#  include <unistd.h>
#endif
#include <cerrno>

namespace Quivara::Cli {

namespace fs = std::filesystem;

namespace {

// A link is followed: the file it names is the one replaced, and the link stays.
fs::path Resolved(fs::path target) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(target, ec))) {
        if (fs::path real = fs::weakly_canonical(target, ec); !ec) return real;
    }
    return target;
}

// The longest file name most file systems take, in bytes.
constexpr std::size_t NameMax = 255;

// Hidden, beside the target (a rename within one folder is atomic), and unique per process
// and per file, as frames are written concurrently. A target whose name is near the
// longest allowed gives only the start of it, so that any name that can be written has a
// temporary name that can be too.
fs::path TemporaryBeside(const fs::path& target) {
    static std::atomic<unsigned> serial{0};
    // The tool and its file side's library each link a copy of this code, with a counter
    // each: the counter's own address tells the two apart.
    const auto copy = reinterpret_cast<std::uintptr_t>(&serial);
    const std::string tail = fmt::format(".quivara-{}-{:x}-{}.tmp", getpid(), copy, serial++);
    std::string name = target.filename().string();
    const std::size_t room = NameMax - 1 - tail.size();
    if (name.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // not inside a UTF-8 character
        name.erase(cut);
    }
    return target.parent_path() / ("." + name + tail);
}

// Waits until what `path` holds (a file's bytes, a folder's names) is on the disk; the
// error, or 0. Without it a crash of the machine can leave a renamed file short, which
// --resume would take for made.
int Sync(const fs::path& path, bool folder) {
#ifdef _WIN32
    (void)path;
    (void)folder;
    return 0;
#else
    const int fd = open(path.empty() ? "." : path.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0) return errno;
    int error = 0;
    while (fsync(fd) != 0) {
        if (errno == EINTR) continue;
        // A folder on a file system that cannot sync one (some network mounts) is no
        // failure of the file.
        if (!(folder && (errno == EINVAL || errno == ENOTSUP))) error = errno;
        break;
    }
    close(fd);
    return error;
#endif
}

}  // namespace

PendingFile::PendingFile(fs::path target)
    : target_(Resolved(std::move(target))), temporary_(TemporaryBeside(target_)), cleanup_(temporary_.string()) {}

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
    // The bytes first, then the name: a file renamed into place is whole on the disk.
    if (const int error = Sync(temporary_, false); error != 0) {
        throw std::runtime_error(
            fmt::format("{}: could not be written: {}", target_.string(), std::generic_category().message(error)));
    }
    fs::rename(temporary_, target_, ec);
    if (ec) throw std::runtime_error(fmt::format("{}: could not be written: {}", target_.string(), ec.message()));
    committed_ = true;
    cleanup_.Release();
    if (const int error = Sync(target_.parent_path(), true); error != 0) {
        throw std::runtime_error(fmt::format("{}: was written, but its folder could not be synced: {}",
                                             target_.string(), std::generic_category().message(error)));
    }
}

}  // namespace Quivara::Cli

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
    fs::rename(temporary_, target_, ec);
    if (ec) throw std::runtime_error(fmt::format("{}: could not be written: {}", target_.string(), ec.message()));
    committed_ = true;
    cleanup_.Release();
}

}  // namespace Quivara::Cli

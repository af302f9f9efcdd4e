#include "cli/job/Notes.h"

#include "cli/files/ImageFiles.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

namespace Quivara::Cli {
namespace {

namespace fs = std::filesystem;

// 64-bit FNV-1a: stable across platforms and builds, as a note read on another node
// must be; nobody forges these, so a cryptographic hash would buy nothing.
std::uint64_t Digest(const std::string& text) {
    std::uint64_t h = 14695981039346656037ull;
    for (const unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// What the note's text means; a change of what goes into it changes this, so that no
// note of the old kind ever matches.
constexpr int NoteVersion = 1;

}  // namespace

RenderNotes::RenderNotes(std::string settings, std::function<std::string(std::int64_t)> input)
    : settings_(std::move(settings)), input_(std::move(input)) {}

std::string RenderNotes::For(std::int64_t n) const {
    const std::string text = fmt::format("{}frame {}\ninput {}\n", settings_, n, input_ ? input_(n) : "");
    return fmt::format("{}{} {:016x}", Files::NotePrefix, NoteVersion, Digest(text));
}

std::string FileIdentity(const std::string& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (!ec) absolute = fs::weakly_canonical(absolute, ec);
    if (ec) return "missing " + path;
    const auto size = fs::file_size(absolute, ec);
    if (ec) return "missing " + absolute.string();
    const auto time = fs::last_write_time(absolute, ec);
    if (ec) return "missing " + absolute.string();
    // The file clock's ticks (nanoseconds here): the same file gives the same count on
    // every node that mounts it.
    return fmt::format("{} {} {}", absolute.string(), size, time.time_since_epoch().count());
}

}  // namespace Quivara::Cli

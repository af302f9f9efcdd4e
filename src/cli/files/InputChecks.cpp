#include "InputChecks.h"

#include <fmt/format.h>

#ifdef _WIN32
#  include <io.h>
#else
#  include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace Quivara::Cli::Files {
namespace {

namespace fs = std::filesystem;

const char* KindOf(fs::file_type type) {
    switch (type) {
    case fs::file_type::character: return "a character device";
    case fs::file_type::block: return "a block device";
    case fs::file_type::fifo: return "a named pipe";
    case fs::file_type::socket: return "a socket";
    default: return "not a regular file";
    }
}

bool Readable(const std::string& path) {
#ifdef _WIN32
    return _access(path.c_str(), 4) == 0;
#else
    return access(path.c_str(), R_OK) == 0;
#endif
}

// How many bytes of samples one byte of file can stand for, at most. A compressed file
// of any real codec stays far inside these (DEFLATE tops out at 1032:1, a palette of one
// bit expands it to at most 32 times that); a file past them is damaged or made to be.
constexpr std::uint64_t RunLengthRatio = 1024;
constexpr std::uint64_t CompressedRatio = std::uint64_t{1} << 17;
// A picture this small costs too little to refuse on a ratio: no codec's edge case can
// lose a real file here.
constexpr std::uint64_t FreeStoredBytes = 16u << 20;

}  // namespace

std::uint64_t CheckInputFile(const std::string& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (!fs::exists(status)) throw std::runtime_error(fmt::format("{}: no such file", path));
    if (fs::is_directory(status)) throw std::runtime_error(fmt::format("{}: is a folder, not an image file", path));
    // A device or a pipe would be read for ever, or once and gone: the readers seek.
    if (!fs::is_regular_file(status)) {
        throw std::runtime_error(
            fmt::format("{}: is {}; inputs are image files (regular files)", path, KindOf(status.type())));
    }
    const std::uint64_t bytes = fs::file_size(path, ec);
    if (!ec && bytes == 0) throw std::runtime_error(fmt::format("{}: the file is empty", path));
    if (!Readable(path)) {
        throw std::runtime_error(fmt::format("{}: cannot be read: {}", path, std::generic_category().message(errno)));
    }
    return ec ? 0 : bytes;
}

std::FILE* OpenToRead(const std::string& path, std::uint64_t& bytes, std::size_t buffer) {
    std::error_code ec;
    bytes = fs::file_size(path, ec);
    if (ec) {
        bytes = 0;
        return nullptr;
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f != nullptr) std::setvbuf(f, nullptr, _IOFBF, buffer);
    return f;
}

std::uint64_t StoredBytes(const DeclaredPixels& p) {
    const unsigned __int128 samples = (unsigned __int128)std::uint64_t(std::max<std::int64_t>(p.Width, 0)) *
                                      std::uint64_t(std::max<std::int64_t>(p.Height, 0)) *
                                      std::uint64_t(std::max<std::int64_t>(p.Channels, 0));
    const unsigned __int128 bytes = (samples * std::uint64_t(std::max<std::int64_t>(p.BitsPerSample, 0)) + 7) / 8;
    return bytes > UINT64_MAX ? UINT64_MAX : std::uint64_t(bytes);
}

void CheckDeclaredPixels(const std::string& path, const DeclaredPixels& p, Packing packing, std::uint64_t fileBytes,
                         std::uint64_t allocate, const ReadLimits& limits) {
    if (fileBytes > 0) {
        const std::uint64_t stored = StoredBytes(p);
        const bool uncompressed = packing == Packing::Uncompressed;
        const std::uint64_t ratio = uncompressed                  ? 1
                                    : packing == Packing::RunLength ? RunLengthRatio
                                                                    : CompressedRatio;
        const unsigned __int128 holds = (unsigned __int128)fileBytes * ratio;
        if ((uncompressed || stored > FreeStoredBytes) && stored > holds) {
            throw std::runtime_error(fmt::format("{}: its header declares {}x{} pixels of {} channel{} ({} of samples), "
                                                 "more than its {} bytes can hold{}: the file is damaged or truncated",
                                                 path, p.Width, p.Height, p.Channels, p.Channels == 1 ? "" : "s",
                                                 ByteCount(stored), fileBytes, uncompressed ? "" : " even compressed"));
        }
    }
    CheckReadMemory(path, p.Width, p.Height, allocate, limits);
}

}  // namespace Quivara::Cli::Files

#include "ReadChecks.h"

#include "cli/files/InputChecks.h"
#include "cli/files/exr/ExrHeaderWalk.h"

#include <fmt/format.h>

#ifdef _WIN32
#  include <io.h>
#else
#  include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace Quivara::Cli::Files {
namespace {

namespace fs = std::filesystem;

std::uint32_t Word(const unsigned char* p, bool bigEndian) {
    return bigEndian ? std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]
                     : std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

// The DPX reader reads the user data its header announces while it opens the file, into
// memory of that size, however small the file, and touches it: 4 GB for a crafted 8 KB
// file, within any memory limit a machine gives, before it aborts. The user data lies
// after the 2048 bytes of the file and industry headers.
void CheckDpxHeader(const std::string& path, const unsigned char* head, std::size_t got, std::uint64_t fileBytes) {
    if (got < 36) return;
    const bool big = std::equal(head, head + 4, "SDPX");
    if (!big && !std::equal(head, head + 4, "XPDS")) return;
    const std::uint32_t user = Word(head + 32, big);
    const std::uint64_t room = fileBytes > 2048 ? fileBytes - 2048 : 0;
    if (user != 0 && user != 0xFFFFFFFFu && user > room) {  // 0 and all ones: none, not read
        throw std::runtime_error(fmt::format("{}: its DPX header announces {} bytes of user data in a file of {} bytes: "
                                             "the file is damaged",
                                             path, user, fileBytes));
    }
}

// A run-length SGI file begins, after its 512-byte header, with two tables of a 4-byte
// offset and length for each row of each channel, which the library reads whole as it
// opens the file: a 200-byte file declaring 29285 rows of 29555 channels made it take
// 6.9 GB. The tables must be in the file. (A row the tables put past the end is the
// reader's to refuse, in its worker.)
void CheckSgiHeader(const std::string& path, const unsigned char* head, std::size_t got, std::uint64_t fileBytes) {
    if (got < 12 || head[0] != 0x01 || head[1] != 0xDA) return;
    // Verbatim (0) or run-length (1), at 1 or 2 bytes a sample: the library reads any
    // other storage as run-length without tables (a null pointer, as fuzzing found).
    if (head[2] > 1 || head[3] < 1 || head[3] > 2) {
        throw std::runtime_error(fmt::format("{}: its SGI header gives storage {} at {} byte{} a sample, which no SGI "
                                             "file has (0 or 1, at 1 or 2): the file is damaged",
                                             path, head[2], head[3], head[3] == 1 ? "" : "s"));
    }
    if (head[2] != 1) return;
    const auto half = [&](std::size_t at) { return std::uint64_t{head[at]} << 8 | head[at + 1]; };
    const std::uint64_t dimension = half(4);
    const std::uint64_t rows = dimension >= 2 ? half(8) : 1, channels = dimension >= 3 ? half(10) : 1;
    const std::uint64_t tables = 512 + 2 * 4 * rows * channels;
    if (tables > fileBytes) {
        throw std::runtime_error(fmt::format("{}: its SGI header declares {} rows of {} channel{}, whose run-length "
                                             "tables take {} bytes, more than its {} bytes: the file is damaged or "
                                             "truncated",
                                             path, rows, channels, channels == 1 ? "" : "s", tables, fileBytes));
    }
}

// The big-endian length of each PNG chunk before the pixels, against the bytes left: libpng
// allocates a text chunk's announced length before it reads it (a 500-byte file took 2 GB).
void CheckPngChunks(const std::string& path, std::ifstream& in, std::uint64_t fileBytes) {
    std::uint64_t at = 8;
    unsigned char chunk[8];
    for (int n = 0; n < 4096 && at + 12 <= fileBytes; ++n) {
        in.clear();
        in.seekg(std::streamoff(at));
        if (!in.read(reinterpret_cast<char*>(chunk), 8)) return;
        const std::uint64_t length = Word(chunk, true);
        const std::string type(reinterpret_cast<const char*>(chunk + 4), 4);
        // Not a chunk (the library says what is wrong), or the pixels, which the decoder
        // reads in pieces and a short read shows cut.
        if (!std::all_of(type.begin(), type.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); })) {
            return;
        }
        if (type == "IDAT" || type == "IEND") return;
        if (length > fileBytes - at - 12) {
            throw std::runtime_error(fmt::format("{}: its PNG chunk {} announces {} bytes at byte {} of a file of {} "
                                                 "bytes: the file is damaged or truncated",
                                                 path, type, length, at, fileBytes));
        }
        at += 12 + length;
    }
}

// Formats that store every sample as it is, at the bits the file says: the file must hold
// them all.
bool Uncompressed(const std::string& format, const OIIO::ImageSpec& spec) {
    if (format == "dpx" || format == "cineon" || format == "fits" || format == "pnm") return true;
    const std::string compression = spec.get_string_attribute("compression");
    return (format == "tiff" || format == "openexr") && compression == "none";
}

// Formats whose only packing is run-length coding: a run is at least two bytes for at
// most 128 pixels (BMP: 255), and a palette index may stand for four samples.
bool RunLengthOnly(const std::string& format) {
    return format == "targa" || format == "sgi" || format == "iff" || format == "rla" || format == "hdr" ||
           format == "bmp" || format == "softimage" || format == "ico";
}

}  // namespace

void CheckFileForLibrary(const std::string& path) {
    const std::uint64_t bytes = CheckInputFile(path);
    std::array<unsigned char, 1024> head{};  // the DPX file header and the first image element
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
    const std::size_t got = in ? head.size() : std::size_t(std::max<std::streamsize>(in.gcount(), 0));
    CheckDpxHeader(path, head.data(), got, bytes);
    CheckSgiHeader(path, head.data(), got, bytes);
    if (got >= 8 && std::memcmp(head.data(), "\x89PNG\r\n\x1a\n", 8) == 0) CheckPngChunks(path, in, bytes);
    if (got >= 8 && std::memcmp(head.data(), "\x76\x2f\x31\x01", 4) == 0) CheckExrHeaderSizes(path, in, bytes);
    // The FITS and IFF readers do their harm while they open the file, whatever its name
    // (the library tries every reader on a file its extension's reader refuses): known by
    // the first card, and by the first chunk's tag.
    if (got >= 6 && std::memcmp(head.data(), "SIMPLE", 6) == 0) CheckFormatReadable(path, "fits");
    if (got >= 4 && std::memcmp(head.data(), "FOR4", 4) == 0) CheckFormatReadable(path, "iff");
    // An icon directory: a reserved zero, type 1, at least one image. (Cursors, type 2,
    // are left to their extension: a Targa file can begin the same way.)
    if (got >= 6 && head[0] == 0 && head[1] == 0 && head[2] == 1 && head[3] == 0 && (head[4] != 0 || head[5] != 0)) {
        CheckFormatReadable(path, "ico");
    }
}

void CheckFormatReadable(const std::string& path, const std::string& format) {
    struct Unread {
        const char* Format;
        const char* Name;
        const char* Why;
    };
    constexpr Unread unread[] = {
        {"iff", "Maya IFF", "IFF reader writes past its memory on damaged run-length data, and ends the "
                            "process on some damaged headers"},
        {"rla", "RLA", "RLA reader loops for ever on damaged run-length data"},
        {"ico", "ICO", "ICO reader writes past its memory on damaged icons"},
        {"fits", "FITS", "FITS reader makes room for as many axes as a damaged header seems to give (a few "
                         "kilobytes took 8 GB)"},
    };
    for (const Unread& u : unread) {
        if (format != u.Format) continue;
        throw std::runtime_error(fmt::format("{}: {} files are not read: the image library's {}; convert the file with "
                                             "another program first",
                                             path, u.Name, u.Why));
    }
}

std::size_t WatchedFile::read(void* buffer, std::size_t size) {
    const std::size_t n = IOFile::read(buffer, size);
    if (n < size) pastEnd_ = true;
    return n;
}

std::size_t WatchedFile::pread(void* buffer, std::size_t size, std::int64_t offset) {
    const std::size_t n = IOFile::pread(buffer, size, offset);
    if (n < size) pastEnd_ = true;
    return n;
}

std::uint64_t StoredPixelBytes(const OIIO::ImageSpec& spec) {
    const int declared = spec.get_int_attribute("oiio:BitsPerSample", 0);
    return StoredBytes(DeclaredPixels{spec.width, spec.height, spec.nchannels,
                                      declared > 0 ? declared : std::int64_t(spec.format.size() * 8)});
}

void CheckPixelBudget(const std::string& path, const std::string& format, const OIIO::ImageSpec& spec,
                      std::uint64_t fileBytes, std::uint64_t allocate, const ReadLimits& limits) {
    const int declared = spec.get_int_attribute("oiio:BitsPerSample", 0);
    const Packing packing = Uncompressed(format, spec) ? Packing::Uncompressed
                            : RunLengthOnly(format)    ? Packing::RunLength
                                                       : Packing::Compressed;
    CheckDeclaredPixels(path,
                        DeclaredPixels{spec.width, spec.height, spec.nchannels,
                                       declared > 0 ? declared : std::int64_t(spec.format.size() * 8)},
                        packing, fileBytes, allocate, limits);
}

void CheckReadWhole(const std::string& path, const std::string& format, const WatchedFile* file,
                    const std::string& readerError) {
    const bool pastEnd = file != nullptr && file->ReadPastEnd();
    // Readers that report a short read themselves (the codecs) need no help; these read
    // raw rows and fill what they could not read with whatever the memory held.
    const bool rawRows = format == "dpx";
    if (pastEnd && (rawRows || !readerError.empty())) {
        throw std::runtime_error(fmt::format("{}: the file ends before its pixels do: it is truncated", path));
    }
    if (!readerError.empty()) throw std::runtime_error(fmt::format("{}: could not be read: {}", path, readerError));
}

}  // namespace Quivara::Cli::Files

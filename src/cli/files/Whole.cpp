/*
 * Judges from a file's structure, without decoding pixels, whether it was written to its end. The
 * path overload opens the file and wraps it in a ByteSource; the other picks a checker by the
 * first bytes and answers Unknown for kinds it does not know. The checkers hold the lengths and
 * offsets a file declares against its real size, and a failed read counts as Cut. PNG data is read
 * in full for its checksums, while EXR and DPX are judged by headers, tables and sizes, so changed
 * pixel data there goes unnoticed.
 */
#include "Whole.h"

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace Quivara::Cli::Files {
namespace {

// Built from single bytes, so neither the machine's byte order nor the pointer's alignment
// matters.
std::uint32_t Big32(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint32_t Little32(const unsigned char* p) {
    return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}
std::uint64_t Little64(const unsigned char* p) { return std::uint64_t(Little32(p + 4)) << 32 | Little32(p); }

Wholeness CheckPng(const ByteSource& f) {
    std::vector<unsigned char> buffer(std::size_t{1} << 20);
    // Starts after the 8-byte signature, which CheckWhole has matched. Each round moves on by at
    // least 12 bytes, so the loop ends at IEND or at a failed check.
    for (std::uint64_t at = 8;;) {
        unsigned char head[8];
        if (!f.Read(at, head, 8)) return Wholeness::Cut;
        const std::uint64_t length = Big32(head);
        // The 12 bytes are the length, type and CRC, 4 each. `at` is never beyond the file's size
        // and length is below 2^31, so the sum does not wrap.
        if (length > 0x7FFFFFFFu || at + 12 + length > f.Size) return Wholeness::Cut;
        // The CRC covers the type and the data.
        uLong crc = crc32(0L, head + 4, 4);
        // A chunk is read in pieces of at most 1 MiB, so a large declared length needs no more
        // memory. An empty chunk such as IEND skips the loop, and its CRC covers the type alone.
        for (std::uint64_t done = 0; done < length;) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(buffer.size(), length - done));
            if (!f.Read(at + 8 + done, buffer.data(), n)) return Wholeness::Cut;
            crc = crc32(crc, buffer.data(), uInt(n));
            done += n;
        }
        unsigned char stored[4];
        if (!f.Read(at + 8 + length, stored, 4) || Big32(stored) != std::uint32_t(crc)) return Wholeness::Cut;
        at += 12 + length;
        // IEND must end exactly at the file's size; bytes after it also give Cut.
        if (std::memcmp(head + 4, "IEND", 4) == 0) return at == f.Size ? Wholeness::Whole : Wholeness::Cut;
    }
}

// A null-terminated name of at most `most` bytes at `at`; false when it does not end in
// the file.
bool Name(const ByteSource& f, std::uint64_t& at, std::string& out, std::size_t most) {
    out.clear();
    for (;;) {
        char c;
        if (!f.Read(at, &c, 1)) return false;
        ++at;
        if (c == '\0') return true;
        // Tested after the null, so a name of exactly `most` bytes still passes.
        if (out.size() == most) return false;
        out += c;
    }
}

// Walks the header's attributes, works out from them how many chunks the image has, then checks
// that each entry of the offset table leads to a chunk that fits in the file.
Wholeness CheckExr(const ByteSource& f) {
    unsigned char version[4];
    if (!f.Read(4, version, 4)) return Wholeness::Cut;
    const std::uint32_t flags = Little32(version);
    const bool tiled = (flags & 0x200) != 0;
    if ((flags & 0x1800) != 0 || (flags & 0xFF) != 2) return Wholeness::Unknown;  // deep, multi-part, another version
    // Flag 0x400 marks a file that may use long names, up to 255 bytes instead of 31.
    const std::size_t most = (flags & 0x400) != 0 ? 255 : 31;
    std::uint64_t at = 8;
    std::int32_t window[4] = {0, 0, -1, -1};
    bool windowSeen = false;
    int compression = -1;
    std::uint32_t tileW = 0, tileH = 0;
    unsigned tileMode = 0;
    for (std::string name, type;;) {
        if (!Name(f, at, name, most)) return Wholeness::Cut;
        // An empty name ends the header and leaves `at` on the first byte of the offset table.
        if (name.empty()) break;
        if (!Name(f, at, type, most)) return Wholeness::Cut;
        unsigned char size[4];
        if (!f.Read(at, size, 4)) return Wholeness::Cut;
        at += 4;
        const std::uint64_t bytes = Little32(size);
        if (bytes > 0x7FFFFFFFu || at + bytes > f.Size) return Wholeness::Cut;
        if (name == "dataWindow" && type == "box2i" && bytes == 16) {
            unsigned char box[16];
            if (!f.Read(at, box, 16)) return Wholeness::Cut;
            for (int k = 0; k < 4; ++k) window[k] = std::int32_t(Little32(box + 4 * k));
            windowSeen = true;
        } else if (name == "compression" && bytes == 1) {
            unsigned char c;
            if (!f.Read(at, &c, 1)) return Wholeness::Cut;
            compression = c;
        } else if (name == "tiles" && type == "tiledesc" && bytes == 9) {
            unsigned char t[9];
            if (!f.Read(at, t, 9)) return Wholeness::Cut;
            tileW = Little32(t);
            tileH = Little32(t + 4);
            tileMode = t[8];
        }
        // Skips the declared size whether or not the value was used, so unknown attributes do no
        // harm.
        at += bytes;
    }
    if (!windowSeen || window[2] < window[0] || window[3] < window[1]) return Wholeness::Cut;
    // Both ends of the window are included: 0 to 1919 is 1920. The subtraction is done in 64 bits
    // because a window across the whole int32 range would overflow 32.
    const std::uint64_t width = std::uint64_t(std::int64_t(window[2]) - window[0] + 1);
    const std::uint64_t height = std::uint64_t(std::int64_t(window[3]) - window[1] + 1);
    // No render is larger than the host's side, and no table of this many chunks is real.
    constexpr std::uint64_t MostChunks = std::uint64_t{1} << 24;
    std::uint64_t chunks = 0;
    if (!tiled) {
        // Scanlines per chunk by compression: none, RLE, ZIPS 1; ZIP, PXR24 16; PIZ, B44,
        // B44A, DWAA 32; DWAB 256.
        constexpr int LinesPerChunk[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
        if (compression < 0 || compression > 9) return Wholeness::Cut;
        // Rounded up, since the last chunk may be short: 1080 lines at 16 per chunk make (1080 +
        // 15) / 16 = 68.
        chunks = (height + LinesPerChunk[compression] - 1) / LinesPerChunk[compression];
    } else {
        if (tileW == 0 || tileH == 0) return Wholeness::Cut;
        // One level of tiles, as renders are written; a mipmap is no render.
        if ((tileMode & 0x0F) != 0) return Wholeness::Unknown;
        chunks = ((width + tileW - 1) / tileW) * ((height + tileH - 1) / tileH);
    }
    // Checked before the table is allocated, which limits it to 128 MiB. The largest tile product,
    // 2^32 by 2^32, wraps to 0 and is caught here as well.
    if (chunks == 0 || chunks > MostChunks) return Wholeness::Cut;
    const std::uint64_t tableEnd = at + 8 * chunks;
    if (tableEnd > f.Size) return Wholeness::Cut;
    std::vector<unsigned char> table(std::size_t(8 * chunks));
    if (!f.Read(at, table.data(), table.size())) return Wholeness::Cut;
    // Before its data, a chunk gives its coordinates and its data's size: y (scanlines),
    // or the tile's x, y and levels.
    const std::uint64_t before = tiled ? 16 : 4;
    for (std::uint64_t c = 0; c < chunks; ++c) {
        const std::uint64_t offset = Little64(table.data() + 8 * c);
        // An entry still 0 lies below tableEnd and gives Cut. The room left is found by
        // subtraction, after offset is known to be within the size, so a huge offset cannot wrap.
        if (offset < tableEnd || offset > f.Size || f.Size - offset < before + 4) return Wholeness::Cut;
        unsigned char size[4];
        if (!f.Read(offset + before, size, 4)) return Wholeness::Cut;
        if (Little32(size) > f.Size - offset - before - 4) return Wholeness::Cut;
    }
    return Wholeness::Whole;
}

Wholeness CheckDpx(const ByteSource& f, bool big) {
    unsigned char head[20];
    if (!f.Read(0, head, sizeof head)) return Wholeness::Cut;
    const auto word = [&](std::size_t at) { return big ? Big32(head + at) : Little32(head + at); };
    // The word at 4 is where the pixels start, the one at 16 the file's full size. The size must
    // match exactly, so a longer file is Cut too.
    const std::uint64_t pixels = word(4), declared = word(16);
    return declared == f.Size && pixels < f.Size ? Wholeness::Whole : Wholeness::Cut;
}

}  // namespace

Wholeness CheckWhole(const ByteSource& f) {
    unsigned char magic[8];
    // Fewer than 8 bytes cannot be told apart by kind, so the answer is Unknown; a failed read of
    // a longer file is Cut.
    if (f.Size < 8 || !f.Read(0, magic, 8)) return f.Size < 8 ? Wholeness::Unknown : Wholeness::Cut;
    if (std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8) == 0) return CheckPng(f);
    if (std::memcmp(magic, "\x76\x2f\x31\x01", 4) == 0) return CheckExr(f);
    if (std::memcmp(magic, "SDPX", 4) == 0) return CheckDpx(f, true);
    if (std::memcmp(magic, "XPDS", 4) == 0) return CheckDpx(f, false);
    return Wholeness::Unknown;
}

Wholeness CheckWhole(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Wholeness::Cut;
    struct stat st {};
    // Anything but a regular file, such as a directory or a pipe, is Cut, as is a file that cannot
    // be opened.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return Wholeness::Cut;
    }
    ByteSource source;
    source.Size = std::uint64_t(st.st_size);
    // Holds the descriptor by value, so it must not be used after the close below. The size is the
    // one seen at fstat.
    source.Read = [fd, size = source.Size](std::uint64_t offset, void* out, std::size_t n) {
        if (offset > size || n > size - offset) return false;
        auto* p = static_cast<unsigned char*>(out);
        for (std::size_t got = 0; got < n;) {
            // pread may return fewer bytes than asked, so the loop goes on until n are in, and
            // retries after a signal. A return of 0 means the file has shrunk since fstat.
            const ssize_t r = pread(fd, p + got, n - got, off_t(offset + got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            got += std::size_t(r);
        }
        return true;
    };
    const Wholeness w = CheckWhole(source);
    close(fd);
    return w;
}

}  // namespace Quivara::Cli::Files

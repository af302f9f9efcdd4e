#include "ExrHeaderWalk.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace Quivara::Cli::Files {
namespace {

std::uint32_t Word(const unsigned char* p, bool bigEndian) {
    return bigEndian ? std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]
                     : std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

}  // namespace

void CheckExrHeaderSizes(const std::string& path, std::ifstream& in, std::uint64_t fileBytes) {
    const auto damaged = [&](const std::string& what, std::uint64_t bytes, std::uint64_t at) {
        return std::runtime_error(fmt::format("{}: its OpenEXR {} announces {} bytes at byte {} of a file of {} bytes: "
                                              "the file is damaged or truncated",
                                              path, what, bytes, at, fileBytes));
    };
    unsigned char version[4];
    in.clear();
    in.seekg(4);
    if (!in.read(reinterpret_cast<char*>(version), 4)) return;
    const bool plain = (Word(version, false) & 0x1A00) == 0;  // not tiled, deep or multi-part
    std::uint64_t at = 8;
    std::int32_t window[4] = {0, 0, 0, -1};
    int compression = -1;
    std::uint64_t tileWidth = 0, tileHeight = 0;
    for (int n = 0;; ++n) {
        if (n == 4096) return;
        std::string name, type;
        for (std::string* text : {&name, &type}) {
            char c;
            while (in.get(c) && c != '\0' && text->size() < 256) *text += c;
            if (!in) return;
            at += text->size() + 1;
            if (text == &name && name.empty()) break;  // the end of the header
        }
        if (name.empty()) break;
        unsigned char size[4];
        if (!in.read(reinterpret_cast<char*>(size), 4)) return;
        at += 4;
        const std::uint64_t bytes = Word(size, false);
        if (bytes > fileBytes - std::min(at, fileBytes)) throw damaged("attribute " + name, bytes, at);
        // The library reads these types at their own size whatever the size says, and so
        // reads the rest of the header from elsewhere than this walk does (a tile 16777200
        // pixels wide came from inside a "compression" of 17 bytes).
        const std::uint64_t fixed = type == "compression" || type == "lineOrder" ? 1
                                    : type == "tiledesc"                         ? 9
                                    : type == "box2i"                            ? 16
                                                                                 : bytes;
        if (bytes != fixed) {
            throw std::runtime_error(fmt::format("{}: its OpenEXR attribute {} says it takes {} bytes, where a {} takes "
                                                 "{}: the file is damaged",
                                                 path, name, bytes, type, fixed));
        }
        if (name == "dataWindow" && type == "box2i" && bytes == 16) {
            unsigned char box[16];
            if (!in.read(reinterpret_cast<char*>(box), 16)) return;
            for (int k = 0; k < 4; ++k) window[k] = std::int32_t(Word(box + 4 * k, false));
        } else if (name == "compression" && bytes == 1) {
            compression = in.get();
        } else if (name == "tiles" && type == "tiledesc" && bytes == 9) {
            unsigned char tile[9];
            if (!in.read(reinterpret_cast<char*>(tile), 9)) return;
            tileWidth = Word(tile, false);
            tileHeight = Word(tile + 4, false);
        } else if (type == "chlist") {
            // The library reads channels (a name, then 16 bytes) up to an empty name, not
            // to the size: the two must agree, or it reads the header from elsewhere.
            std::string list(bytes, '\0');
            if (!in.read(list.data(), std::streamsize(bytes))) return;
            std::size_t end = 0;
            while (end < list.size() && list[end] != '\0') {
                const std::size_t nul = list.find('\0', end);
                end = nul == std::string::npos ? list.size() + 1 : nul + 1 + 16;
            }
            if (end + 1 != list.size()) {
                throw std::runtime_error(fmt::format("{}: its OpenEXR channel list {} does not end where its size of {} "
                                                     "bytes says: the file is damaged",
                                                     path, name, bytes));
            }
        } else {
            in.seekg(std::streamoff(bytes), std::ios::cur);
        }
        at += bytes;
    }
    // The library makes its tile buffers before it reads a tile: a tile far larger than
    // the picture (50192 pixels wide on one of 7, in 1 KB) took 3 GB. Real tiles are tens
    // to hundreds of pixels a side.
    const std::uint64_t width = std::uint64_t(std::max<std::int64_t>(0, std::int64_t(window[2]) - window[0] + 1));
    const std::uint64_t height = std::uint64_t(std::max<std::int64_t>(0, std::int64_t(window[3]) - window[1] + 1));
    if (tileWidth > std::max<std::uint64_t>(4096, width) || tileHeight > std::max<std::uint64_t>(4096, height)) {
        throw std::runtime_error(fmt::format("{}: its OpenEXR tiles of {}x{} pixels are far larger than its {}x{} "
                                             "picture: the file is damaged",
                                             path, tileWidth, tileHeight, width, height));
    }
    // Scanlines per chunk by compression: none, RLE, ZIPS 1; ZIP, PXR24 16; PIZ, B44,
    // B44A, DWAA 32; DWAB 256.
    constexpr int LinesPerChunk[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
    if (!plain || compression < 0 || compression > 9 || window[3] < window[1]) return;
    const std::int64_t lines = std::int64_t(window[3]) - window[1] + 1;
    const std::int64_t chunks = (lines + LinesPerChunk[compression] - 1) / LinesPerChunk[compression];
    if (chunks > 65536 || at + std::uint64_t(chunks) * 8 > fileBytes) return;  // the library says what is wrong
    std::vector<std::uint64_t> offsets(static_cast<std::size_t>(chunks));
    for (std::uint64_t& offset : offsets) {
        unsigned char word[8];
        if (!in.read(reinterpret_cast<char*>(word), 8)) return;
        offset = std::uint64_t(Word(word + 4, false)) << 32 | Word(word, false);
    }
    for (const std::uint64_t offset : offsets) {
        if (offset < at || offset + 8 > fileBytes) continue;  // a broken table the library rebuilds or refuses
        unsigned char chunk[8];
        in.clear();
        in.seekg(std::streamoff(offset));
        if (!in.read(reinterpret_cast<char*>(chunk), 8)) return;
        const std::uint64_t bytes = Word(chunk + 4, false);
        if (bytes > fileBytes - offset - 8) throw damaged("chunk", bytes, offset);
    }
}

}  // namespace Quivara::Cli::Files

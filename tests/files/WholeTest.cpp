// Whether a render's file is whole, on files written by the image library as renders are
// and on every truncation of them: only the whole file passes.
#include "cli/files/Whole.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace Quivara::Cli::Files {
namespace {

namespace OIIO = OIIO_NAMESPACE;
namespace fs = std::filesystem;

// Serves the first size bytes of a vector as if they were the whole file, so a truncation costs no
// write to disk. The source refers to the vector, which must outlive it, and size must not exceed
// the vector's length.
ByteSource InMemory(const std::vector<unsigned char>& bytes, std::size_t size) {
    ByteSource s;
    s.Size = size;
    s.Read = [&bytes, size](std::uint64_t offset, void* out, std::size_t n) {
        // Comparing n with what is left, not offset + n with size, keeps a huge offset from
        // wrapping round and passing.
        if (offset > size || n > size - offset) return false;
        std::memcpy(out, bytes.data() + offset, n);
        return true;
    };
    return s;
}

// Name only labels failures; the extension in File picks the library's writer. A null Compression
// leaves the format's default.
struct Written {
    const char* Name;
    const char* File;
    int Tile;  // 0: scanlines
    const char* Compression;
};

std::vector<unsigned char> Write(const fs::path& path, const Written& w) {
    // Neither side is a multiple of 16, so tiles of 16 make a 3 by 2 grid whose last column is 5
    // pixels wide and last row 13 high.
    OIIO::ImageSpec spec(37, 29, 4, OIIO::TypeDesc::UINT16);
    if (w.Tile > 0) spec.tile_width = spec.tile_height = w.Tile;
    if (w.Compression != nullptr) spec.attribute("compression", w.Compression);
    spec.attribute("QuivaraRender", "quivara-render 1 0123456789abcdef");
    std::vector<float> values(std::size_t(37) * 29 * 4);
    // Scattered values from 0 to 1 (0, 919/999, 838/999, ...) that repeat only after 1000 samples.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = float((i * 7919) % 1000) / 999.0f;
    auto out = OIIO::ImageOutput::create(path.string());
    EXPECT_TRUE(out && out->open(path.string(), spec));
    EXPECT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, values.data()));
    // The file must be closed before it is read back, or its end may not be written yet.
    EXPECT_TRUE(out->close()) << out->geterror();
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(WholeFiles, OnlyTheWholeFilePassesAndEveryTruncationIsCut) {
    const Written cases[] = {
        {"PNG", "f.png", 0, nullptr},
        {"OpenEXR scanlines, zip", "f.exr", 0, "zip"},
        {"OpenEXR scanlines, uncompressed", "f.exr", 0, "none"},
        {"OpenEXR tiles", "f.exr", 16, "zip"},
        {"DPX", "f.dpx", 0, nullptr},
    };
    const fs::path dir = fs::temp_directory_path() / ("quivara-whole-" + std::to_string(getpid()));
    fs::create_directories(dir);
    for (const Written& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<unsigned char> bytes = Write(dir / c.File, c);
        ASSERT_GT(bytes.size(), 100u);
        EXPECT_EQ(CheckWhole(InMemory(bytes, bytes.size())), Wholeness::Whole);
        EXPECT_EQ(CheckWhole((dir / c.File).string()), Wholeness::Whole);
        // Starts at 8, the length of a PNG's signature. Only the first unseen cut of each format
        // is reported.
        for (std::size_t cut = 8; cut < bytes.size(); ++cut) {
            if (CheckWhole(InMemory(bytes, cut)) != Wholeness::Cut) {
                ADD_FAILURE() << "cut at " << cut << " of " << bytes.size() << " bytes is not seen";
                break;
            }
        }
    }
    fs::remove_all(dir);
}

TEST(WholeFiles, APngWithAByteChangedInItsPixelsFailsItsChecksum) {
    const fs::path dir = fs::temp_directory_path() / ("quivara-whole-crc-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::vector<unsigned char> bytes = Write(dir / "f.png", Written{"PNG", "f.png", 0, nullptr});
    const std::string image(bytes.begin(), bytes.end());
    const std::size_t idat = image.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    // The chunk's data starts at idat + 4, so this flips the lowest bit of its seventh byte. The
    // length stays right, and only the checksum can tell.
    bytes[idat + 10] ^= 0x01;
    EXPECT_EQ(CheckWhole(InMemory(bytes, bytes.size())), Wholeness::Cut);
    // And bytes after IEND are no part of a file a render wrote.
    bytes[idat + 10] ^= 0x01;
    bytes.push_back(0);
    EXPECT_EQ(CheckWhole(InMemory(bytes, bytes.size())), Wholeness::Cut);
    fs::remove_all(dir);
}

TEST(WholeFiles, OtherFormatsAreNotJudged) {
    // Lengths are explicit because a plain literal would end at its first zero byte. The P6 image
    // is complete (an 11-byte header and one 3-byte pixel), yet it too gets Unknown.
    for (const std::string& head : {std::string("II*\0\x08\0\0\0", 8), std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10),
                                    std::string("P6\n1 1\n255\n\0\0\0", 14), std::string("tiny")}) {
        const std::vector<unsigned char> bytes(head.begin(), head.end());
        EXPECT_EQ(CheckWhole(InMemory(bytes, bytes.size())), Wholeness::Unknown);
    }
}

}  // namespace
}  // namespace Quivara::Cli::Files

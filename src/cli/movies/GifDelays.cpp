// Each frame's own delay written into a GIF that ffmpeg encoded at one rate: ffmpeg times
// raw frames from a pipe at a steady rate, so the delays of an animated input are set
// afterwards, in the graphic control block before each image. Only those two bytes of
// each block change; the walk follows the format's blocks, so no byte of pixel data is
// ever taken for a block.
#include "MoviesInternal.h"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace Quivara::Cli::Movies {
namespace {

struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

class GifWalk {
public:
    explicit GifWalk(const std::string& path) : file_(std::fopen(path.c_str(), "r+b")) {
        if (!file_) Fail(std::generic_category().message(errno));
    }

    // The GIF's images in order: calls f(offset of its delay) for each, or throws when an
    // image has no graphic control block before it.
    template <class F>
    int ForEachImage(F f) {
        std::array<std::uint8_t, 13> head{};
        Read(head.data(), head.size());
        if (head[0] != 'G' || head[1] != 'I' || head[2] != 'F') Fail("it is not a GIF");
        if (head[10] & 0x80) Skip(3L << ((head[10] & 7) + 1));  // the global colour table
        long delayAt = -1;
        int images = 0;
        for (;;) {
            switch (Byte()) {
            case 0x21: {  // an extension
                const int label = Byte();
                if (label == 0xF9) {
                    const long at = std::ftell(file_.get());
                    if (Byte() != 4) Fail("a graphic control block is not 4 bytes long");
                    delayAt = at + 2;  // past its size and its flags
                    Skip(4);
                }
                SkipSubBlocks();
                break;
            }
            case 0x2C: {  // an image
                std::array<std::uint8_t, 9> image{};
                Read(image.data(), image.size());
                if (image[8] & 0x80) Skip(3L << ((image[8] & 7) + 1));  // its own colour table
                Byte();  // the LZW code size
                SkipSubBlocks();
                if (delayAt < 0) Fail(fmt::format("its image {} has no graphic control block", images));
                f(images, delayAt);
                delayAt = -1;
                ++images;
                break;
            }
            case 0x3B: return images;  // the trailer
            default: Fail("a block of no known kind");
            }
        }
    }

    void WriteDelay(long at, std::uint16_t hundredths) {
        const std::uint8_t bytes[2] = {std::uint8_t(hundredths & 0xFF), std::uint8_t(hundredths >> 8)};
        const long back = std::ftell(file_.get());
        if (std::fseek(file_.get(), at, SEEK_SET) != 0 || std::fwrite(bytes, 1, 2, file_.get()) != 2 ||
            std::fseek(file_.get(), back, SEEK_SET) != 0) {
            Fail(std::generic_category().message(errno));
        }
    }

    void Close() {
        std::FILE* f = file_.release();
        if (std::fflush(f) != 0 || std::fclose(f) != 0) Fail(std::generic_category().message(errno));
    }

    [[noreturn]] void Fail(const std::string& why) const {
        throw std::runtime_error(fmt::format("its frames' delays could not be set: {}", why));
    }

private:
    int Byte() {
        const int c = std::fgetc(file_.get());
        if (c == EOF) Fail("it ends inside a block");
        return c;
    }
    void Read(std::uint8_t* to, std::size_t n) {
        if (std::fread(to, 1, n, file_.get()) != n) Fail("it ends inside a block");
    }
    void Skip(long n) {
        if (std::fseek(file_.get(), n, SEEK_CUR) != 0) Fail(std::generic_category().message(errno));
    }
    void SkipSubBlocks() {
        for (int size; (size = Byte()) != 0;) Skip(size);
    }

    std::unique_ptr<std::FILE, Closer> file_;
};

}  // namespace

void SetGifDelays(const std::string& path, const std::vector<std::uint16_t>& delays) {
    GifWalk walk(path);
    // Found first, then written, so that reading and writing do not interleave on one stream.
    std::vector<long> at;
    walk.ForEachImage([&](int, long offset) { at.push_back(offset); });
    if (at.size() != delays.size()) {
        walk.Fail(fmt::format("it holds {} images for {} delays", at.size(), delays.size()));
    }
    for (std::size_t k = 0; k < at.size(); ++k) walk.WriteDelay(at[k], delays[k]);
    walk.Close();
}

}  // namespace Quivara::Cli::Movies

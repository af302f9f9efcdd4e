/*
 * Encodes a picture as JPEG in memory, blended over a checkerboard because JPEG has no alpha.
 * EncodeJpeg owns the compressor and the buffers, Compress drives libjpeg one row at a time, and
 * RowToRgb fills each row. A libjpeg error inside Compress jumps back to its start and makes it
 * return false, so that EncodeJpeg can clean up before it throws.
 */
#include "cli/preview/Jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace Quivara::Cli::Preview {
namespace {

// Light and dark squares of 8 pixels, as image editors show transparency.
std::uint32_t Checker(std::int32_t x, std::int32_t y) { return ((x >> 3) ^ (y >> 3)) & 1 ? 204 : 153; }

// Adding 127 rounds to the nearest: 200 at alpha 128 over 153 is 45031 / 255, about 176.6, and
// gives 177. `alpha` must not exceed 255, or the unsigned subtraction wraps.
std::uint8_t Over(std::uint32_t colour, std::uint32_t alpha, std::uint32_t back) {
    return static_cast<std::uint8_t>((colour * alpha + back * (255 - alpha) + 127) / 255);
}

// `Pixel` must match the image's depth, and `out` needs room for three bytes per pixel of width.
template <class Pixel>
void RowToRgb(const Standin::HostImage& image, std::int32_t y, std::uint8_t* out) {
    const Pixel* row = image.Row<Pixel>(y);
    for (std::int32_t x = 0; x < image.Width(); ++x) {
        std::uint32_t r = row[x].Red, g = row[x].Green, b = row[x].Blue, a = row[x].Alpha;
        if constexpr (sizeof(row[x].Red) == 2) {
            // 65535 / 255 is 257, so this scales 16 bits to 8 with rounding: 32768 becomes 128 and
            // 65535 becomes 255.
            r = (r + 128) / 257, g = (g + 128) / 257, b = (b + 128) / 257, a = (a + 128) / 257;
        }
        const std::uint32_t back = Checker(x, y);
        out[3 * x] = Over(r, a, back);
        out[3 * x + 1] = Over(g, a, back);
        out[3 * x + 2] = Over(b, a, back);
    }
}

// libjpeg reports errors by a longjmp out of its own frames: every frame such a jump can
// cross holds only what needs no destructor.
struct Encoder {
    jpeg_compress_struct Info{};
    jpeg_error_mgr Errors{};
    std::jmp_buf Jump;
};

// libjpeg requires that this handler never return; client_data leads back to the Encoder and its
// jump point.
[[noreturn]] void OnError(j_common_ptr info) { std::longjmp(static_cast<Encoder*>(info->client_data)->Jump, 1); }

bool Compress(Encoder& e, const Standin::HostImage& image, int quality, std::uint8_t* rgb, unsigned char** bytes,
              unsigned long* size) {
    if (setjmp(e.Jump) != 0) return false;
    // With *bytes null, libjpeg allocates the buffer itself and may replace it as it grows, hence
    // the pointers to the caller's variables.
    jpeg_mem_dest(&e.Info, bytes, size);
    e.Info.image_width = static_cast<JDIMENSION>(image.Width());
    e.Info.image_height = static_cast<JDIMENSION>(image.Height());
    e.Info.input_components = 3;
    e.Info.in_color_space = JCS_RGB;
    // Reads in_color_space, so that is set first. It also resets the quality and the DCT method,
    // so those follow.
    jpeg_set_defaults(&e.Info);
    jpeg_set_quality(&e.Info, quality, TRUE);
    e.Info.dct_method = JDCT_IFAST;
    jpeg_start_compress(&e.Info, TRUE);
    for (std::int32_t y = 0; y < image.Height(); ++y) {
        if (image.GetDepth() == Standin::Depth::Bits8) {
            RowToRgb<Pixel8>(image, y, rgb);
        } else {
            RowToRgb<Pixel16>(image, y, rgb);
        }
        JSAMPROW row = rgb;
        jpeg_write_scanlines(&e.Info, &row, 1);
    }
    jpeg_finish_compress(&e.Info);
    return true;
}

}  // namespace

std::string EncodeJpeg(const Standin::HostImage& image, int quality) {
    Encoder e;
    // The error manager must be in place before the compressor is created. jpeg_std_error installs
    // a handler that exits the process, so OnError replaces it afterwards.
    e.Info.err = jpeg_std_error(&e.Errors);
    e.Errors.error_exit = OnError;
    e.Info.client_data = &e;
    jpeg_create_compress(&e.Info);
    std::vector<std::uint8_t> rgb(std::size_t(image.Width()) * 3);
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    const bool done = Compress(e, image, quality, rgb.data(), &bytes, &size);
    // After a failure the buffer may be incomplete, so it is read only on success.
    std::string out = done ? std::string(reinterpret_cast<const char*>(bytes), size) : std::string();
    jpeg_destroy_compress(&e.Info);
    // libjpeg allocated this with malloc and destroying the compressor does not release it.
    // Freeing null is harmless.
    std::free(bytes);
    if (!done) throw std::runtime_error("the preview picture could not be encoded as JPEG");
    return out;
}

}  // namespace Quivara::Cli::Preview

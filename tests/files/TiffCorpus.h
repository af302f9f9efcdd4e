// TIFF files of every layout the file side meets, written with libtiff itself, for tests
// that compare the direct back-end's decode with the image library's.
#pragma once

#include <Imath/half.h>
#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace Quivara::Testing {

// Describes a TIFF file by its tags and shape and writes it with pixels computed from their
// coordinates, so that a misplaced row, tile or channel shows when two decodes are compared.
// WriteTiff sets a directory's tags, then fills and writes its strips or tiles, plane by plane if
// they are separate; TiffSample gives the values and PutSample stores them in the file's sample
// type. The Exif callback runs once, ahead of the image directories, the tags callback once in
// each of them.
struct TiffLayout {
    const char* Name;
    int Channels = 3;
    std::uint16_t Photometric = PHOTOMETRIC_RGB;
    std::uint16_t Bits = 8;
    std::uint16_t Format = SAMPLEFORMAT_UINT;
    std::vector<std::uint16_t> Extra = {};  // EXTRASAMPLE_* of the channels past the colour
    std::uint16_t Compression = COMPRESSION_NONE;
    std::uint16_t Predictor = PREDICTOR_NONE;
    std::uint16_t Planar = PLANARCONFIG_CONTIG;
    int Tile = 0;  // a side; 0: strips
    int RowsPerStrip = 4;
    bool BigEndian = false;
    bool BigTiff = false;
    // Neither side divides by 4 or 16, so the usual strips end in a short one and tiles need
    // padding.
    int Width = 37, Height = 21;
    bool OutOfRange = false;  // floats: some values past 0..1
    int Directories = 1;
    // Sets an Exif directory's values, which is then written ahead of the image's.
    std::function<void(TIFF*)> Exif = {};
};

// Sample c of pixel (x, y), telling its position, over the type's range.
inline double TiffSample(const TiffLayout& l, int x, int y, int c) {
    // Pixel (1, 2) of channel 1 gives 7 + 26 + 50 = 83. The deeper integers stretch that over
    // their range and add a little of x and y, so a lost low byte shows: at 16 bits, 83 * 257 + 3
    // + 2 = 21336.
    const int v = (x * 7 + y * 13 + c * 50) % 256;
    if (l.Format == SAMPLEFORMAT_IEEEFP) {
        double f = v / 255.0;
        if (l.OutOfRange && (x + y) % 5 == 0) f = f * 3.0 - 1.0;
        return f;
    }
    if (l.Bits == 8) return v;
    if (l.Bits == 16) return (v * 257 + x * 3 + y) % 65536;
    return double((std::uint64_t(v) * 16843009u + std::uint64_t(x) * 977 + y) % 4294967296u);
}

// Stores in the machine's own byte order; libtiff swaps where the file's differs. An integer value
// has to fit its type already, which TiffSample's modulo sees to.
inline void PutSample(const TiffLayout& l, double v, std::uint8_t* at) {
    if (l.Format == SAMPLEFORMAT_IEEEFP) {
        if (l.Bits == 16) {
            const std::uint16_t h = Imath::half(float(v)).bits();
            std::memcpy(at, &h, 2);
        } else {
            const float f = float(v);
            std::memcpy(at, &f, 4);
        }
    } else if (l.Bits == 8) {
        *at = std::uint8_t(v);
    } else if (l.Bits == 16) {
        const auto s = std::uint16_t(v);
        std::memcpy(at, &s, 2);
    } else {
        const auto s = std::uint32_t(v);
        std::memcpy(at, &s, 4);
    }
}

// Writes the layout to `path`, with `tags` set on every directory first (a callback that
// may set metadata). False: libtiff refused.
template <class Tags>
bool WriteTiff(const std::string& path, const TiffLayout& l, Tags tags) {
    std::string mode = "w";
    // To TIFFOpen, b and l choose the byte order, not a binary or text mode; 8 asks for BigTIFF.
    mode += l.BigEndian ? "b" : "l";
    if (l.BigTiff) mode += "8";
    TIFF* tif = TIFFOpen(path.c_str(), mode.c_str());
    if (tif == nullptr) return false;
    bool ok = true;
    std::uint64_t exif = 0;
    if (l.Exif) {
        // Success is 0 here. The Exif directory goes into the file at once and its offset comes
        // back in `exif`; the fresh directory made afterwards keeps its fields out of the image's.
        ok = TIFFCreateEXIFDirectory(tif) == 0;
        if (ok) l.Exif(tif);
        ok = ok && TIFFWriteCustomDirectory(tif, &exif);
        TIFFFreeDirectory(tif);
        TIFFCreateDirectory(tif);
    }
    for (int d = 0; d < l.Directories && ok; ++d) {
        if (l.Exif) TIFFSetField(tif, TIFFTAG_EXIFIFD, exif);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(l.Width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(l.Height));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(l.Channels));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, l.Bits);
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, l.Format);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, l.Photometric);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, l.Planar);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, l.Compression);
        // The JPEG and predictor tags are known to libtiff only once the codec is chosen, so the
        // compression comes first. With JPEGCOLORMODE_RGB libtiff converts RGB samples itself, and
        // the pixel loop needs no YCbCr case.
        if (l.Compression == COMPRESSION_JPEG) {
            TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
            if (l.Photometric == PHOTOMETRIC_YCBCR) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        }
        if (l.Predictor > PREDICTOR_NONE) TIFFSetField(tif, TIFFTAG_PREDICTOR, l.Predictor);
        if (!l.Extra.empty()) TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, std::uint16_t(l.Extra.size()), l.Extra.data());
        if (l.Tile > 0) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, std::uint32_t(l.Tile));
            TIFFSetField(tif, TIFFTAG_TILELENGTH, std::uint32_t(l.Tile));
        } else {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::uint32_t(l.RowsPerStrip));
        }
        // Has to come before the first strip or tile, as libtiff refuses changes to the layout
        // once writing has begun.
        tags(tif);
        // Fewer than 8 bits: rows of packed bytes that only tell the row and column apart.
        const bool packed = l.Bits < 8;
        const std::size_t sample = packed ? 1 : l.Bits / 8;
        const bool separate = l.Planar == PLANARCONFIG_SEPARATE;
        const int planes = separate ? l.Channels : 1;
        const int perPixel = separate ? 1 : l.Channels;
        const int bw = l.Tile > 0 ? l.Tile : l.Width, bh = l.Tile > 0 ? l.Tile : l.RowsPerStrip;
        std::vector<std::uint8_t> block(std::size_t(bw) * std::size_t(bh) * std::size_t(perPixel) * sample);
        for (int p = 0; p < planes && ok; ++p) {
            for (int y0 = 0; y0 < l.Height && ok; y0 += bh) {
                for (int x0 = 0; x0 < l.Width && ok; x0 += bw) {
                    // Clears the previous block's pixels, so a tile's part past the image's edge
                    // is zero.
                    std::fill(block.begin(), block.end(), std::uint8_t(0));
                    // Tiles are written whole, strips only as far as the image goes: of 21 rows in
                    // strips of 4, the last strip holds one.
                    const int rows = l.Tile > 0 ? bh : std::min(bh, l.Height - y0);
                    for (int y = 0; y < rows && packed; ++y) {
                        for (int x = 0; x < bw; ++x) block[std::size_t(y * bw + x)] = std::uint8_t(x * 7 + y * 13);
                    }
                    for (int y = 0; y < rows && !packed; ++y) {
                        for (int x = 0; x < bw; ++x) {
                            if (x0 + x >= l.Width || y0 + y >= l.Height) continue;
                            for (int k = 0; k < perPixel; ++k) {
                                const int c = separate ? p : k;
                                // Adding the directory's number shifts the channel, so a second
                                // directory's samples differ from the first's.
                                const double v = TiffSample(l, x0 + x, y0 + y, c + d);
                                PutSample(l, v, block.data() + ((std::size_t(y) * bw + x) * perPixel + k) * sample);
                            }
                        }
                    }
                    // Packed rows end on a whole byte: 37 pixels of 4 bits take (148 + 7) / 8 = 19
                    // bytes.
                    const std::size_t bytes =
                        packed ? (std::size_t(bw) * std::size_t(perPixel) * l.Bits + 7) / 8 * std::size_t(rows)
                               : std::size_t(bw) * std::size_t(rows) * std::size_t(perPixel) * sample;
                    if (l.Tile > 0) {
                        ok = TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, x0, y0, 0, std::uint16_t(p)), block.data(),
                                                  tmsize_t(bytes)) >= 0;
                    } else {
                        ok = TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, y0, std::uint16_t(p)), block.data(),
                                                   tmsize_t(bytes)) >= 0;
                    }
                }
            }
        }
        // TIFFClose writes the directory that is still open, so a single one needs no call here.
        if (ok && l.Directories > 1) ok = TIFFWriteDirectory(tif) != 0;
    }
    TIFFClose(tif);
    return ok;
}

inline bool WriteTiff(const std::string& path, const TiffLayout& l) {
    return WriteTiff(path, l, [](TIFF*) {});
}

}  // namespace Quivara::Testing

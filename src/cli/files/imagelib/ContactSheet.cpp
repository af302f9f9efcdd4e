// The contact sheet's picture: the tiles composed over the ground, and the labels drawn
// with the system's font.
#include "Oiio.h"

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <fmt/format.h>

namespace Quivara::Cli::Files {

// Works in three-channel float: fills the sheet with the ground colour, blends each tile over it,
// draws that tile's label, and converts to the requested depth only at the end, so blending is not
// rounded at every step. Each tile's image must already have the given depth and cover at least
// TileWidth by TileHeight pixels, because its rows are read as that pixel type without a check.
Standin::HostImage ComposeSheet(const ContactSheet& layout, Standin::Depth depth) {
    OIIO::ImageBuf sheet(OIIO::ImageSpec(layout.Width, layout.Height, 3, OIIO::TypeDesc::FLOAT));
    const float ground[3] = {0.11f, 0.115f, 0.13f};
    OIIO::ImageBufAlgo::fill(sheet, ground);
    // Full scale of a sample, so colour and alpha both become 0 to 1 before blending.
    const double max = depth == Standin::Depth::Bits8 ? 255.0 : 65535.0;
    const int w = layout.TileWidth, h = layout.TileHeight;
    for (const SheetTile& tile : layout.Tiles) {
        const Standin::HostImage& img = *tile.Pixels;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                float c[4];
                if (depth == Standin::Depth::Bits8) {
                    const Pixel8& p = img.Row<Pixel8>(y)[x];
                    c[0] = float(p.Red / max), c[1] = float(p.Green / max), c[2] = float(p.Blue / max);
                    c[3] = float(p.Alpha / max);
                } else {
                    const Pixel16& p = img.Row<Pixel16>(y)[x];
                    c[0] = float(p.Red / max), c[1] = float(p.Green / max), c[2] = float(p.Blue / max);
                    c[3] = float(p.Alpha / max);
                }
                // Colour is taken as not yet multiplied by alpha. An 8-bit red of 255 with alpha
                // 128 gives 0.502 + 0.11 * 0.498 = 0.557, stored as 142.
                const float v[3] = {c[0] * c[3] + ground[0] * (1 - c[3]), c[1] * c[3] + ground[1] * (1 - c[3]),
                                    c[2] * c[3] + ground[2] * (1 - c[3])};
                sheet.setpixel(tile.X + x, tile.Y + y, v, 3);
            }
        }
        const float ink[3] = {0.92f, 0.92f, 0.92f};
        // The label is centred on a point in the strip below the tile: X 10 and width 200 put it
        // at 110. One failed label abandons the whole sheet.
        if (!OIIO::ImageBufAlgo::render_text(sheet, tile.X + w / 2, tile.Y + h + layout.Strip / 2, tile.Label,
                                             layout.FontSize, "DejaVuSans", ink,
                                             OIIO::ImageBufAlgo::TextAlignX::Center,
                                             OIIO::ImageBufAlgo::TextAlignY::Center)) {
            throw std::runtime_error(fmt::format("the labels need a font: install fonts-dejavu-core ({})",
                                                 sheet.geterror()));
        }
    }
    // The samples as the library's writer would have made them of the sheet.
    Standin::HostImage pixels(layout.Width, layout.Height, depth);
    const bool eight = depth == Standin::Depth::Bits8;
    // The strides are the host image's own pixel size and row bytes, so the three channels step
    // correctly over wider pixels and padded rows.
    if (!sheet.get_pixels(sheet.roi(), eight ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::UINT16,
                          pixels.Row<std::uint8_t>(0), Standin::PixelSize(depth), pixels.Buffer().RowBytes)) {
        throw std::runtime_error(fmt::format("the contact sheet could not be composed: {}", FirstLine(sheet.geterror())));
    }
    return pixels;
}

}  // namespace Quivara::Cli::Files

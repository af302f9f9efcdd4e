/*
 * Works out what an output cannot hold of a render, words a note for each loss, and prepares
 * pixels for writing. StillHolds and MovieHolds reduce a format or an encoding to the same
 * OutputHolds, which LossesOf compares with the input's layout and the render's depth. NoteLosses
 * prints every note it gets back, while RunLosses remembers across threads what it has said.
 * ApplyWriteChoices changes a render and its layout together, so that the two still agree when
 * they are written.
 */
#include "cli/job/Losses.h"

#include <fmt/format.h>

#include <cctype>
#include <filesystem>

namespace Quivara::Cli {
namespace {

// The cast matters: toupper is undefined for a negative char other than EOF, which a byte past 127
// can be where char is signed.
std::string Upper(std::string text) {
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

template <class Pixel>
void Flatten(Standin::HostImage& image, Colour background) {
    using Channel = decltype(Pixel::Red);
    constexpr std::uint32_t max = sizeof(Pixel) == 4 ? 255 : 65535;
    // 255 * 257 is 65535, so full white stays full white; 128 becomes 32896.
    constexpr std::uint32_t widen = sizeof(Pixel) == 4 ? 1 : 257;  // 8 bits to 16, exactly
    const std::uint32_t bg[3] = {background.Red * widen, background.Green * widen, background.Blue * widen};
    // c * a + b * (max - a) is at most max * max, within 32 bits at 16.
    const auto over = [&](std::uint32_t c, std::uint32_t a, std::uint32_t b) {
        // Adding max / 2 rounds to nearest and still fits: 65535 * 65535 + 32767 is below 2^32. At
        // 8 bits, 200 at alpha 128 over 0 gives (25600 + 127) / 255 = 100.
        return Channel((c * a + b * (max - a) + max / 2) / max);
    };
    for (std::int32_t y = 0; y < image.Height(); ++y) {
        Pixel* row = image.Row<Pixel>(y);
        for (std::int32_t x = 0; x < image.Width(); ++x) {
            Pixel& p = row[x];
            const std::uint32_t a = p.Alpha;
            p = Pixel{over(p.Red, a, bg[0]), over(p.Green, a, bg[1]), over(p.Blue, a, bg[2]), Channel(max)};
        }
    }
}

}  // namespace

OutputHolds StillHolds(const Files::OutputFormat& format, const std::string& path) {
    OutputHolds h;
    const std::string extension = std::filesystem::path(path).extension().string();
    // One format writes several extensions here, so the file's own names it: "out.pgm" gives
    // "PGM". With no extension, or only a dot, the format's name is used.
    h.Label = format.Name == "pnm" && extension.size() > 1 ? Upper(extension.substr(1)) : Upper(format.Name);
    h.Alpha = format.HoldsAlpha;
    h.Deep = format.HoldsDeep;
    h.Colour = format.HoldsColour;
    h.KeepAlpha = ".png, .tif and .exr keep it";
    h.KeepDeep = ".png and .tif keep 16, .exr floats";
    h.KeepColour = ".ppm keeps it";
    return h;
}

// Colour keeps its default of true, so no colour loss is reported for a movie and KeepColour can
// stay empty.
OutputHolds MovieHolds(const Movies::Encoding& encoding) {
    OutputHolds h;
    h.Label = encoding.Label;
    h.Alpha = encoding.KeepsAlpha;
    h.Deep = encoding.KeepsDeep;
    h.KeepAlpha = ".mov with ProRes 4444 and .mkv keep it";
    h.KeepDeep = ".mkv keeps 16, .mov 10";
    return h;
}

std::vector<LossNote> LossesOf(const std::string& output, const OutputHolds& holds, const Files::PixelLayout& layout,
                               Standin::Depth depth, bool flattened) {
    std::vector<LossNote> losses;
    if (layout.Alpha() && !holds.Alpha && !flattened) {
        losses.push_back({Loss::Alpha, fmt::format("{}: {} holds no alpha, so the renders' transparency is left out ({}; "
                                 "--background COLOUR flattens them onto a colour)",
                                 output, holds.Label, holds.KeepAlpha)});
    }
    if (depth == Standin::Depth::Bits16 && !holds.Deep) {
        losses.push_back({Loss::Depth, fmt::format("{}: {} holds 8 bits a channel, so the 16-bit renders lose their "
                                                   "low bits ({})",
                                                   output, holds.Label, holds.KeepDeep)});
    }
    // A single colour channel is already grey and loses nothing.
    if (layout.ColourNames.size() > 1 && !holds.Colour) {
        losses.push_back({Loss::Colour, fmt::format("{}: {} holds only grey, so the colour renders are written as grey, 0.299 R + "
                                 "0.587 G + 0.114 B ({})",
                                 output, holds.Label, holds.KeepColour)});
    }
    return losses;
}

void NoteLosses(Console& console, const std::string& output, const OutputHolds& holds,
                const Files::PixelLayout& layout, Standin::Depth depth, bool flattened) {
    for (const LossNote& loss : LossesOf(output, holds, layout, depth, flattened)) console.Note(loss.Text);
}

void RunLosses::Check(const std::string& output, const OutputHolds& holds, const Files::PixelLayout& layout,
                      Standin::Depth depth) {
    // Flattened renders come with no alpha in their layout: nothing to say of it.
    const std::vector<LossNote> losses = LossesOf(output + " (and the others like it)", holds, layout, depth, false);
    if (losses.empty()) return;
    std::lock_guard lock(mutex_);
    for (const LossNote& loss : losses) {
        // emplace reports true only for a pair not yet in the set, so a second file with the same
        // label and loss stays silent. Inserting and printing under one lock keeps two threads
        // from both saying it.
        if (said_.emplace(holds.Label, loss.What).second) console_.Note(loss.Text);
    }
}

void ApplyWriteChoices(const WriteChoices& choices, Standin::HostImage& render, Files::PixelLayout& layout) {
    if (choices.Background) {
        FlattenOnto(render, *choices.Background);
        layout.AlphaName.clear();
        layout.AssociatedAlpha = false;
    }
    // At 0 the layout keeps the quality it came with.
    if (choices.JpegQuality != 0) layout.Quality = choices.JpegQuality;
}

void FlattenOnto(Standin::HostImage& image, Colour background) {
    if (image.GetDepth() == Standin::Depth::Bits8) {
        Flatten<Pixel8>(image, background);
    } else {
        Flatten<Pixel16>(image, background);
    }
}

}  // namespace Quivara::Cli

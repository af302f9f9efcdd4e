// What an output holds of the renders' pixels, and what it leaves out, said the same way
// for every kind of output (a still's format, a movie's encoding) once, before anything
// renders; and what every render is written with whatever its input: flattened onto
// --background, at --jpeg-quality.
#pragma once

#include "cli/files/ImageFiles.h"
#include "cli/movies/Movies.h"
#include "cli/options/Colour.h"
#include "cli/run/Console.h"

#include <optional>
#include <string>

namespace Quivara::Cli {

// What an output holds, and where to write what it does not.
struct OutputHolds {
    std::string Label;  // "JPEG", "H.264", for messages
    bool Alpha = true;
    bool Deep = true;  // more than 8 bits a channel
    bool Colour = true;  // false: grey only, its writer making colour grey
    std::string KeepAlpha, KeepDeep, KeepColour;  // "(.png keeps it)"
};
// A still's format, named like `path`.
OutputHolds StillHolds(const Files::OutputFormat& format, const std::string& path);
OutputHolds MovieHolds(const Movies::Encoding& encoding);

// One note for each thing `holds` leaves out of renders of `depth` from an input held as
// `layout`, naming `output`: alpha (unless `flattened`: there is none left to lose), the
// bits past 8, colour.
void NoteLosses(Console& console, const std::string& output, const OutputHolds& holds,
                const Files::PixelLayout& layout, Standin::Depth depth, bool flattened);

struct WriteChoices {
    std::optional<Colour> Background;  // --background: every render flattened onto it
    int JpegQuality = 0;  // --jpeg-quality; 0: the input's, else the default
};
// A render and its layout as they are written: flattened, and its alpha channel then
// left out; the JPEG quality asked.
void ApplyWriteChoices(const WriteChoices& choices, Standin::HostImage& render, Files::PixelLayout& layout);
// Straight colour over `background`, `over` as compositors make it: C * A + B * (1 - A),
// rounded, and opaque.
void FlattenOnto(Standin::HostImage& image, Colour background);

}  // namespace Quivara::Cli

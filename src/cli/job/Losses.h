// What an output holds of the renders' pixels, and what it leaves out, said the same way
// for every kind of output (a still's format, a movie's encoding) once, before anything
// renders; and what every render is written with whatever its input: flattened onto
// --background, at --jpeg-quality.
#pragma once

#include "cli/files/ImageFiles.h"
#include "cli/movies/Movies.h"
#include "cli/options/Colour.h"
#include "cli/run/Console.h"

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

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

// What `holds` leaves out of renders of `depth` from an input held as `layout`, one line
// each, naming `output`: alpha (unless `flattened`: there is none left to lose), the bits
// past 8, colour.
enum class Loss { Alpha, Depth, Colour };
struct LossNote {
    Loss What;
    std::string Text;
};
std::vector<LossNote> LossesOf(const std::string& output, const OutputHolds& holds, const Files::PixelLayout& layout,
                               Standin::Depth depth, bool flattened);
// Each of them noted.
void NoteLosses(Console& console, const std::string& output, const OutputHolds& holds,
                const Files::PixelLayout& layout, Standin::Depth depth, bool flattened);

// Several stills' losses, found as each is written, said once a run for each format and
// loss, naming the first file it comes to. Check() is called from several threads at once.
class RunLosses {
public:
    explicit RunLosses(Console& console) : console_(console) {}
    void Check(const std::string& output, const OutputHolds& holds, const Files::PixelLayout& layout,
               Standin::Depth depth);

private:
    Console& console_;
    std::mutex mutex_;
    std::set<std::pair<std::string, Loss>> said_;  // the format's label, and the loss
};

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

// The back-ends, asked in turn: the tool's own for PGM and PPM, one for each format on its
// own library (PNG, JPEG, TIFF, OpenEXR), and last the image library, which reads and
// writes every other format. The image library is a module of its own
// (quivara-imagelib.so, beside the module), loaded when a file first needs it, so that the
// everyday formats never pay the start-up of the ~260 libraries under it.
#pragma once

#include "Format.h"
#include "Metadata.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Quivara::Cli {
struct FatalState;
}

namespace Quivara::Cli::Files {

// What only the image library does, beside being the last back-end: the frames of
// animated files, files of several frames written, and the contact sheet's labels.
class ImageLibrary : public FileFormat {
public:
    virtual std::unique_ptr<FrameReader> OpenFrames(const std::string& path, int first,
                                                    const ReadLimits& limits) const = 0;
    virtual std::unique_ptr<FramesWriter> CreateFramesWriter(const std::string& path, double fps,
                                                             const PixelLayout& layout,
                                                             const StopToken& stop) const = 0;
    // The sheet's picture, R, G and B at `depth`: the tiles over the ground, the labels
    // drawn with the system's font. Written as every still is.
    virtual Standin::HostImage ComposeContactSheet(const ContactSheet& sheet, Standin::Depth depth) const = 0;
};

// The image library's back-end where it is linked into the program (quivara-imagelib.so,
// the fuzz target), which is then used as it is instead of being loaded.
const ImageLibrary& LinkedImageLibrary();

// The direct back-ends, in the order they are asked.
const std::vector<const FileFormat*>& DirectFormats();
// The image library as the tool uses it: its reads contained in worker processes
// (worker/Worker.h), the rest loaded in the process when first needed.
const ImageLibrary& TheImageLibrary();
// The image library in this process, loaded at the first call (a read worker's, and the
// tool's for writing); throws std::runtime_error when its module is missing or from
// another build.
const ImageLibrary& LoadedImageLibrary();

// The back-end that claims the file at `path` by its first bytes: a direct one, or else the
// image library (whose own readers then judge the file).
const FileFormat& FormatReading(const std::string& path);
// The back-end that writes `path`, by its extension; null when none does.
const FileFormat* FormatWriting(const std::string& path);
// `path`'s extension, lower case, without the dot ("" for none).
std::string ExtensionOf(const std::string& path);

// The image library's module, by the name the tool looks for beside itself, and its one
// entry point: the library, or null when `fingerprint` is not its own (a module left from
// another build, whose C++ types would not match).
inline constexpr const char* ImageLibraryFileName = "quivara-imagelib.so";
inline constexpr const char* ImageLibraryEntryName = "QuivaraImageLibrary";
using ImageLibraryEntry = const ImageLibrary* (*)(std::uint64_t fingerprint, FatalState* fatal);

// What both sides must agree on: the version, and the size of every record that crosses.
inline constexpr std::uint64_t ImageLibraryFingerprint() {
    std::uint64_t h = 14695981039346656037ull;
    const auto mix = [&h](std::uint64_t v) {
        for (int i = 0; i < 8; ++i, v >>= 8) h = (h ^ (v & 0xff)) * 1099511628211ull;
    };
    for (const char* c = QUIVARA_VERSION; *c != '\0'; ++c) mix(std::uint64_t(*c));
    for (const std::uint64_t size : {sizeof(PixelLayout), sizeof(ImageFileInfo), sizeof(LoadedImage), sizeof(OutputFormat),
                                     sizeof(ContactSheet), sizeof(SheetTile), sizeof(Standin::HostImage),
                                     sizeof(StopToken), sizeof(ReadLimits), sizeof(MetaValue), sizeof(FileMetadata)}) {
        mix(size);
    }
    return h;
}

}  // namespace Quivara::Cli::Files

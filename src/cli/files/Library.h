// The table through which the tool reaches the file side when it is a library of its own,
// loaded only by the first command that touches an image file: OpenImageIO and the ~260
// libraries under it cost about 150 ms and 120 MB to map, which `--version`, `info` or a
// checksum of the test card should never pay.
//
// The library (quivara-files.so, beside the module) exports one C function returning the
// table; the tool's side of ImageFiles.h (Loader.cpp) forwards each call through it. Both
// are compiled from this tree, with C++ types crossing, so the fingerprint refuses a
// library left from another build.
#pragma once

#include "ImageFiles.h"
#include "cli/run/FatalSignals.h"

#include <cstdint>

namespace Quivara::Cli::Files {

struct ImageFileLibrary {
    std::unique_ptr<InputFile> (*OpenImage)(const std::string& path);
    LoadedImage (*ReadImage)(const std::string& path);
    std::unique_ptr<FrameReader> (*OpenFrames)(const std::string& path, int first);
    std::optional<OutputFormat> (*FindOutputFormat)(const std::string& path);
    Origin (*OriginOf)(const std::string& path);
    bool (*KeepsNote)(const OutputFormat& format, const PixelLayout& layout);
    std::string (*ReadNote)(const std::string& path);
    void (*WriteImage)(const std::string& path, const Standin::HostImage& pixels, const PixelLayout& layout,
                       const StopToken& stop, const std::string& note);
    std::unique_ptr<FramesWriter> (*CreateFramesWriter)(const std::string& path, double fps,
                                                        const PixelLayout& layout, const StopToken& stop);
    void (*WriteContactSheet)(const std::string& path, const ContactSheet& sheet, Standin::Depth depth,
                              const StopToken& stop);
    // Handed over when the library is loaded: the memory limit the tool was given, and
    // the executable's fatal-signal state (cli/run/FatalSignals.h).
    void (*SetMemoryLimit)(std::uint64_t bytes);
    void (*UseFatalState)(FatalState* state);
};

// The file's name, found where the module is: beside the tool, in ../lib or ../lib/quivara.
inline constexpr const char* LibraryFileName = "quivara-files.so";
// The entry point: const ImageFileLibrary* QuivaraImageFiles(std::uint64_t fingerprint),
// null when the fingerprint is not its own.
inline constexpr const char* LibraryEntryName = "QuivaraImageFiles";
using LibraryEntry = const ImageFileLibrary* (*)(std::uint64_t fingerprint);

// What both sides must agree on: the version, and the size of every record that crosses.
inline constexpr std::uint64_t LibraryFingerprint() {
    std::uint64_t h = 14695981039346656037ull;
    const auto mix = [&h](std::uint64_t v) {
        for (int i = 0; i < 8; ++i, v >>= 8) h = (h ^ (v & 0xff)) * 1099511628211ull;
    };
    for (const char* c = QUIVARA_VERSION; *c != '\0'; ++c) mix(std::uint64_t(*c));
    for (const std::uint64_t size : {sizeof(ImageFileLibrary), sizeof(PixelLayout), sizeof(ImageFileInfo),
                                     sizeof(LoadedImage), sizeof(OutputFormat), sizeof(ContactSheet),
                                     sizeof(SheetTile), sizeof(Standin::HostImage), sizeof(StopToken)}) {
        mix(size);
    }
    return h;
}

}  // namespace Quivara::Cli::Files

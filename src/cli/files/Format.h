// One interface for image files: a back-end per format, each made on the library made for
// that format, and last the image library for every other format it reads and writes.
// A file to read is claimed by its first bytes, a file to write by its name's extension,
// each back-end asked in turn (Formats.h). A back-end that finds, once it has read a
// file's header, a layout it does not read hands the file on to the next, so that no file
// is refused or approximated for want of a direct reader.
#pragma once

#include "ImageFiles.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace Quivara::Cli::Files {

// How many of a file's first bytes a back-end is shown to claim it (fewer for a shorter file).
inline constexpr std::size_t ClaimBytes = 64;

class FileFormat {
public:
    virtual ~FileFormat() = default;

    // The format's name as layouts carry it ("png", "jpeg", "tiff", "openexr", "pnm"): the
    // image library's own names, which its back-end keeps for the formats it reads.
    virtual std::string_view Name() const = 0;

    // ---- Reading ---------------------------------------------------------------------------
    // Whether a file beginning with `head` is one of this format's.
    virtual bool Claims(std::span<const std::uint8_t> head) const = 0;
    // The file opened and its header read, as far as sizing the image: the pixels are read
    // by the InputFile, once. Null when the file holds a layout this back-end does not
    // read, for the next to read. Throws std::runtime_error "PATH: reason" when the file is
    // damaged or past the limits.
    virtual std::unique_ptr<InputFile> Open(const std::string& path, const ReadLimits& limits) const = 0;

    // ---- Writing ---------------------------------------------------------------------------
    // Whether this back-end writes files named with `extension` (lower case, without the dot).
    virtual bool Writes(std::string_view extension) const = 0;
    // Its name, whether one file holds several frames, whether it has room for a render's note.
    virtual OutputFormat Output(std::string_view extension) const = 0;
    // As Files::WriteImage: a temporary file beside `path`, renamed when complete.
    virtual void Write(const std::string& path, const Standin::HostImage& pixels, const PixelLayout& layout,
                       const StopToken& stop, const std::string& note) const = 0;
};

}  // namespace Quivara::Cli::Files

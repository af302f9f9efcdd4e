// Whether a file a render wrote is whole: its structure walked from its first byte to its
// last, as written, without decoding a pixel. A header outlives a truncation (a node that
// crashed before its write reached the disk, an interrupted copy of a render folder), so
// --resume trusts a file's note only when this says the rest of the file is there too.
//
//   PNG      every chunk's length within the file, every chunk's CRC right, and IEND the
//            last chunk, ending the file
//   OpenEXR  the header read through, and every chunk of the offset table inside the file
//            (single-part scanline files, and tiled ones of one level, as renders are)
//   DPX      the file size its header declares, and the pixels' offset inside it
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace Quivara::Cli::Files {

enum class Wholeness {
    Whole,
    Cut,      // shorter than its structure says, or damaged
    Unknown,  // not a format checked here (or a layout of it that a render never writes)
};

// The file's bytes as the check reads them: `size` bytes at `offset` into `out`, false
// when they are not all there.
struct ByteSource {
    std::uint64_t Size = 0;
    std::function<bool(std::uint64_t offset, void* out, std::size_t size)> Read;
};

Wholeness CheckWhole(const ByteSource& file);
// The file at `path`; Cut when it cannot be read.
Wholeness CheckWhole(const std::string& path);

}  // namespace Quivara::Cli::Files

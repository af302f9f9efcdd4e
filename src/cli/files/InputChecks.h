// What every read checks before it trusts a file, whichever back-end reads it: that it is
// a regular file with something in it that can be read, and, once its header is read and
// before any pixel memory is allocated, that the pixels it declares fit in the file and in
// the memory limit. A damaged file is refused with one line naming it; nothing is
// allocated for what the file cannot hold.
#pragma once

#include "Format.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace Quivara::Cli::Files {

// A regular file (not a device, a pipe or a folder) that is not empty and can be read; its
// size. Throws std::runtime_error "PATH: reason".
std::uint64_t CheckInputFile(const std::string& path);

// The file opened for a back-end to read, with a buffer of `buffer` bytes, and its size;
// null (with `bytes` 0) when it cannot be, which the image library then says why.
std::FILE* OpenToRead(const std::string& path, std::uint64_t& bytes, std::size_t buffer);

// How a format packs its samples, which bounds how many one byte of file can stand for.
enum class Packing {
    Uncompressed,  // every sample as it is, at the bits the file says: the file must hold them all
    RunLength,     // runs of at most 128 pixels (BMP: 255) for two bytes, a palette index for four samples
    Compressed,    // any other codec
};

// What a header declares, for the checks below.
struct DeclaredPixels {
    std::int64_t Width = 0, Height = 0;
    std::int64_t Channels = 0;
    std::int64_t BitsPerSample = 0;  // as stored (10 for a 10-bit DPX)
};
std::uint64_t StoredBytes(const DeclaredPixels& pixels);

// After the header, before the pixels are allocated: refuses pixels past what `fileBytes`
// of a file packed so can hold ("PATH: its header declares WxH pixels of N channels (...),
// more than its B bytes can hold: the file is damaged or truncated"), and a read that
// allocates `allocate` bytes past the limit. `fileBytes` 0: not known (a movie's frame),
// and only the limit applies.
void CheckDeclaredPixels(const std::string& path, const DeclaredPixels& pixels, Packing packing,
                         std::uint64_t fileBytes, std::uint64_t allocate, const ReadLimits& limits);


}  // namespace Quivara::Cli::Files

// What the image library's back-end checks before the library trusts a file (past what
// every read checks, cli/files/InputChecks.h): header fields the library trusts while it
// opens the file, the sizes its header declares against the file and the memory limit,
// and, after the pixels are read, that the reader really found them. A damaged file is
// refused with one line naming it; nothing is allocated for what the file cannot hold.
//
// Every read goes through these, in this order:
//   CheckFileForLibrary(path)           before the library opens the file
//   WatchedFile                         the file as the library reads it, where it can
//   CheckFormatReadable(path, format)   once the library has named the format
//   CheckPixelBudget(path, ..., bytes)  after the header, before the pixel memory
//   CheckReadWhole(path, ...)           after the pixels, before they are used
#pragma once

#include "Oiio.h"

#include <cstdint>
#include <string>

namespace Quivara::Cli::Files {

// The header fields that the library trusts while it opens the file, and that make it
// touch gigabytes within any memory limit or read another file than this one without a
// complaint (a DPX's user-data length, an SGI's storage and row tables, a PNG's chunk
// lengths before its pixels, an OpenEXR's attribute sizes), fit in it. What else a
// damaged file sets off in the library ends only the read's worker (cli/files/worker).
// Throws std::runtime_error "PATH: reason".
void CheckFileForLibrary(const std::string& path);

// Formats whose reader in the library corrupts memory on a damaged file, in a way no check
// from outside can foresee, are not read at all: Maya IFF (its run-length decoder writes
// past its buffer), RLA (its reader loops for ever) and FITS (it allocates for as many
// axes as a damaged header seems to give), all found by fuzzing. Throws std::runtime_error naming the file and why.
void CheckFormatReadable(const std::string& path, const std::string& format);

// The file as the library reads it: notes any read that asked for bytes past its end.
class WatchedFile final : public OIIO::Filesystem::IOFile {
public:
    explicit WatchedFile(const std::string& path) : IOFile(path, Read) {}
    std::size_t read(void* buffer, std::size_t size) override;
    std::size_t pread(void* buffer, std::size_t size, std::int64_t offset) override;
    bool ReadPastEnd() const { return pastEnd_; }

private:
    bool pastEnd_ = false;
};

// The stored size of the pixels `spec` declares, in bytes, at the bits per sample the
// file keeps them in (10 for a 10-bit DPX): what an uncompressed file must hold.
std::uint64_t StoredPixelBytes(const OIIO::ImageSpec& spec);

// Before the pixels of `spec` are allocated: refuses a header that declares more pixels
// than a file of `fileBytes` bytes in `format` can hold, and a read that would allocate
// `allocate` bytes past the memory limit (`limits`). `fileBytes` 0: not known (a
// movie's frame), and only the limit applies.
void CheckPixelBudget(const std::string& path, const std::string& format, const OIIO::ImageSpec& spec,
                      std::uint64_t fileBytes, std::uint64_t allocate, const ReadLimits& limits);

// After the pixels were read: `readerError` is the reader's complaint, empty when it had
// none. A reader that reads exactly the bytes its pixels take, yet asked for some past the
// end of the file, read a truncated file without saying so (10- and 12-bit DPX do), and
// its pixels are not the file's. Throws "PATH: reason" for either.
void CheckReadWhole(const std::string& path, const std::string& format, const WatchedFile* file,
                    const std::string& readerError);

}  // namespace Quivara::Cli::Files

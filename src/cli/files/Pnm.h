// PGM and PPM, read and written by the tool itself, without the image libraries: binary
// and plain, 8 and 16 bits. OpenImageIO's own PNM writer writes a 16-bit file as 8 bits
// and makes a locked write per byte; the netpbm library ends the process on an error (or
// jumps out through one process-wide buffer, across our frames and threads); and the format
// is a short header and the samples. Other PNM files (bitmaps, other maximum values) go to
// OpenImageIO, as every other format does.
#pragma once

#include "ImageFiles.h"

#include <memory>
#include <string>

namespace Quivara::Cli::Files {

// The file is a PGM or PPM this reader reads: null otherwise, or when it cannot be opened
// (the library then says why). Reading throws std::runtime_error "PATH: reason".
std::unique_ptr<InputFile> OpenPnm(const std::string& path);

// `path` names a PGM, PPM or PNM file (by its extension), which WritePnm writes.
bool WritesPnm(const std::string& path);
// Grey or RGB of the host's depth, as `layout` says (no alpha: the format has none), plain
// when it says TextSamples. Written as every output is (temporary name, then rename);
// throws "PATH: could not be written: reason", or Cancelled after a stop.
void WritePnm(const std::string& path, const Standin::HostImage& pixels, const PixelLayout& layout,
              const StopToken& stop);

}  // namespace Quivara::Cli::Files

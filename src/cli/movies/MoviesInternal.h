// What the movie side's own sources share.
#pragma once

#include "ChildProcess.h"
#include "Movies.h"
#include "host/Protocol.h"

#include <string>

namespace Quivara::Cli::Movies {

// `path` as ffmpeg's file: URL, so that no name is taken for a protocol or an option.
std::string FileUrl(const std::string& path);

// The packets of stream `stream` that the decoder keeps (not marked to be dropped), counted
// without decoding.
std::int64_t CountKeptPackets(const std::string& path, int stream, const StopToken& stop);

// Video packets in a movie's first video stream, counted without decoding.
std::int64_t CountFrames(const std::string& path, const StopToken& stop);

}  // namespace Quivara::Cli::Movies

// What the movie side's own sources share.
#pragma once

#include "ChildProcess.h"
#include "Movies.h"
#include "host/Protocol.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Quivara::Cli::Movies {

// `path` as ffmpeg's file: URL, so that no name is taken for a protocol or an option.
std::string FileUrl(const std::string& path);

// The packets of stream `stream` that the decoder keeps (not marked to be dropped), counted
// without decoding.
std::int64_t CountKeptPackets(const std::string& path, int stream, const StopToken& stop);

// Where a decode that starts at frame `first` can begin: the key frame at or before it,
// as ffmpeg's -ss takes a time (seconds, to the microsecond, which ffmpeg turns back into
// that key frame's own time stamp), and frame `first`'s own time stamp. Frame n is the
// n-th smallest time stamp among the packets the decoder keeps, as it is the n-th frame
// the decoder gives: so the frame is found by its count, not by a time rounded from its
// number. None for frame 0, or when the packets do not say (a time stamp missing or
// repeated, no key frame before it).
struct SeekPoint {
    std::string KeySeconds;  // "20.000000", "-0.360000"
    std::int64_t FramePts = 0;  // in the stream's time base
};
std::optional<SeekPoint> FindSeekPoint(const std::string& path, int stream, std::int64_t first,
                                       const StopToken& stop);

// Video packets in a movie's first video stream, counted without decoding.
std::int64_t CountFrames(const std::string& path, const StopToken& stop);

}  // namespace Quivara::Cli::Movies

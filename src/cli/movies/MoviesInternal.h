// What the movie side's own sources share.
#pragma once

#include "ChildProcess.h"
#include "Movies.h"
#include "host/Protocol.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Quivara::Cli::Movies {

// `path` as ffmpeg's file: URL, so that no name is taken for a protocol or an option.
std::string FileUrl(const std::string& path);

// The packets of stream `stream` that the decoder keeps (not marked to be dropped), counted
// without decoding.
std::int64_t CountKeptPackets(const std::string& path, int stream, const StopToken& stop);

// A stream's packets in decoding order, as ffprobe lists them up to some count, read
// but not decoded: the time stamps of those the decoder keeps (not marked to be dropped,
// as those before an edit list's start are), in increasing order, and of the key frames
// (dropped or not: a decode may start at either).
struct PacketIndex {
    std::vector<std::int64_t> Kept, Keys;
    std::int64_t TimeBaseNum = 0, TimeBaseDen = 0;  // the stream's time base
    bool Complete = false;  // to the end of the stream
    bool Usable = true;  // false: a packet without a time stamp
};

// Packets come in decoding order, and a frame's comes at most a few after those of the
// frames shown before it (the decoder's reordering: 16 frames in H.264). So packets to
// this many past a frame's own give the time stamps up to it.
inline constexpr std::int64_t ReorderingPackets = 64;

// Whether `index` reaches far enough to give frame `first`'s time stamp.
inline bool Reaches(const PacketIndex& index, std::int64_t first) {
    return index.Complete || std::int64_t(index.Kept.size()) > first + ReorderingPackets;
}

// Where a decode that starts at frame `first` can begin: the key frame at or before it,
// as ffmpeg's -ss takes a time (seconds, to the microsecond, which ffmpeg turns back into
// that key frame's own time stamp), and frame `first`'s own time stamp. Frame n is the
// n-th smallest time stamp among the packets the decoder keeps, as it is the n-th frame
// the decoder gives: so the frame is found by its count, not by a time rounded from its
// number. From the probe's packets when they reach that far, else from ffprobe's. None
// for frame 0, or when the packets do not say (a time stamp missing or repeated, no key
// frame before it).
struct SeekPoint {
    std::string KeySeconds;  // "20.000000", "-0.360000"
    std::int64_t FramePts = 0;  // in the stream's time base
};
std::optional<SeekPoint> FindSeekPoint(const std::string& path, const MovieInfo& info, std::int64_t first,
                                       const StopToken& stop);

// Sets the delay of each image of the GIF at `path`, in order, in hundredths of a second.
// Throws std::runtime_error "its frames' delays could not be set: reason" (the caller names
// the file), also when it holds another number of images.
void SetGifDelays(const std::string& path, const std::vector<std::uint16_t>& delays);

// Video packets in a movie's first video stream, counted without decoding.
std::int64_t CountFrames(const std::string& path, const StopToken& stop);

}  // namespace Quivara::Cli::Movies

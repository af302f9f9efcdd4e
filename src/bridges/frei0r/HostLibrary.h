// Which host calls the filter, and what that host's frames are like. frei0r says rows are
// packed and times are seconds; hosts differ from that in two ways, each told from the
// library the call comes from, by the symbols it and the libraries loaded with it export
// (never by file names, which a distribution or a static build may change):
//  - ffmpeg passes times in milliseconds, in every version;
//  - ffmpeg 5.0 and 5.1 (libavfilter 8) hand frames whose rows are padded to its buffer
//    alignment. Later versions allocate packed frames for the filter and copy any other
//    layout into one, so padding there would reach past every row. Rows are packed unless
//    the version is one known to pad: a wrong guess that way only skews the picture.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quivara::Bridges::Frei0r {

enum class HostKind { Ffmpeg, Mlt, Gstreamer, Other };

struct HostLibrary {
    HostKind Kind = HostKind::Other;
    // ffmpeg: avfilter_version(), major << 16 | minor << 8 | micro; otherwise 0.
    std::uint32_t FilterVersion = 0;
    // ffmpeg: av_cpu_max_align() of the libavutil it was loaded with, 0 if not found.
    std::size_t MaxAlign = 0;
};

// The host of the library holding `returnAddress` (the filter's caller). A caller whose
// symbols cannot be read, such as a static ffmpeg that exports none, is Other.
HostLibrary HostOfCaller(const void* returnAddress);

// Bytes each row's start is rounded up to, in both frames (1: packed), as the host
// allocates them: ffmpeg's buffer alignment for a libavfilter known to pad, when its
// libavutil says what that is; else packed.
std::size_t RowAlignment(const HostLibrary& host);

// The host's time units per second.
std::uint32_t TimeUnits(const HostLibrary& host);

}  // namespace Quivara::Bridges::Frei0r

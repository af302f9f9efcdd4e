// The steps the planners share: the checks of an output target, of the frames a pattern
// names and of an input never overwritten, what a frame takes in memory and how many fit,
// and what a job's files note they were made from.
#pragma once

#include "cli/job/Job.h"
#include "cli/options/JobSettings.h"
#include "cli/movies/Movies.h"

#include <bit>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Quivara::Cli {

// The largest tile width when the sheet's input is a file: larger pictures are rendered as
// proxies.
inline constexpr std::int32_t SheetTileWidth = 640;

// An output checked before any rendering: its folder exists and can be written, and it is
// not a folder itself. Throws std::runtime_error naming the output.
void CheckOutputFolder(const std::string& path);
// As CheckOutputFolder, and a format writes its extension (UsageError when none does; a
// sheet is one picture, so its message offers no movie).
Files::OutputFormat CheckOutput(const std::string& path, bool sheet);

// With a single file named, the test card goes into it; that must not replace a file of
// the user's, only a test card or sheet that quivara wrote.
void CheckTestCardTarget(const std::string& command, const std::string& path, bool movie,
                         const Files::ReadLimits& limits, const StopToken& stop);

// The files named by `pattern` for frames of `frames`, in frame order, found by listing
// its folder once: a range of millions of frames costs what the folder holds, not a look
// per frame. `resolvable`: only those that lead to a file (not a link to nothing).
std::vector<std::pair<std::int64_t, std::string>> ExistingFrames(const FramePattern& pattern, const FrameList& frames,
                                                                 bool resolvable, const StopToken& stop);
// The runs of `frames` missing from `existing` (as ExistingFrames lists them), as "3 of
// frames 1-20 are missing: 4, 7 to 9"; empty when none is.
std::string MissingFrames(const FrameList& frames, const std::vector<std::pair<std::int64_t, std::string>>& existing);
// Every frame of a numbered input is looked for before any renders, so that one run names
// all the gaps of a sequence. Throws std::runtime_error naming the first ten.
void CheckFramesExist(const FrameList& frames, const std::vector<std::pair<std::int64_t, std::string>>& existing,
                      const FramePattern& pattern, const std::string& input);

// The path as the file system names it, so that two names of one file compare equal.
std::string Canonical(const std::string& path);

// A movie's pixels as the outputs keep them: RGB, with alpha when it has alpha.
Files::PixelLayout MovieLayout(const Movies::MovieInfo& info);
FrameRate RateOf(Movies::Rate r);
std::string RateText(const FrameRate& r);

// The registered pop-up whose option is `option`, one item per tile.
ParamSweep PopupSweep(const std::vector<Standin::RegisteredParam>& params, const std::string& option);
// What to say when a sheet's proxy tiles, `tileWidth` of `input`'s `width` pixels, shrink
// the wave (--wave-height, of `values`) below 2 pixels, where the shapes look alike, and
// how to see them; empty when the wave stays visible.
std::string SheetWaveNote(const std::vector<Standin::RegisteredParam>& params, const std::vector<std::int32_t>& values,
                          const std::string& input, std::int32_t width, std::int32_t tileWidth);

// Everything the renders of a job share that decides their pixels and how they are
// written, for the render notes. `picture`: the picture made in code, for the test card;
// empty for files.
std::string SharedSettings(const JobSettings& settings, const RenderJob& job, const Files::PixelLayout& layout,
                           const std::string& picture);

// The name of a format for messages: the extension as written, or the format's own.
std::string FormatWord(const std::string& path);

// The indices of `frames` in the order to start them: files of twice the bytes or more
// before smaller ones, so that the last to finish are short; among files of about one
// size, the frames' order. Empty when that is the frames' order throughout.
template <class PathOf>
std::vector<std::int64_t> LargestFirst(const FrameList& frames, const PathOf& pathOf) {
    std::vector<std::pair<int, std::int64_t>> classes;  // (size class, index)
    std::int64_t index = 0;
    frames.ForEach([&](std::int64_t n) {
        std::error_code ec;
        const std::uintmax_t bytes = std::filesystem::file_size(pathOf(n), ec);
        classes.emplace_back(ec ? 0 : int(std::bit_width(bytes)), index++);
    });
    const auto larger = [](const auto& a, const auto& b) { return a.first > b.first; };
    if (std::is_sorted(classes.begin(), classes.end(), larger)) return {};
    std::stable_sort(classes.begin(), classes.end(), larger);
    std::vector<std::int64_t> order;
    order.reserve(classes.size());
    for (const auto& c : classes) order.push_back(c.second);
    return order;
}

std::string Mebibytes(std::uint64_t bytes);
// How many items of `perItem` bytes each fit side by side in the memory available, with a
// note when that is fewer than the cores.
int FitInMemory(std::uint64_t perItem, std::int64_t items, const char* what, Console& console);
// What one render takes besides its input: the output image, and the render's own buffers
// (strips, sample batches) with room to spare.
std::uint64_t RenderBytes(std::int32_t width, std::int32_t height, Standin::Depth depth);
// What one frame read from a file like `info` takes: its pixels as read (and the reader's
// and writer's rows), the proxy or depth made from them, and its render.
std::uint64_t FrameBytes(const Files::ImageFileInfo& info, std::optional<Standin::Depth> depthGiven,
                         const Standin::FrameSettings& frame);
// What one frame of a movie takes in flight: decoded at the render's depth, its proxy, its
// render, and for a sequence the frame the decoder may hold read ahead.
std::uint64_t MovieFrameBytes(const Movies::MovieInfo& info, Standin::Depth depth, const Standin::FrameSettings& frame,
                              bool sequence);
// The frames that fit side by side, from the header of `path` (the largest frame's file).
int FramesInMemory(const std::string& path, const Files::ReadLimits& limits, std::int64_t items, const char* what,
                   std::optional<Standin::Depth> depthGiven, const Standin::FrameSettings& frame, Console& console);

// The frames render at their own times; only the playback is held to GIF's delays.
void NoteGifRate(Console& console, const std::string& fps, const std::string& output, FrameRate::GifDelay delay);

}  // namespace Quivara::Cli

#include "cli/job/PlanSteps.h"

#include "cli/job/Inputs.h"
#include "cli/movies/Containers.h"
#include "cli/job/Workers.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <system_error>
#ifdef _WIN32
#  include <io.h>
#else
#  include <unistd.h>
#endif

namespace Quivara::Cli {

namespace fs = std::filesystem;

namespace {

bool Writable(const fs::path& folder) {
#ifdef _WIN32
    return _access(folder.string().c_str(), 2) == 0;
#else
    return access(folder.c_str(), W_OK) == 0;
#endif
}

}  // namespace

void CheckOutputFolder(const std::string& path) {
    const fs::path p(path);
    std::error_code ec;
    const fs::path folder = p.has_parent_path() ? p.parent_path() : fs::path(".");
    const auto folderStatus = fs::status(folder, ec);
    if (!fs::exists(folderStatus)) throw std::runtime_error(fmt::format("{}: no such folder: {}", path, folder.string()));
    if (!fs::is_directory(folderStatus)) {
        throw std::runtime_error(fmt::format("{}: {} is not a folder", path, folder.string()));
    }
    if (fs::is_directory(fs::status(p, ec))) {
        throw std::runtime_error(fmt::format("{0}: is a folder (to write into it, end it with a slash: {0}/)", path));
    }
    if (!Writable(folder)) throw std::runtime_error(fmt::format("{}: the folder {} is not writable", path, folder.string()));
}

// As CheckOutputFolder, and a format writes its extension. A sheet is one picture, so its
// message offers no movie.
Files::OutputFormat CheckOutput(const std::string& path, bool sheet) {
    CheckOutputFolder(path);
    const auto format = Files::FindOutputFormat(path);
    if (!format) {
        const std::string ext = fs::path(path).extension().string();
        throw UsageError(fmt::format("{}: no image format writes \"{}\" files; try {}", path,
                                     ext.empty() ? "(no extension)" : ext,
                                     sheet ? ".png, .tif, .exr, .jpg, .dpx or .ppm"
                                           : ".png, .tif, .exr, .jpg, .dpx, .gif or a movie: " +
                                                 Movies::OfferedMovies(false)));
    }
    return *format;
}

// A movie's pixels as the outputs keep them: RGB, with alpha when it has alpha.
Files::PixelLayout MovieLayout(const Movies::MovieInfo& info) {
    Files::PixelLayout layout;
    layout.Format = "movie";
    layout.AlphaName = info.Alpha ? "A" : "";
    layout.Type = info.Deep ? Files::SampleType::UInt16 : Files::SampleType::UInt8;
    layout.Data = layout.Display = {0, 0, info.Width, info.Height};
    return layout;
}

FrameRate RateOf(Movies::Rate r) { return FrameRate{r.Numerator, r.Denominator}; }

std::string RateText(const FrameRate& r) {
    return r.FrameDuration == 1 ? fmt::format("{}", r.TimeScale) : fmt::format("{}/{}", r.TimeScale, r.FrameDuration);
}

// With a single file named, the test card goes into it; that must not replace a file of
// the user's, only a test card or sheet that quivara wrote.
void CheckTestCardTarget(const std::string& command, const std::string& path, bool movie,
                         const Files::ReadLimits& limits, const StopToken& stop) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return;
    // A GIF keeps no note; the movie containers keep one, which ffprobe reads.
    const Files::Origin origin = movie && !Movies::IsPaletteOutput(path)
                                     ? (Movies::MadeByTool(path, Movies::TestCardNote, stop) ? Files::Origin::Quivara
                                                                                         : Files::Origin::Other)
                                     : Files::OriginOf(path, limits);
    switch (origin) {
    case Files::Origin::Quivara: return;
    case Files::Origin::Unknown:
        throw UsageError(fmt::format("\"{0}\" exists, and its format keeps no note of what made it: to replace it "
                                     "with the test card, name builtin:testcard first (quivara {1} builtin:testcard "
                                     "{0}); to render it, give an OUTPUT too",
                                     path, command));
    case Files::Origin::Other: break;
    }
    throw UsageError(fmt::format("\"{0}\" exists: a single file names the OUTPUT, and the test card would replace "
                                 "it. To render {0}, give an OUTPUT too (quivara {1} {0} OUTPUT); to replace it, name "
                                 "builtin:testcard first",
                                 path, command));
}

// The files named by `pattern` for frames of `frames`, in frame order, found by listing
// its folder once: a range of millions of frames costs what the folder holds, not a look
// per frame. `resolvable`: only those that lead to a file (not a link to nothing).
std::vector<std::pair<std::int64_t, std::string>> ExistingFrames(const FramePattern& pattern, const FrameList& frames,
                                                                 bool resolvable, const StopToken& stop) {
    std::vector<std::pair<std::int64_t, std::string>> found;
    const std::string folder = pattern.FolderPart();
    std::error_code ec;
    std::size_t seen = 0;
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : fs::path(folder), ec), end; !ec && it != end;
         it.increment(ec)) {
        if ((++seen & 1023) == 0 && stop.Requested()) throw Cancelled();
        std::string path = folder + it->path().filename().string();
        const auto n = pattern.FrameOf(path);
        if (!n || !frames.Contains(*n)) continue;
        std::error_code status;
        if (resolvable && !fs::exists(fs::status(it->path(), status))) continue;
        found.emplace_back(*n, std::move(path));
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The runs of `frames` missing from `existing`, as "3 of frames 1-20 are missing: 4, 7 to
// 9" (the first ten runs named); empty when none is.
std::string MissingFrames(const FrameList& frames, const std::vector<std::pair<std::int64_t, std::string>>& existing) {
    const std::int64_t missing = frames.Count() - std::int64_t(existing.size());
    if (missing == 0) return {};
    // The runs of missing frames, between the frames found; the first ten are named.
    std::vector<FrameList::Run> gaps;
    std::size_t runsOfGaps = 0;
    const auto gap = [&](std::int64_t first, std::int64_t last) {
        if (++runsOfGaps <= 10) gaps.push_back({first, last});
    };
    std::size_t e = 0;
    for (const FrameList::Run& run : frames.Runs()) {
        std::int64_t next = run.First;
        for (; e < existing.size() && existing[e].first <= run.Last; ++e) {
            if (existing[e].first > next) gap(next, existing[e].first - 1);
            next = existing[e].first + 1;
        }
        if (next <= run.Last) gap(next, run.Last);
    }
    std::string list;
    for (std::size_t i = 0; i < gaps.size(); ++i) {
        list += fmt::format("{}{}", i == 0 ? "" : ", ",
                            gaps[i].First == gaps[i].Last ? std::to_string(gaps[i].First)
                                                          : fmt::format("{} to {}", gaps[i].First, gaps[i].Last));
    }
    if (runsOfGaps > 10) list += ", ...";
    return fmt::format("{} of frames {}-{} {} missing: {}", missing, frames.First(), frames.Last(),
                       missing == 1 ? "is" : "are", list);
}

// Every frame of a numbered input is looked for before any renders, so that one run names
// all the gaps of a sequence.
void CheckFramesExist(const FrameList& frames, const std::vector<std::pair<std::int64_t, std::string>>& existing,
                      const FramePattern& pattern, const std::string& input) {
    if (std::int64_t(existing.size()) == frames.Count()) return;
    if (existing.empty()) {
        throw std::runtime_error(fmt::format("{}: no frame of {}-{} exists (first looked for: {}); check the "
                                             "numbering: #### pads to 4 digits, # does not pad",
                                             input, frames.First(), frames.Last(), pattern.Expand(frames.First())));
    }
    throw std::runtime_error(fmt::format("{}: {}", input, MissingFrames(frames, existing)));
}

std::string Canonical(const std::string& path) {
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(fs::absolute(path), ec);
    return ec ? path : p.string();
}

// The registered pop-up whose option is `option`, one item per tile.
ParamSweep PopupSweep(const std::vector<Standin::RegisteredParam>& params, const std::string& option) {
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (params[i].Slot.Type != ParamTypePopup || Standin::OptionName(params[i].Name) != option) continue;
        ParamSweep sweep;
        sweep.Param = static_cast<int>(i + 1);
        const auto items = params[i].ItemList();
        for (std::size_t k = 0; k < items.size(); ++k) {
            if (Standin::IsSeparator(items[k])) continue;
            sweep.Values.push_back(static_cast<std::int32_t>(k + 1));
            sweep.Labels.push_back(items[k]);
        }
        return sweep;
    }
    throw std::runtime_error(fmt::format("the effect registers no --{} pop-up", option));
}

std::string SheetWaveNote(const std::vector<Standin::RegisteredParam>& params, const std::vector<std::int32_t>& values,
                          const std::string& input, std::int32_t width, std::int32_t tileWidth) {
    for (std::size_t i = 0; i < params.size() && i < values.size(); ++i) {
        if (Standin::OptionName(params[i].Name) != "wave-height") continue;
        const double height = std::abs(double(values[i]) / 65536.0);
        const double shown = height * tileWidth / width;
        if (height == 0 || shown >= 2) return {};
        // The height at which the tiles show the wave as the full-size picture would.
        const double wanted = std::min(std::ceil(height * width / tileWidth), 32000.0);
        return fmt::format("{}: the sheet's tiles are proxies, {} of its {} pixels wide, so the {:g}-pixel wave is "
                           "{:.2g} pixels high in them and the shapes look alike; --wave-height {:g} shows it {:.3g} "
                           "pixels high (or give a smaller input)",
                           input, tileWidth, width, height, shown, wanted, wanted * tileWidth / width);
    }
    return {};
}

// Everything the renders of a job share that decides their pixels and how they are
// written, for the render notes.
// `picture`: the picture made in code, for the test card; empty for files.
std::string SharedSettings(const JobSettings& request, const RenderJob& job, const Files::PixelLayout& layout,
                           const std::string& picture) {
    const Standin::FrameSettings& f = job.Frame;
    std::string text = fmt::format("tool {}\nmodule {:08x}\nparameters {}\nquality {}\n", QUIVARA_VERSION,
                                   request.ModuleVersion, fmt::join(job.Params, " "), f.Quality);
    text += fmt::format("downsample {}/{} {}/{}\npixel aspect {}/{}\n", f.DownsampleX.Numerator,
                        f.DownsampleX.Denominator, f.DownsampleY.Numerator, f.DownsampleY.Denominator,
                        f.PixelAspect.Numerator, f.PixelAspect.Denominator);
    text += job.Timing ? fmt::format("fps {}/{}\n", job.Timing->TimeScale, job.Timing->FrameDuration)
                       : fmt::format("time {}/{}\n", f.Time, f.TimeScale);
    // Each frame's own time comes from the input's delays, which its identity covers.
    if (!job.FrameStarts.empty()) text += "times of the input's delays\n";
    text += fmt::format("depth {}\nsamples {}\n", job.Depth == Standin::Depth::Bits8 ? 8 : 16, int(layout.Type));
    if (!picture.empty()) text += picture + "\n";
    return text;
}

// The name of a format for messages: the extension as written, or the format's own.
std::string FormatWord(const std::string& path) {
    const std::string ext = fs::path(path).extension().string();
    return ext.empty() ? "these" : ext;
}

std::string Mebibytes(std::uint64_t bytes) { return fmt::format("{} MiB", (bytes + (1u << 19)) >> 20); }

// How many items of `perItem` bytes each fit side by side in the memory available, given
// a note when that is fewer than the cores.
int FitInMemory(std::uint64_t perItem, std::int64_t items, const char* what, Console& console) {
    const std::uint64_t available = AvailableMemory();
    if (available == 0 || perItem == 0) return 1024;
    // A quarter left for what the estimate misses and for everything else on the machine.
    const std::uint64_t fit = std::max<std::uint64_t>(1, available / 4 * 3 / perItem);
    const int cores = WorkerCount(0, items);
    if (fit < std::uint64_t(cores)) {
        console.Note(fmt::format("{} {}s at a time rather than {}: each takes about {} and {} is available (--jobs "
                                 "sets how many)",
                                 fit, what, cores, Mebibytes(perItem), Mebibytes(available)));
    }
    return int(std::min<std::uint64_t>(fit, 1024));
}

// What one render takes besides its input: the output image, and the render's own buffers
// (strips, sample batches) with room to spare.
std::uint64_t RenderBytes(std::int32_t width, std::int32_t height, Standin::Depth depth) {
    return std::uint64_t(width) * std::uint64_t(height) * std::uint64_t(Standin::PixelSize(depth)) +
           (std::uint64_t{16} << 20);
}

// What one frame read from a file like `info` takes: its pixels as read (and the reader's
// and writer's rows), the proxy or depth made from them, and its render.
std::uint64_t FrameBytes(const Files::ImageFileInfo& info, std::optional<Standin::Depth> depthGiven,
                         const Standin::FrameSettings& frame) {
    const Files::PixelLayout& l = info.Layout;
    const Standin::Depth fileDepth = l.RenderDepth(), depth = depthGiven.value_or(fileDepth);
    const std::uint64_t read = std::uint64_t(l.Data.Width) * std::uint64_t(l.Data.Height) *
                                   std::uint64_t(Standin::PixelSize(fileDepth)) +
                               (std::uint64_t{16} << 20);
    const Size size = ProxySize(l.Data.Width, l.Data.Height, frame);
    const bool prepared = depth != fileDepth || size.Width != l.Data.Width || size.Height != l.Data.Height;
    const std::uint64_t proxy =
        prepared ? std::uint64_t(size.Width) * std::uint64_t(size.Height) * std::uint64_t(Standin::PixelSize(depth)) : 0;
    return read + proxy + RenderBytes(size.Width, size.Height, depth);
}

// What one frame of a movie takes in flight: decoded at the render's depth, its proxy when
// there is one, its render, and for a sequence the frame the decoder may hold read ahead
// for the worker that asks next (a worker whose render is done holds it until its turn to
// be written).
std::uint64_t MovieFrameBytes(const Movies::MovieInfo& info, Standin::Depth depth, const Standin::FrameSettings& frame,
                              bool sequence) {
    const std::uint64_t pixel = std::uint64_t(Standin::PixelSize(depth));
    const std::uint64_t decoded = std::uint64_t(info.Width) * std::uint64_t(info.Height) * pixel;
    const Size size = ProxySize(info.Width, info.Height, frame);
    const bool proxy = size.Width != info.Width || size.Height != info.Height;
    const std::uint64_t proxyBytes = proxy ? std::uint64_t(size.Width) * std::uint64_t(size.Height) * pixel : 0;
    return (sequence ? 2 : 1) * decoded + proxyBytes + RenderBytes(size.Width, size.Height, depth);
}

// The frames that fit side by side, from the header of `path` (the largest frame's file):
// the one file opened before the renders start, and only when --jobs leaves the number to
// the tool. A file that does not open says so when its frame renders.
int FramesInMemory(const std::string& path, const Files::ReadLimits& limits, std::int64_t items, const char* what,
                   std::optional<Standin::Depth> depthGiven, const Standin::FrameSettings& frame, Console& console) {
    try {
        return FitInMemory(FrameBytes(Files::OpenImage(path, limits)->Info(), depthGiven, frame), items, what, console);
    } catch (const std::runtime_error&) {
        return 1024;
    }
}

// The frames render at their own times; only the playback is held to GIF's delays.
void NoteGifRate(Console& console, const std::string& fps, const std::string& output, FrameRate::GifDelay delay) {
    console.Note(fmt::format("--fps {}: a GIF's frames last 0.01 to 655.35 seconds each; {} plays at {:g} frames per "
                             "second",
                             fps.empty() ? "30" : fps, output, 100.0 / delay.Hundredths));
}


}  // namespace Quivara::Cli

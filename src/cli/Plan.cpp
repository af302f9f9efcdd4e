#include "Plan.h"

#include "Inputs.h"
#include "Notes.h"
#include "Sinks.h"
#include "Sources.h"
#include "Workers.h"
#include "movies/Movies.h"
#include "standin/TestCard.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <system_error>
#ifdef _WIN32
#  include <io.h>
#else
#  include <unistd.h>
#endif

namespace Quivara::Cli {
namespace {

namespace fs = std::filesystem;
using Standin::HostImage;

// The largest tile width when the sheet's input is a file: larger pictures are rendered as
// proxies.
constexpr std::int32_t SheetTileWidth = 640;

struct Paths {
    std::string Input;  // empty: the test card
    std::string Output;  // empty: checksums
    bool OnlyOutput = false;  // one file named: the test card goes into it
    // Several stills (or one), each written into Output as a folder or a {name} pattern.
    std::vector<std::string> Inputs;
    bool Several = false;
};

constexpr std::string_view NameField = "{name}";

// An OUTPUT that names a folder to write into: it ends with a separator.
bool NamesFolder(const std::string& path) {
    return !path.empty() && (path.back() == '/' || path.back() == char(fs::path::preferred_separator));
}

Paths ChoosePaths(const JobRequest& request) {
    const std::vector<std::string>& files = request.Files;
    Paths paths;
    std::error_code ec;
    if (request.Checksum) {
        if (files.size() > 1) {
            // Several inputs, unless the last one is an OUTPUT given by mistake.
            if (!fs::exists(files.back(), ec)) {
                throw UsageError(fmt::format("--checksum prints the hashes instead of writing \"{}\": give only INPUT",
                                             files.back()));
            }
            paths.Inputs = files;
            paths.Several = true;
        } else if (!files.empty()) {
            paths.Input = files[0];
        }
        return paths;
    }
    if (files.empty()) {
        throw UsageError(fmt::format("expected [INPUT] OUTPUT{}; see quivara {} --help",
                                     request.Sheet ? "" : " (or --checksum)", request.Command));
    }
    paths.Output = files.back();
    const bool into = NamesFolder(paths.Output) || paths.Output.find(NameField) != std::string::npos ||
                      (files.size() > 2 && fs::is_directory(paths.Output, ec));
    if (files.size() >= 2 && into) {
        if (request.Sheet) throw UsageError("a sheet is one picture: give one INPUT and the OUTPUT file");
        paths.Inputs.assign(files.begin(), files.end() - 1);
        paths.Several = true;
        return paths;
    }
    if (files.size() > 2) {
        throw UsageError(fmt::format("\"{}\": several inputs go into a folder (ending in /, like out/) or a name "
                                     "pattern with {} (like out/{}.png)",
                                     paths.Output, NameField, NameField));
    }
    if (files.size() == 2) paths.Input = files[0];
    paths.OnlyOutput = files.size() == 1;
    return paths;
}

bool Writable(const fs::path& folder) {
#ifdef _WIN32
    return _access(folder.string().c_str(), 2) == 0;
#else
    return access(folder.c_str(), W_OK) == 0;
#endif
}

// An output checked before any rendering: its folder exists and can be written, and it is
// not a folder itself.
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

// As CheckOutputFolder, and a format writes its extension.
Files::OutputFormat CheckOutput(const std::string& path) {
    CheckOutputFolder(path);
    const auto format = Files::FindOutputFormat(path);
    if (!format) {
        const std::string ext = fs::path(path).extension().string();
        throw UsageError(fmt::format("{}: no image format writes \"{}\" files; try .png, .tif, .exr, .jpg, .dpx, "
                                     ".gif or a movie: .mp4, .mov, .mkv, .webm",
                                     path, ext.empty() ? "(no extension)" : ext));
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
void CheckTestCardTarget(const std::string& command, const std::string& path, bool movie) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return;
    // A GIF keeps no note; the movie containers keep one, which ffprobe reads.
    const Files::Origin origin = movie && !Movies::IsPaletteOutput(path)
                                     ? (Movies::MadeByTool(path, Movies::TestCardNote) ? Files::Origin::Quivara
                                                                                         : Files::Origin::Other)
                                     : Files::OriginOf(path);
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

// Every frame of a numbered input is looked for before any renders, so that one run names
// all the gaps of a sequence.
void CheckFramesExist(const FrameList& frames, const std::vector<std::pair<std::int64_t, std::string>>& existing,
                      const FramePattern& pattern, const std::string& input) {
    const std::int64_t missing = frames.Count() - std::int64_t(existing.size());
    if (missing == 0) return;
    if (existing.empty()) {
        throw std::runtime_error(fmt::format("{}: no frame of {}-{} exists (first looked for: {}); check the "
                                             "numbering: #### pads to 4 digits, # does not pad",
                                             input, frames.First(), frames.Last(), pattern.Expand(frames.First())));
    }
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
    throw std::runtime_error(fmt::format("{}: {} of frames {}-{} {} missing: {}", input, missing, frames.First(),
                                         frames.Last(), missing == 1 ? "is" : "are", list));
}

std::string Canonical(const std::string& path) {
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(fs::absolute(path), ec);
    return ec ? path : p.string();
}

// The registered pop-up whose option is `option`, one item per tile.
ParamSweep PopupSweep(const std::vector<Standin::RegisteredParam>& params, const std::string& option) {
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (params[i].Slot.Type != ParamTypePopup || OptionName(params[i].Name) != option) continue;
        ParamSweep sweep;
        sweep.Param = static_cast<int>(i + 1);
        const auto items = params[i].ItemList();
        for (std::size_t k = 0; k < items.size(); ++k) {
            if (items[k] == "(-") continue;  // a separator
            sweep.Values.push_back(static_cast<std::int32_t>(k + 1));
            sweep.Labels.push_back(items[k]);
        }
        return sweep;
    }
    throw std::runtime_error(fmt::format("the effect registers no --{} pop-up", option));
}

// Everything the renders of a job share that decides their pixels and how they are
// written, for the render notes.
// `picture`: the picture made in code, for the test card; empty for files.
std::string SharedSettings(const JobRequest& request, const RenderJob& job, const Files::PixelLayout& layout,
                           const std::string& picture) {
    const Standin::FrameSettings& f = job.Frame;
    std::string text = fmt::format("tool {}\nmodule {:08x}\nparameters {}\nquality {}\n", QUIVARA_VERSION,
                                   request.ModuleVersion, fmt::join(job.Params, " "), f.Quality);
    text += fmt::format("downsample {}/{} {}/{}\npixel aspect {}/{}\n", f.DownsampleX.Numerator,
                        f.DownsampleX.Denominator, f.DownsampleY.Numerator, f.DownsampleY.Denominator,
                        f.PixelAspect.Numerator, f.PixelAspect.Denominator);
    text += job.Timing ? fmt::format("fps {}/{}\n", job.Timing->TimeScale, job.Timing->FrameDuration)
                       : fmt::format("time {}/{}\n", f.Time, f.TimeScale);
    text += fmt::format("depth {}\nsamples {}\n", job.Depth == Standin::Depth::Bits8 ? 8 : 16, int(layout.Type));
    if (!picture.empty()) text += picture + "\n";
    return text;
}

// The name of a format for messages: the extension as written, or the format's own.
std::string FormatWord(const std::string& path) {
    const std::string ext = fs::path(path).extension().string();
    return ext.empty() ? "these" : ext;
}

// The indices of `frames` in the order to start them: files of twice the bytes or more
// before smaller ones, so that the last to finish are short; among files of about one
// size, the frames' order. Empty when that is the frames' order throughout.
template <class PathOf>
std::vector<std::int64_t> LargestFirst(const FrameList& frames, const PathOf& pathOf) {
    std::vector<std::pair<int, std::int64_t>> classes;  // (size class, index)
    std::int64_t index = 0;
    frames.ForEach([&](std::int64_t n) {
        std::error_code ec;
        const std::uintmax_t bytes = fs::file_size(pathOf(n), ec);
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

// The frames that fit side by side, from the header of `path` (the largest frame's file):
// the one file opened before the renders start, and only when --jobs leaves the number to
// the tool. A file that does not open says so when its frame renders.
int FramesInMemory(const std::string& path, std::int64_t items, const char* what,
                   std::optional<Standin::Depth> depthGiven, const Standin::FrameSettings& frame, Console& console) {
    try {
        return FitInMemory(FrameBytes(Files::OpenImage(path)->Info(), depthGiven, frame), items, what, console);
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

}  // namespace

Files::ContactSheet LayOutSheet(std::int32_t width, std::int32_t height, const std::vector<std::string>& labels,
                                int columns) {
    Files::ContactSheet sheet;
    const std::int64_t count = std::int64_t(labels.size());
    const int gap = std::max(8, width / 48);
    sheet.FontSize = std::clamp(height / 12, 12, 48);
    sheet.Strip = sheet.FontSize * 3 / 2 + gap / 2;
    sheet.TileWidth = width;
    sheet.TileHeight = height;
    const std::int64_t cols = std::max<std::int64_t>(1, std::min<std::int64_t>(columns, count));
    const std::int64_t rows = (count + cols - 1) / cols;
    const std::int64_t sheetW = cols * width + (cols + 1) * gap;
    const std::int64_t sheetH = rows * (height + sheet.Strip) + (rows + 1) * gap;
    if (sheetW > Files::MaxImageSide || sheetH > Files::MaxImageSide) {
        throw UsageError(fmt::format("the sheet would be {}x{} pixels; give --downsample or a smaller --size", sheetW,
                                     sheetH));
    }
    sheet.Width = std::int32_t(sheetW);
    sheet.Height = std::int32_t(sheetH);
    for (std::int64_t t = 0; t < count; ++t) {
        const std::int32_t x = std::int32_t(gap + (t % cols) * (width + gap));
        const std::int32_t y = std::int32_t(gap + (t / cols) * (height + sheet.Strip + gap));
        sheet.Tiles.push_back(Files::SheetTile{nullptr, labels[std::size_t(t)], x, y});
    }
    return sheet;
}

namespace {

// Several stills in one run: INPUT... into a folder or a {name} pattern, or their checksums.
// Every check that needs no pixel is made here, for all of them; each file is read only
// when its turn comes, and a file that fails is its own failure.
RenderJob PlanStills(const JobRequest& request, RenderOptions& options, RunContext& run, const Paths& paths) {
    Console& console = run.Console();
    options.Resolve();
    RenderJob job;
    job.Frame = options.Frame();
    job.Params = options.Values();
    job.Jobs = request.Jobs;
    job.Depth = options.FrameDepth();
    CheckDownsampling(job.Frame, options.DownsampleOptions());
    if (options.SizeGiven()) throw UsageError("--size: only for the built-in test card, not for several inputs");
    if (!request.Frames.empty() || !request.Fps.empty() || request.Slice || request.Resume) {
        const char* option = !request.Frames.empty() ? "--frames"
                             : !request.Fps.empty()  ? "--fps"
                             : request.Slice         ? "--slice"
                                                     : "--resume";
        throw UsageError(fmt::format("{}: only with one INPUT; several inputs are stills", option));
    }
    if (!request.VideoCodec.empty() || !request.VideoQuality.empty() || request.NoAudio) {
        throw UsageError("--video-codec, --video-quality and --no-audio: only for a movie OUTPUT");
    }
    const std::vector<std::string>& inputs = paths.Inputs;
    for (const std::string& in : inputs) {
        if (in.starts_with("builtin:")) throw UsageError(fmt::format("{}: a built-in input renders alone", in));
        if (Movies::IsMovieName(in)) {
            throw UsageError(fmt::format("{}: a movie renders alone, into a movie or a numbered OUTPUT; several "
                                         "inputs are stills",
                                         in));
        }
    }
    if (!Files::Available()) {
        throw UsageError(fmt::format("{}: this quivara was built without image file support; use builtin:testcard "
                                     "with --checksum",
                                     inputs.front()));
    }
    const std::optional<Standin::Depth> depthGiven =
        options.DepthGiven() ? std::optional(job.Depth) : std::nullopt;
    const std::int64_t count = std::int64_t(inputs.size());
    job.Frames = FrameList::Of(FrameRange{0, count - 1});
    job.ItemName = "file";
    job.IndependentItems = inputs;
    job.Order = LargestFirst(job.Frames, [&](std::int64_t n) { return inputs[std::size_t(n)]; });
    job.Input = MakeFilesSource(inputs, depthGiven, job.Frame, console);
    if (request.Jobs == 0 && count > 1) {
        const std::int64_t largest = job.Order.empty() ? 0 : job.Order.front();
        job.MostAtOnce = FramesInMemory(inputs[std::size_t(largest)], count, "file", depthGiven, job.Frame, console);
    }
    if (paths.Output.empty()) {
        job.Output = MakeChecksumSink(false, inputs);
        return job;
    }

    // ---- Each input's output, checked before anything renders ------------------------------
    const std::string& into = paths.Output;
    const bool folder = into.find(NameField) == std::string::npos;
    std::vector<std::string> outputs;
    std::map<std::string, std::size_t> written;  // canonical output: the input it is from
    std::set<std::string> inputFiles;
    for (const std::string& in : inputs) inputFiles.insert(Canonical(in));
    std::set<std::string> formats, folders;
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        const fs::path in(inputs[k]);
        std::string out;
        if (folder) {
            out = (fs::path(into) / in.filename()).string();
        } else {
            out = into;
            for (std::size_t at; (at = out.find(NameField)) != std::string::npos;) {
                out.replace(at, NameField.size(), in.stem().string());
            }
        }
        if (Movies::IsMovieOutput(out)) {
            throw UsageError(fmt::format("\"{}\": a movie OUTPUT holds one input's frames; several stills are "
                                         "written as images",
                                         out));
        }
        const std::string canonical = Canonical(out);
        if (inputFiles.count(canonical) != 0) {
            throw UsageError(fmt::format("\"{}\": the output would overwrite the input it is rendered from, or "
                                         "another of them",
                                         out));
        }
        if (const auto [at, fresh] = written.emplace(canonical, k); !fresh) {
            throw UsageError(fmt::format("{} and {} would both be written to \"{}\"; rename one of them",
                                         inputs[at->second], inputs[k], out));
        }
        const std::string parent = fs::path(out).parent_path().string();
        if (folders.insert(parent).second) CheckOutputFolder(out);
        if (std::error_code ec; fs::is_directory(out, ec)) throw std::runtime_error(fmt::format("{}: is a folder", out));
        if (const std::string ext = fs::path(out).extension().string(); formats.insert(ext).second) {
            if (!Files::FindOutputFormat(out)) {
                throw UsageError(fmt::format("{}: no image format writes \"{}\" files; try .png, .tif, .exr, .jpg, "
                                             ".dpx or .ppm",
                                             out, ext.empty() ? "(no extension)" : ext));
            }
        }
        outputs.push_back(std::move(out));
    }
    job.Output = MakeFilesSink(std::move(outputs), folder ? fmt::format("into {}", into) : fmt::format("as {}", into),
                               run.Stop());
    return job;
}

}  // namespace

RenderJob PlanJob(const JobRequest& request, RenderOptions& options, RunContext& run) {
    Console& console = run.Console();
    const StopToken& stop = run.Stop();
    const Paths paths = ChoosePaths(request);
    // Every read's limit, several stills' too.
    if (!request.MemoryLimit.empty()) {
        Files::SetMemoryLimit(ParseByteSize("--memory-limit", request.MemoryLimit));
    } else if (const char* env = std::getenv("QUIVARA_MEMORY_LIMIT"); env != nullptr && *env != '\0') {
        Files::SetMemoryLimit(ParseByteSize("QUIVARA_MEMORY_LIMIT", env));
    }
    if (paths.Several) return PlanStills(request, options, run, paths);
    const std::string& input = paths.Input;
    const std::string& output = paths.Output;

    // ---- The options alone ------------------------------------------------------------
    options.Resolve();
    RenderJob job;
    job.Frame = options.Frame();
    job.Params = options.Values();
    job.Jobs = request.Jobs;
    CheckDownsampling(job.Frame, options.DownsampleOptions());
    const bool card = IsTestCard(input);
    std::error_code ec;
    if (!card && input.starts_with("builtin:") && !fs::exists(input, ec)) {
        throw UsageError(fmt::format("{}: no such built-in input; the one there is builtin:testcard", input));
    }
    if (options.SizeGiven() && !card) {
        throw UsageError(fmt::format("--size: only for the built-in test card, not for {}", input));
    }
    if (card && (options.FrameSize().Width == 0 || options.FrameSize().Height == 0)) {
        throw UsageError(fmt::format("--size \"{}\": a frame without pixels renders nothing; give at least 1x1 "
                                     "(quivara trace passes any size to the effect)",
                                     options.SizeText()));
    }
    if (card && (options.FrameSize().Width > Files::MaxImageSide || options.FrameSize().Height > Files::MaxImageSide)) {
        throw UsageError(fmt::format("--size \"{}\": at most {} pixels a side, where the host's 16.16 sample positions "
                                     "reach (quivara trace passes any size to the effect)",
                                     options.SizeText(), Files::MaxImageSide));
    }
    // A sheet's name is only a name: it takes no --frames.
    const bool numbered = !request.Sheet;
    const auto inPattern = card || !numbered ? std::nullopt : FramePattern::Find("INPUT", input);
    const auto outPattern = output.empty() || !numbered ? std::nullopt : FramePattern::Find("OUTPUT", output);
    const bool movieIn = !card && !inPattern && Movies::IsMovieName(input);
    // A sheet is one picture, written as images are.
    const bool movieOut = !output.empty() && !outPattern && numbered && Movies::IsMovieOutput(output);
    if ((movieIn || movieOut) && !Movies::Available()) {
        throw UsageError(fmt::format("{}: this quivara was built without movie support", movieIn ? input : output));
    }
    if (!movieOut && (!request.VideoCodec.empty() || !request.VideoQuality.empty() || request.NoAudio)) {
        const char* option = !request.VideoCodec.empty()     ? "--video-codec"
                             : !request.VideoQuality.empty() ? "--video-quality"
                                                             : "--no-audio";
        throw UsageError(fmt::format("{}: only for a movie OUTPUT (.mp4, .mov, .mkv, .webm)", option));
    }
    if (movieIn || movieOut) {
        // Both, before anything renders: ffprobe reads what ffmpeg writes back.
        Movies::RequireProgram("ffmpeg");
        Movies::RequireProgram("ffprobe");
    }
    std::optional<Movies::MovieInfo> movie;
    if (movieIn) movie = Movies::ProbeMovie(input, stop);
    const std::optional<FrameRate> movieRate = movie && movie->FrameRate ? std::optional(RateOf(*movie->FrameRate))
                                                                          : std::nullopt;
    // A movie renders whole into an output that holds frames, unless --frames says which.
    const bool wholeMovie = movie && request.Frames.empty() && (outPattern || movieOut);
    const bool sequence = !request.Frames.empty() || wholeMovie;
    if (!sequence && !request.Fps.empty()) {
        throw UsageError("--fps: only with --frames (or a movie INPUT rendered whole); one frame's time is --time "
                         "and --time-scale");
    }
    if (request.Slice && !sequence) {
        throw UsageError(fmt::format("--slice {}/{}: only with --frames, whose frames it shares out",
                                     request.Slice->Index, request.Slice->Count));
    }
    if (request.Resume && request.Checksum) {
        throw UsageError("--resume: --checksum writes no files, so there is none to skip");
    }
    // Every frame of the range, whatever this task's slice of it: the checks that follow
    // judge the whole range, so that every task of an array job agrees on it.
    FrameRange range{0, 0};
    job.Frames = FrameList::Of(range);
    if (sequence) {
        if (options.TimeGiven()) {
            throw UsageError("--time and --time-scale: not with --frames, which sets the times (see --fps)");
        }
        range = wholeMovie ? FrameRange{0, movie->Frames - 1} : FrameRange::Parse(request.Frames);
        job.Frames = FrameList::Of(range);
        if (!request.Fps.empty()) {
            job.Timing = FrameRate::Parse(request.Fps);
        } else if (movieRate) {
            job.Timing = movieRate;
        } else {
            if (movie) console.Note(fmt::format("{} gives no frame rate: its frames are timed at 30 per second "
                                                "(--fps sets another)",
                                                input));
            job.Timing = FrameRate::Parse("30");
        }
        job.Timing->TimeOf(range.Last);  // refuses a range past the 32-bit time before anything runs
        job.Described = fmt::format("frames {}-{}", range.First, range.Last);
        if (request.Slice) {
            job.Frames = request.Slice->Of(job.Frames);
            const std::string slice =
                fmt::format("slice {}/{} of {}-{}", request.Slice->Index, request.Slice->Count, range.First, range.Last);
            job.Described = job.Frames.Empty() ? fmt::format("no frames ({})", slice)
                                               : fmt::format("frames {}-{} ({})", job.Frames.First(),
                                                             job.Frames.Last(), slice);
        }
    }
    job.Report = sequence || request.Resume;
    if (!sequence && (inPattern || outPattern)) {
        throw UsageError(fmt::format("\"{}\" has a frame-number pattern: give --frames FIRST-LAST",
                                     inPattern ? input : output));
    }
    if (!Files::Available() && !movieIn && !movieOut && (!card || !output.empty())) {
        const std::string& named = card ? output : input;
        throw UsageError(request.Sheet ? fmt::format("{}: this quivara was built without image file support, which "
                                                     "a sheet needs",
                                                     named)
                                       : fmt::format("{}: this quivara was built without image file support; use "
                                                     "builtin:testcard with --checksum",
                                                     named));
    }

    // ---- Where the renders go -----------------------------------------------------------
    const auto outputPath = [&](std::int64_t n) { return outPattern ? outPattern->Expand(n) : output; };
    // Calls f with each output file that exists already, found by listing its folder.
    const auto forEachExistingOutput = [&](const auto& f) {
        if (!outPattern) {
            std::error_code ec;
            if (fs::exists(fs::symlink_status(output, ec))) f(output);
            return;
        }
        for (const auto& [n, path] : ExistingFrames(*outPattern, job.Frames, false, stop)) f(path);
    };
    // A file that holds every frame is written whole by one task.
    const auto refuseOneFile = [&] {
        if (!request.Slice && !request.Resume) return;
        throw UsageError(fmt::format("{}: \"{}\" is one file holding every frame; give a frame-number pattern like "
                                     "shot.####.exr to have a file per frame",
                                     request.Slice ? "--slice" : "--resume", output));
    };
    bool animation = false;
    Files::OutputFormat format;
    std::string animationFormat;
    if (movieOut) {
        refuseOneFile();
        CheckOutputFolder(output);
        if (paths.OnlyOutput) CheckTestCardTarget(request.Command, output, true);
    } else if (!output.empty()) {
        format = CheckOutput(outputPath(range.First));
        if (paths.OnlyOutput) {
            forEachExistingOutput([&](const std::string& path) { CheckTestCardTarget(request.Command, path, false); });
        }
        if (range.Count() > 1 && !outPattern) {
            if (!format.HoldsFrames) {
                throw UsageError(fmt::format("\"{}\": {} frames need a frame-number pattern like shot.####.png "
                                             "(or one movie: .mp4, .mov, .mkv, .webm or .gif)",
                                             output, range.Count()));
            }
            refuseOneFile();
            animation = true;
            animationFormat = format.Name;
        }
        if (request.Resume && !format.HoldsNote) {
            throw UsageError(fmt::format("--resume: {} files keep no note of the settings and input they were "
                                         "rendered from, so a frame already made cannot be told from one to make; "
                                         "write OpenEXR (.exr), PNG (.png) or DPX (.dpx)",
                                         FormatWord(output)));
        }
    }
    if (!sequence && !output.empty()) job.Described = output;
    // A slice with no frames (more tasks than frames) has nothing to do: done.
    if (job.Frames.Empty()) return job;

    // ---- Where the pictures come from -----------------------------------------------------
    job.Depth = options.FrameDepth();
    Files::PixelLayout layout;
    std::set<std::string> inputFiles;  // canonical, so that no output replaces one
    Size inputSize;  // before any proxy
    bool animated = false;  // an animated image file, read frame by frame
    std::function<std::string(std::int64_t)> inputIdentity;  // none for the test card
    std::unique_ptr<Files::InputFile> file;  // a still's, opened once: what it holds, then its pixels
    const std::optional<Standin::Depth> depthGiven =
        options.DepthGiven() ? std::optional(job.Depth) : std::nullopt;
    std::uint64_t frameBytes = 0;  // what a frame read from a file takes, from the first one's header
    if (card) {
        layout = TestCardLayout(job.Depth);
        inputSize = options.FrameSize();
    } else if (movie) {
        inputFiles.insert(Canonical(input));
        layout = MovieLayout(*movie);
        if (!options.DepthGiven()) job.Depth = layout.RenderDepth();
        inputSize = Size{movie->Width, movie->Height};
        if (range.Last >= movie->Frames) {
            throw std::runtime_error(fmt::format("{}: has {} frames, 0 to {}; --frames {} goes past its end", input,
                                                 movie->Frames, movie->Frames - 1, request.Frames));
        }
        if (!sequence && movie->Frames > 1) {
            console.Note(request.Sheet ? fmt::format("{} holds {} frames; rendering the first", input, movie->Frames)
                                       : fmt::format("{} holds {} frames; rendering the first (--frames 0-{} renders "
                                                     "them all)",
                                                     input, movie->Frames, movie->Frames - 1));
        }
        inputIdentity = [input](std::int64_t) { return FileIdentity(input); };
    } else {
        std::vector<std::pair<std::int64_t, std::string>> inputFrames;
        if (inPattern) {
            inputFrames = ExistingFrames(*inPattern, job.Frames, true, stop);
            CheckFramesExist(job.Frames, inputFrames, *inPattern, input);
        }
        const std::string first = inPattern ? inPattern->Expand(job.Frames.First()) : input;
        file = Files::OpenImage(first);
        const Files::ImageFileInfo info = file->Info();
        if (!info.ChannelNote.empty()) console.Note(fmt::format("{}: {}", input, info.ChannelNote));
        layout = info.Layout;
        if (!options.DepthGiven()) job.Depth = layout.RenderDepth();
        inputSize = Size{layout.Data.Width, layout.Data.Height};
        frameBytes = FrameBytes(info, depthGiven, job.Frame);
        const int images = inPattern ? 1 : info.Images;
        animated = sequence && !inPattern && (info.Movie || images > 1);
        if (!sequence && images > 1) {
            console.Note(request.Sheet ? fmt::format("{} holds {} images; rendering the first", input, images)
                                       : fmt::format("{} holds {} images; rendering the first (--frames 0-{} renders "
                                                     "them all)",
                                                     input, images, images - 1));
        }
        if (inPattern) {
            for (const auto& [n, path] : inputFrames) inputFiles.insert(Canonical(path));
            inputIdentity = [pattern = *inPattern](std::int64_t n) { return FileIdentity(pattern.Expand(n)); };
        } else {
            inputFiles.insert(Canonical(input));
            inputIdentity = [input](std::int64_t) { return FileIdentity(input); };
        }
    }
    // The plate is never replaced by its own render: a user who means it can rename.
    // An output that does not exist yet is no input, since every input does.
    if (!output.empty() && !inputFiles.empty()) {
        forEachExistingOutput([&](const std::string& path) {
            if (inputFiles.count(Canonical(path)) != 0) {
                throw UsageError(fmt::format("\"{}\": the output would overwrite the input it is rendered from", path));
            }
        });
    }
    if (options.DepthGiven()) {
        layout.Type = job.Depth == Standin::Depth::Bits8 ? Files::SampleType::UInt8 : Files::SampleType::UInt16;
    }

    // ---- What each file notes it was made from, and the frames already made ---------------
    if (!output.empty() && !request.Sheet && !animation && !movieOut) {
        const std::string picture =
            card ? fmt::format("test card {}x{}", options.FrameSize().Width, options.FrameSize().Height) : "";
        job.Notes.emplace(SharedSettings(request, job, layout, picture), inputIdentity);
    }
    FrameList made;  // frames left out because their files are made
    if (request.Resume) {
        if (!Files::KeepsNote(format, layout)) {
            throw UsageError(fmt::format("--resume: {} keeps the DPX user data of {}, so it has no room for the note "
                                         "of what it was rendered from; write OpenEXR (.exr) or PNG (.png)",
                                         output, input));
        }
        FrameList todo;
        job.Frames.ForEach([&](std::int64_t n) {
            if (Files::ReadNote(outputPath(n)) == job.Notes->For(n)) {
                made.Append(n);
            } else {
                todo.Append(n);
            }
        });
        job.Frames = std::move(todo);
        job.Skipped = made.Count();
        if (job.Frames.Empty()) return job;
    }

    std::shared_ptr<const HostImage> still;  // the picture of every frame, when there is one
    if (card) {
        const Size size = options.FrameSize();
        still = PrepareInput(std::make_shared<const HostImage>(Standin::MakeTestCard(size.Width, size.Height, job.Depth)),
                             job.Depth, job.Frame);
        job.Input = MakeStillSource(still, layout);
    } else if (movie) {
        auto reader = Movies::OpenMovie(input, *movie, job.Frames.First(), job.Frames.Last() - job.Frames.First() + 1,
                                        job.Depth, stop, console);
        if (sequence) {
            job.Input = MakeMoviePipeSource(std::move(reader), layout, job.Depth, job.Frame, movie->Frames, movieRate);
            // One decoder gives every frame in order: those already made between the first
            // and the last to render are read and dropped.
            FrameList between = made.Filter([&](std::int64_t n) { return n > job.Frames.First() && n < job.Frames.Last(); });
            if (!between.Empty()) job.Input = DropFrames(std::move(job.Input), std::move(between));
        } else {
            auto first = std::make_shared<const HostImage>(reader->Read(0));
            if (request.Sheet && !options.DownsampleGiven() && first->Width() > SheetTileWidth) {
                job.Frame.DownsampleX = job.Frame.DownsampleY =
                    Ratio{SheetTileWidth, static_cast<std::uint32_t>(first->Width())};
            }
            still = PrepareInput(std::move(first), job.Depth, job.Frame);
            job.Input = MakeStillSource(still, layout);
        }
    } else if (inPattern) {
        // Each frame is read when it starts, and written as its own file holds its pixels.
        job.Input = MakeSequenceSource(*inPattern, input, depthGiven, job.Frame, console);
        // One at a time, the order leaves no tail to shorten: the frames' own order.
        if (!animation && !movieOut && request.Jobs != 1) {
            job.Order = LargestFirst(job.Frames, [&](std::int64_t n) { return inPattern->Expand(n); });
        }
        if (request.Jobs == 0) job.MostAtOnce = FitInMemory(frameBytes, job.Frames.Count(), "frame", console);
    } else if (animated) {
        auto reader = Files::OpenFrames(input, int(std::min<std::int64_t>(job.Frames.First(), INT32_MAX)));
        job.Input = MakeMovieSource(std::move(reader), input, job.Depth, job.Frame, console);
        if (const auto frames = job.Input->Frames(); frames && range.Last >= *frames) {
            throw std::runtime_error(fmt::format("{}: has {} frames, 0 to {}; --frames {} goes past its end", input,
                                                 *frames, *frames - 1, request.Frames));
        }
    } else {
        Files::LoadedImage loaded = file->Read();
        NoteClipping(console, input, loaded);
        if (request.Sheet && !options.DownsampleGiven() && loaded.Pixels.Width() > SheetTileWidth) {
            // Each tile a proxy render of the full picture, as a host previews it.
            job.Frame.DownsampleX = job.Frame.DownsampleY =
                Ratio{SheetTileWidth, static_cast<std::uint32_t>(loaded.Pixels.Width())};
        }
        inputSize = Size{loaded.Pixels.Width(), loaded.Pixels.Height()};
        still = PrepareInput(std::make_shared<const HostImage>(std::move(loaded.Pixels)), job.Depth, job.Frame);
        job.Input = MakeStillSource(still, layout);
    }

    if (still && request.Jobs == 0 && job.Frames.Count() > 1 && !request.Sheet) {
        // Each frame of a still needs only its render's memory: the input is shared.
        job.MostAtOnce = FitInMemory(RenderBytes(still->Width(), still->Height(), job.Depth), job.Frames.Count(),
                                     "frame", console);
    }

    // ---- The sink -------------------------------------------------------------------------
    if (request.Sheet) {
        ParamSweep sweep = PopupSweep(options.Params(), request.Sheet->Popup);
        Files::ContactSheet sheet = LayOutSheet(still->Width(), still->Height(), sweep.Labels, request.Sheet->Columns);
        job.Frames = FrameList::Of(FrameRange{0, std::int64_t(sweep.Values.size()) - 1});
        job.Sweep = std::move(sweep);
        job.ItemName = "tile";
        job.Output = MakeSheetSink(output, std::move(sheet), job.Depth, stop);
    } else if (request.Checksum) {
        job.Output = MakeChecksumSink(sequence);
    } else if (movieOut) {
        const bool deep = job.Depth == Standin::Depth::Bits16;
        Movies::Encoding encoding =
            Movies::ChooseEncoding(output, request.VideoCodec, request.VideoQuality, layout.Alpha(), deep);
        // What the test card made may be replaced by the next one; nothing else.
        if (card) encoding.Note = Movies::TestCardNote;
        const Size size = ProxySize(inputSize.Width, inputSize.Height, job.Frame);
        Movies::CheckFrameSize(output, encoding, size.Width, size.Height);
        if (layout.Alpha() && !encoding.KeepsAlpha) {
            console.Note(fmt::format("{}: {} holds no alpha, so the frames' transparency is left out (.mov with "
                                     "ProRes 4444 and .mkv keep it)",
                                     output, encoding.Label));
        }
        if (deep && !encoding.KeepsDeep) {
            console.Note(fmt::format("{}: {} here holds 8 bits a channel, so the 16-bit frames lose their low bits "
                                     "(.mkv keeps 16, .mov 10)",
                                     output, encoding.Label));
        }
        if (encoding.Palette) {
            const double bytes = double(job.Frames.Count()) * size.Width * size.Height * 4;
            if (bytes > double(1u << 30)) {
                console.Note(fmt::format("{}: ffmpeg holds all {} frames ({:.1f} GB) until it has made their "
                                         "palette; a movie holds them in little memory",
                                         output, job.Frames.Count(), bytes / 1e9));
            }
        }
        std::optional<Movies::AudioCopy> audio;
        if (movie && movie->Audio && encoding.HoldsAudio && !request.NoAudio) {
            if (!Movies::AudioFits(output, movie->AudioCodec)) {
                throw UsageError(fmt::format("{}: the audio of {} is {}, which a {} file does not hold as it is; give "
                                             "--no-audio, or write .mkv, which holds any",
                                             output, input, movie->AudioCodec, encoding.Extension));
            }
            audio = Movies::AudioCopy{input, 0, std::nullopt};
            if (!wholeMovie && movieRate) {
                // The sound of the frames rendered, from the first one's time in the input.
                const double frameSeconds = double(movieRate->FrameDuration) / double(movieRate->TimeScale);
                audio->Start = double(job.Frames.First()) * frameSeconds;
                audio->Duration = double(job.Frames.Count()) * frameSeconds;
            }
            console.Note(fmt::format("the audio of {} is copied into {} unchanged (--no-audio leaves it out)", input,
                                     output));
            if (movieRate && job.Timing && (std::uint64_t(job.Timing->TimeScale) * movieRate->FrameDuration !=
                                            std::uint64_t(movieRate->TimeScale) * job.Timing->FrameDuration)) {
                console.Note(fmt::format("--fps {} is not the {} fps of {}: its audio, copied as it is, will not keep "
                                         "time with the frames",
                                         RateText(*job.Timing), RateText(*movieRate), input));
            }
        }
        FrameRate playback = job.Timing.value_or(FrameRate{});
        if (std::string(encoding.Muxer) == "gif") {
            const FrameRate::GifDelay delay = playback.ForGif();
            if (delay.Clamped) {
                NoteGifRate(console, request.Fps, output, delay);
                playback = FrameRate{100, delay.Hundredths};
            }
        }
        job.Output = MakeMovieSink(output, encoding, playback, std::move(audio), stop);
    } else if (animation) {
        double fps = double(job.Timing->TimeScale) / job.Timing->FrameDuration;
        if (animationFormat == "gif") {
            const FrameRate::GifDelay delay = job.Timing->ForGif();
            fps = 100.0 / delay.Hundredths;
            if (delay.Clamped) NoteGifRate(console, request.Fps, output, delay);
        }
        job.Output = MakeAnimationSink(output, fps, stop);
    } else {
        job.Output = MakeFileSink(output, outPattern, stop);
    }
    return job;
}

}  // namespace Quivara::Cli

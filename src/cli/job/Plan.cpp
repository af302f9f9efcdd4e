#include "cli/job/Plan.h"

#include "cli/job/FrameTimes.h"
#include "cli/job/Inputs.h"
#include "cli/job/JobKinds.h"
#include "cli/job/Notes.h"
#include "cli/job/PlanSteps.h"
#include "cli/job/Sinks.h"
#include "cli/job/Sources.h"
#include "cli/job/Workers.h"
#include "cli/movies/Containers.h"
#include "cli/movies/Movies.h"
#include "standin/TestCard.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <system_error>

namespace Quivara::Cli {
namespace {

namespace fs = std::filesystem;
using Standin::HostImage;

constexpr std::string_view NameField = "{name}";
// The last frame number --frames takes, and so the last a numbered input's files are
// looked for at without it.
constexpr std::int64_t LastFrameNumber = 99999999;

// What every job starts from: the effect's values and the host's, as the settings give them.
RenderJob StartJob(const JobSettings& s) {
    RenderJob job;
    job.Frame = s.Effect.Frame;
    job.Params = s.Effect.Values;
    job.Jobs = s.Jobs;
    job.Depth = s.Effect.Depth;
    job.Writing.Background = s.Background ? std::optional(s.Background->Value) : std::nullopt;
    job.Writing.JpegQuality = s.JpegQuality;
    CheckDownsampling(job.Frame, s.Effect.DownsampleOptions);
    return job;
}

// ---- Several stills ---------------------------------------------------------------------

// --jpeg-quality with no JPEG to write is a mistake, not a setting to ignore.
[[noreturn]] void RefuseJpegQuality(const std::string& output) {
    throw UsageError(output.empty() ? std::string("--jpeg-quality: only for a JPEG OUTPUT (.jpg); --checksum writes "
                                                  "no file")
                                    : fmt::format("--jpeg-quality: only for a JPEG OUTPUT (.jpg), which \"{}\" is not",
                                                  output));
}

// INPUT... into a folder or a {name} pattern, or their checksums. Every check that needs no
// pixel is made here, for all of them; each file is read only when its turn comes, and a
// file that fails is its own failure.
RenderJob PlanStills(const JobSettings& s, const JobShape& shape, RunContext& run) {
    Console& console = run.Console();
    RenderJob job = StartJob(s);
    if (s.Effect.SizeGiven) throw UsageError("--size: only for the built-in test card, not for several inputs");
    if (s.Frames || s.Fps || s.Slice || s.Resume) {
        const char* option = s.Frames ? "--frames" : s.Fps ? "--fps" : s.Slice ? "--slice" : "--resume";
        throw UsageError(fmt::format("{}: only with one INPUT; several inputs are stills", option));
    }
    if (s.Movie.Given()) throw UsageError("--video-codec, --video-quality and --no-audio: only for a movie OUTPUT");
    const std::vector<std::string>& inputs = shape.Inputs;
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
    const std::optional<Standin::Depth> depthGiven = s.Effect.DepthGiven ? std::optional(job.Depth) : std::nullopt;
    const std::int64_t count = std::int64_t(inputs.size());
    job.Frames = FrameList::Of(FrameRange{0, count - 1});
    job.ItemName = "file";
    job.IndependentItems = inputs;
    job.Order = LargestFirst(job.Frames, [&](std::int64_t n) { return inputs[std::size_t(n)]; });
    job.Input = MakeFilesSource(inputs, depthGiven, job.Frame, s.Limits, console);
    if (s.Jobs == 0 && count > 1) {
        const std::int64_t largest = job.Order.empty() ? 0 : job.Order.front();
        job.MostAtOnce =
            FramesInMemory(inputs[std::size_t(largest)], s.Limits, count, "file", depthGiven, job.Frame, console);
    }
    if (shape.Output == OutputKind::Checksums) {
        if (s.JpegQuality != 0) RefuseJpegQuality("");
        job.Output = MakeChecksumSink(false, inputs);
        return job;
    }

    // Each input's output, checked before anything renders.
    const std::string& into = shape.OutputPath;
    const bool folder = into.find(NameField) == std::string::npos;
    std::vector<std::string> outputs;
    std::vector<OutputHolds> holds;
    std::map<std::string, OutputHolds> formatHolds;  // by extension
    bool anyJpeg = false;
    std::map<std::string, std::size_t> written;  // canonical output: the input it is from
    std::set<std::string> inputFiles;
    for (const std::string& in : inputs) inputFiles.insert(Canonical(in));
    std::set<std::string> folders;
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
        const std::string ext = fs::path(out).extension().string();
        if (!formatHolds.contains(ext)) {
            const std::optional<Files::OutputFormat> format = Files::FindOutputFormat(out);
            if (!format) {
                throw UsageError(fmt::format("{}: no image format writes \"{}\" files; try .png, .tif, .exr, .jpg, "
                                             ".dpx or .ppm",
                                             out, ext.empty() ? "(no extension)" : ext));
            }
            formatHolds.emplace(ext, StillHolds(*format, out));
            anyJpeg = anyJpeg || format->Name == "jpeg";
        }
        holds.push_back(formatHolds.at(ext));
        outputs.push_back(std::move(out));
    }
    if (s.JpegQuality != 0 && !anyJpeg) RefuseJpegQuality(into);
    job.Output = MakeFilesSink(std::move(outputs), std::move(holds), std::make_shared<RunLosses>(console),
                               folder ? fmt::format("into {}", into) : fmt::format("as {}", into), run.Stop());
    return job;
}

// ---- One input --------------------------------------------------------------------------

// One job of one input being planned: what each step reads, and what it makes.
struct Planning {
    Planning(const JobSettings& settings, const JobShape& shape, RunContext& run)
        : S(settings), Options(settings.Effect), Shape(shape), Notes(run.Console()), Stop(run.Stop()),
          Job(StartJob(settings)) {}

    const JobSettings& S;
    const EffectSettings& Options;
    const JobShape& Shape;
    Console& Notes;
    const StopToken& Stop;
    RenderJob Job;

    std::optional<FramePattern> InPattern, OutPattern;
    std::optional<Movies::MovieInfo> Movie;  // what ffprobe says of a movie input
    std::optional<FrameRate> MovieRate;
    std::int64_t Images = 0;  // an animated file's frames
    std::optional<DelayTimes> Delays;  // their own times, from the file's delays
    std::optional<FrameList> Found;  // a numbered input's frames found, without --frames
    // Every frame of the range, whatever this task's slice of it: the checks judge the whole
    // range, so that every task of an array job agrees on it.
    FrameRange Range{0, 0};
    Files::OutputFormat Format;  // of a file output
    Files::PixelLayout Layout;  // how the input holds its pixels
    std::set<std::string> InputFiles;  // canonical, so that no output replaces one
    Size InputSize;  // before any proxy
    std::function<std::string(std::int64_t)> InputIdentity;  // none for the test card
    std::unique_ptr<Files::InputFile> File;  // a still's, opened once: what it holds, then its pixels
    std::uint64_t FrameBytes = 0;  // what a frame in flight takes
    FrameList Made;  // frames left out because their files are made
    std::shared_ptr<const HostImage> Still;  // the picture of every frame, when there is one

    const std::string& Input() const { return Shape.InputPath; }
    const std::string& Output() const { return Shape.OutputPath; }
    bool Sequence() const { return Shape.Sequence; }
    // Every frame of the input, as --frames is not given to choose.
    bool Whole() const { return !S.Frames && Sequence(); }
    bool WholeMovie() const { return Movie && Whole(); }
    bool Animated() const { return Shape.Input == InputKind::Animated; }
    std::string OutputPath(std::int64_t n) const { return OutPattern ? OutPattern->Expand(n) : Output(); }
    // --frames as given, for messages about the frames it asks for.
    std::string FramesText() const { return S.Frames ? S.Frames->Text : fmt::format("{}-{}", Range.First, Range.Last); }
    std::optional<Standin::Depth> DepthGiven() const {
        return Options.DepthGiven ? std::optional(Job.Depth) : std::nullopt;
    }
    // Calls f with each output file that exists already, found by listing its folder.
    template <class F>
    void ForEachExistingOutput(const F& f) const {
        if (!OutPattern) {
            std::error_code ec;
            if (fs::exists(fs::symlink_status(Output(), ec))) f(Output());
            return;
        }
        for (const auto& [n, path] : ExistingFrames(*OutPattern, Job.Frames, false, Stop)) f(path);
    }
};

// A numbered input without --frames: the frames there are, from the first to the last.
// Those missing between them are left out, with a note; --frames, which asks for every
// frame of its range, refuses a gap instead.
void FindNumberedFrames(Planning& p) {
    const FrameList any = FrameList::Of(FrameRange{0, LastFrameNumber});
    const auto found = ExistingFrames(*p.InPattern, any, true, p.Stop);
    if (found.empty()) {
        const std::string folder = p.InPattern->FolderPart();
        throw std::runtime_error(fmt::format("{}: no file in {} is named by this frame-number pattern (like {}); "
                                             "check the numbering: #### pads to 4 digits, # does not pad",
                                             p.Input(), folder.empty() ? "this folder" : folder,
                                             p.InPattern->Expand(1)));
    }
    FrameList frames;
    for (const auto& [n, path] : found) frames.Append(n);
    const FrameList span = FrameList::Of(FrameRange{frames.First(), frames.Last()});
    if (frames.Count() != span.Count()) {
        p.Notes.Note(fmt::format("{}: {}; rendering the {} there are (--frames {}-{} refuses a gap)", p.Input(),
                                 MissingFrames(span, found), frames.Count(), span.First(), span.Last()));
    }
    p.Found = std::move(frames);
}

// What the options allow of this input and output, before any file is read (but a
// movie's probe and an animated file's header, which the frames depend on).
void CheckOptions(Planning& p) {
    const JobSettings& s = p.S;
    const bool card = p.Shape.Input == InputKind::TestCard;
    const std::string& input = p.Input();
    std::error_code ec;
    if (!card && input.starts_with("builtin:") && !fs::exists(input, ec)) {
        throw UsageError(fmt::format("{}: no such built-in input; the one there is builtin:testcard", input));
    }
    if (p.Options.SizeGiven && !card) {
        throw UsageError(fmt::format("--size: only for the built-in test card, not for {}", input));
    }
    if (card && (p.Options.FrameSize.Width == 0 || p.Options.FrameSize.Height == 0)) {
        throw UsageError(fmt::format("--size \"{}\": a frame without pixels renders nothing; give at least 1x1 "
                                     "(quivara trace passes any size to the effect)",
                                     p.Options.SizeText));
    }
    if (card && !WithinSampleReach(p.Options.FrameSize.Width, p.Options.FrameSize.Height)) {
        throw UsageError(fmt::format("--size \"{}\": at most {} pixels a side, where the host's 16.16 sample positions "
                                     "reach (quivara trace passes any size to the effect)",
                                     p.Options.SizeText, MaxSampledSide));
    }
    const bool numbered = p.Shape.Output != OutputKind::Sheet;  // a sheet's name is only a name
    if (p.Shape.Input == InputKind::Sequence) p.InPattern = FramePattern::Find("INPUT", input);
    if (p.Shape.Output == OutputKind::Numbered && numbered) p.OutPattern = FramePattern::Find("OUTPUT", p.Output());
    const bool movieIn = p.Shape.Input == InputKind::Movie;
    const bool movieOut = p.Shape.Output == OutputKind::Movie;
    if ((movieIn || movieOut) && !Movies::Available()) {
        throw UsageError(fmt::format("{}: this quivara was built without movie support", movieIn ? input : p.Output()));
    }
    if (!movieOut && s.Movie.Given()) {
        const char* option = !s.Movie.Codec.empty()     ? "--video-codec"
                             : !s.Movie.Quality.empty() ? "--video-quality"
                                                        : "--no-audio";
        throw UsageError(fmt::format("{}: only for a movie OUTPUT ({})", option, Movies::OfferedMovies(false)));
    }
    if (movieIn || movieOut) {
        // Both, before anything renders: ffprobe reads what ffmpeg writes back.
        Movies::RequireProgram("ffmpeg");
        Movies::RequireProgram("ffprobe");
    }
    if (movieIn) {
        // The first frame this task decodes, when --frames gives it: the probe then also
        // lists the packets the decoder seeks by (the frames left after --resume start no
        // earlier).
        std::int64_t first = 0;
        if (s.Frames) {
            const FrameList frames = FrameList::Of(s.Frames->Value);
            const FrameList mine = s.Slice ? s.Slice->Of(frames) : frames;
            first = mine.Empty() ? 0 : mine.First();
        }
        p.Movie = Movies::ProbeMovie(input, p.Stop, first);
        if (p.Movie->FrameRate) p.MovieRate = RateOf(*p.Movie->FrameRate);
    }
    if (p.Animated()) {
        // Opened once, now: its frames and their delays decide the range and the times.
        p.File = Files::OpenImage(input, s.Limits);
        p.Images = p.File->Info().Images;
        p.Delays = TimesOfDelays(p.File->Info().Delays);
    }
    if (p.InPattern && !s.Frames) FindNumberedFrames(p);
    if (!p.Sequence() && s.Fps) {
        throw UsageError("--fps: only with --frames (or a movie, animated or numbered INPUT rendered whole); one "
                         "frame's time is --time and --time-scale");
    }
    if (s.Slice && !p.Sequence()) {
        throw UsageError(fmt::format("--slice {}/{}: only with --frames (or an INPUT rendered whole), whose frames it "
                                     "shares out",
                                     s.Slice->Index, s.Slice->Count));
    }
    if (s.Resume && s.Checksum) throw UsageError("--resume: --checksum writes no files, so there is none to skip");
}

// What a rate says of the frames, for notes: "10 per second", or "0.05 to 3 s each".
std::string DelaysText(const DelayTimes& times) {
    if (times.Starts.empty()) {
        return fmt::format("{:g} per second", double(times.Rate.TimeScale) / times.Rate.FrameDuration);
    }
    std::int64_t shortest = INT64_MAX, longest = 0;
    for (std::size_t n = 0; n + 1 < times.Starts.size(); ++n) {
        shortest = std::min(shortest, times.Starts[n + 1] - times.Starts[n]);
        longest = std::max(longest, times.Starts[n + 1] - times.Starts[n]);
    }
    const double scale = times.Rate.TimeScale;
    return fmt::format("{:g} to {:g} s each", double(shortest) / scale, double(longest) / scale);
}

// Each frame's time: at --fps, at a movie's own rate, at an animated file's own delays
// (on their time scale, exact), or else 30 per second.
void PlanTimes(Planning& p) {
    const JobSettings& s = p.S;
    RenderJob& job = p.Job;
    if (s.Fps) {
        job.Timing = s.Fps->Value;
        if (p.Delays) {
            p.Notes.Note(fmt::format("--fps {}: the frames of {} are timed at that rate, not by its own delays ({})",
                                     s.Fps->Text, p.Input(), DelaysText(*p.Delays)));
        }
    } else if (p.MovieRate) {
        job.Timing = p.MovieRate;
    } else if (p.Delays) {
        job.Timing = p.Delays->Rate;
        job.FrameStarts = p.Delays->Starts;
        if (p.Delays->Quick > 0) {
            p.Notes.Note(fmt::format("{}: {} of its frames {} a delay under 0.02 s, which players show for 0.1 s; "
                                     "they are timed so",
                                     p.Input(), p.Delays->Quick, p.Delays->Quick == 1 ? "has" : "have"));
        }
    } else {
        if (p.Movie) {
            p.Notes.Note(fmt::format("{} gives no frame rate: its frames are timed at 30 per second (--fps sets "
                                     "another)",
                                     p.Input()));
        } else if (p.Animated()) {
            p.Notes.Note(fmt::format("{}: the image library gives no delays of its frames: they are timed at 30 per "
                                     "second (--fps sets another)",
                                     p.Input()));
        }
        job.Timing = FrameRate{};
    }
    // A range past the 32-bit time is refused before anything runs.
    if (job.FrameStarts.empty()) {
        job.Timing->TimeOf(p.Range.Last);
    } else if (const std::int64_t last = job.FrameStarts[std::size_t(p.Range.Last)]; last > INT32_MAX) {
        throw std::runtime_error(fmt::format("{}: frame {} is at {} s, past the host's 32-bit time at a time scale "
                                             "of {} (--fps sets a steady rate)",
                                             p.Input(), p.Range.Last, double(last) / job.Timing->TimeScale,
                                             job.Timing->TimeScale));
    }
}

// The frames, their times, and the slice of them this task renders.
void PlanFrames(Planning& p) {
    const JobSettings& s = p.S;
    RenderJob& job = p.Job;
    job.Frames = FrameList::Of(p.Range);
    if (p.Sequence()) {
        if (p.Options.TimeGiven) {
            throw UsageError(s.Frames ? "--time and --time-scale: not with --frames, which sets the times (see --fps)"
                                      : fmt::format("--time and --time-scale: not for the frames of {}, each of "
                                                    "which has its own time (see --fps)",
                                                    p.Input()));
        }
        p.Range = p.Found         ? FrameRange{p.Found->First(), p.Found->Last()}
                  : !p.Whole()    ? s.Frames->Value
                  : p.Movie       ? FrameRange{0, p.Movie->Frames - 1}
                                  : FrameRange{0, p.Images - 1};
        job.Frames = p.Found ? *p.Found : FrameList::Of(p.Range);
        if (p.Animated() && p.Range.Last >= p.Images) {
            throw std::runtime_error(fmt::format("{}: has {} frames, 0 to {}; --frames {} goes past its end", p.Input(),
                                                 p.Images, p.Images - 1, p.FramesText()));
        }
        PlanTimes(p);
        job.Described = fmt::format("frames {}-{}", p.Range.First, p.Range.Last);
        if (s.Slice) {
            job.Frames = s.Slice->Of(job.Frames);
            const std::string slice =
                fmt::format("slice {}/{} of {}-{}", s.Slice->Index, s.Slice->Count, p.Range.First, p.Range.Last);
            job.Described = job.Frames.Empty() ? fmt::format("no frames ({})", slice)
                                               : fmt::format("frames {}-{} ({})", job.Frames.First(),
                                                             job.Frames.Last(), slice);
        }
    }
    job.Report = p.Sequence() || s.Resume;
    if (!p.Sequence() && (p.InPattern || p.OutPattern)) {
        throw UsageError(fmt::format("\"{}\" has a frame-number pattern: give --frames FIRST-LAST",
                                     p.InPattern ? p.Input() : p.Output()));
    }
    const bool movie = p.Shape.Input == InputKind::Movie || p.Shape.Output == OutputKind::Movie;
    const bool card = p.Shape.Input == InputKind::TestCard;
    if (!Files::Available() && !movie && (!card || !p.Output().empty())) {
        const std::string& named = card ? p.Output() : p.Input();
        throw UsageError(s.Sheet ? fmt::format("{}: this quivara was built without image file support, which a sheet "
                                               "needs",
                                               named)
                                 : fmt::format("{}: this quivara was built without image file support; use "
                                               "builtin:testcard with --checksum",
                                               named));
    }
}

// Where the renders go, checked before anything renders: the folder, the format, and the
// file a test card would replace.
void CheckOutputTarget(Planning& p) {
    const JobSettings& s = p.S;
    // A file that holds every frame is written whole by one task.
    const auto refuseOneFile = [&] {
        if (!s.Slice && !s.Resume) return;
        throw UsageError(fmt::format("{}: \"{}\" is one file holding every frame; give a frame-number pattern like "
                                     "shot.####.exr to have a file per frame",
                                     s.Slice ? "--slice" : "--resume", p.Output()));
    };
    switch (p.Shape.Output) {
    case OutputKind::Checksums: break;
    case OutputKind::Movie:
        refuseOneFile();
        CheckOutputFolder(p.Output());
        if (p.Shape.OnlyOutput) CheckTestCardTarget(s.Command, p.Output(), true, s.Limits, p.Stop);
        break;
    case OutputKind::File:
    case OutputKind::Numbered:
    case OutputKind::Animation:
    case OutputKind::Sheet:
    case OutputKind::Folder:
        p.Format = CheckOutput(p.OutputPath(p.Range.First), s.Sheet.has_value());
        if (p.Shape.OnlyOutput) {
            p.ForEachExistingOutput(
                [&](const std::string& path) { CheckTestCardTarget(s.Command, path, false, s.Limits, p.Stop); });
        }
        if (p.Shape.Output == OutputKind::Animation) {
            refuseOneFile();
        } else if (const std::int64_t frames = p.Found ? p.Found->Count() : p.Range.Count();
                   frames > 1 && !p.OutPattern) {
            throw UsageError(fmt::format("\"{}\": {} frames need a frame-number pattern like shot.####.png (or one "
                                         "movie: {})",
                                         p.Output(), frames, Movies::OfferedMovies(true)));
        }
        if (s.Resume && !p.Format.HoldsNote) {
            throw UsageError(fmt::format("--resume: {} files keep no note of the settings and input they were "
                                         "rendered from, so a frame already made cannot be told from one to make; "
                                         "write OpenEXR (.exr), PNG (.png) or DPX (.dpx)",
                                         FormatWord(p.Output())));
        }
        break;
    }
    if (s.JpegQuality != 0 && p.Format.Name != "jpeg") RefuseJpegQuality(p.Output());
    if (!p.Sequence() && !p.Output().empty()) p.Job.Described = p.Output();
}

// ---- Where the pictures come from, by the kind of input ----------------------------------

void ReadTestCardHeader(Planning& p) {
    p.Layout = TestCardLayout(p.Job.Depth);
    p.InputSize = p.Options.FrameSize;
}

void ReadMovieHeader(Planning& p) {
    const Movies::MovieInfo& movie = *p.Movie;
    const std::string& input = p.Input();
    p.InputFiles.insert(Canonical(input));
    p.Layout = MovieLayout(movie);
    if (!p.Options.DepthGiven) p.Job.Depth = p.Layout.RenderDepth();
    p.InputSize = Size{movie.Width, movie.Height};
    // A file cut short says what it declared, and which frames there are.
    if (p.Range.Last >= movie.Frames && !movie.Declared.empty()) {
        throw std::runtime_error(fmt::format("{}: its video ends at frame {}, though the file declares {}; --frames "
                                             "{} asks for frames that never came",
                                             input, movie.Frames - 1, movie.Declared, p.FramesText()));
    }
    if (p.Range.Last >= movie.Frames) {
        throw std::runtime_error(fmt::format("{}: has {} frames, 0 to {}; --frames {} goes past its end", input,
                                             movie.Frames, movie.Frames - 1, p.FramesText()));
    }
    if (!movie.Declared.empty()) {
        p.Notes.Note(fmt::format("{}: its video ends after {} frames (0 to {}), though the file declares {}: it was "
                                 "cut short, or is damaged",
                                 input, movie.Frames, movie.Frames - 1, movie.Declared));
    }
    // The memory limit holds for a movie's frames as for a still's: one frame in flight
    // must fit, and the workers are as many as fit.
    p.FrameBytes = MovieFrameBytes(movie, p.Job.Depth, p.Job.Frame, p.Sequence());
    Files::CheckReadMemory(input, movie.Width, movie.Height, p.FrameBytes, p.S.Limits);
    if (!p.Sequence() && movie.Frames > 1) {
        p.Notes.Note(p.S.Sheet ? fmt::format("{} holds {} frames; rendering the first", input, movie.Frames)
                               : fmt::format("{} holds {} frames; rendering the first (--frames 0-{} renders them "
                                             "all)",
                                             input, movie.Frames, movie.Frames - 1));
    }
    p.InputIdentity = [input](std::int64_t) { return FileIdentity(input); };
}

// A still, an animated file, or the first frame of a sequence, whose header sizes them all.
void ReadFileHeader(Planning& p) {
    const std::string& input = p.Input();
    std::vector<std::pair<std::int64_t, std::string>> inputFrames;
    if (p.InPattern) {
        inputFrames = ExistingFrames(*p.InPattern, p.Job.Frames, true, p.Stop);
        CheckFramesExist(p.Job.Frames, inputFrames, *p.InPattern, input);
    }
    const std::string first = p.InPattern ? p.InPattern->Expand(p.Job.Frames.First()) : input;
    if (!p.File) p.File = Files::OpenImage(first, p.S.Limits);
    const Files::ImageFileInfo info = p.File->Info();
    if (!info.ChannelNote.empty()) p.Notes.Note(fmt::format("{}: {}", input, info.ChannelNote));
    p.Layout = info.Layout;
    if (!p.Options.DepthGiven) p.Job.Depth = p.Layout.RenderDepth();
    p.InputSize = Size{p.Layout.Data.Width, p.Layout.Data.Height};
    p.FrameBytes = FrameBytes(info, p.DepthGiven(), p.Job.Frame);
    const int images = p.InPattern ? 1 : info.Images;
    if (!p.Sequence() && images > 1) {
        p.Notes.Note(p.S.Sheet ? fmt::format("{} holds {} images; rendering the first", input, images)
                               : fmt::format("{} holds {} images; rendering the first (--frames 0-{} renders them "
                                             "all)",
                                             input, images, images - 1));
    }
    if (p.InPattern) {
        for (const auto& [n, path] : inputFrames) p.InputFiles.insert(Canonical(path));
        p.InputIdentity = [pattern = *p.InPattern](std::int64_t n) { return FileIdentity(pattern.Expand(n)); };
    } else {
        p.InputFiles.insert(Canonical(input));
        p.InputIdentity = [input](std::int64_t) { return FileIdentity(input); };
    }
}

// The plate is never replaced by its own render: a user who means it can rename. An
// output that does not exist yet is no input, since every input does.
void CheckNoInputOverwritten(const Planning& p) {
    if (p.Output().empty() || p.InputFiles.empty()) return;
    p.ForEachExistingOutput([&](const std::string& path) {
        if (p.InputFiles.count(Canonical(path)) != 0) {
            throw UsageError(fmt::format("\"{}\": the output would overwrite the input it is rendered from", path));
        }
    });
}

// What an image output leaves out of the renders (a movie's encoding says it with its sink).
void NoteFileLosses(const Planning& p) {
    const OutputKind out = p.Shape.Output;
    if (out != OutputKind::File && out != OutputKind::Numbered && out != OutputKind::Animation &&
        out != OutputKind::Sheet) {
        return;
    }
    Files::PixelLayout layout = p.Layout;
    if (out == OutputKind::Sheet) layout.AlphaName.clear();  // the tiles lie on the sheet's ground
    NoteLosses(p.Notes, p.Output(), StillHolds(p.Format, p.Output()), layout, p.Job.Depth, p.S.Background.has_value());
}

// What each file notes it was made from, and with --resume the frames already made.
void PlanNotesAndResume(Planning& p) {
    const JobSettings& s = p.S;
    RenderJob& job = p.Job;
    const OutputKind out = p.Shape.Output;
    if (out == OutputKind::File || out == OutputKind::Numbered) {
        const bool card = p.Shape.Input == InputKind::TestCard;
        const std::string picture =
            card ? fmt::format("test card {}x{}", p.Options.FrameSize.Width, p.Options.FrameSize.Height) : "";
        job.Notes.emplace(SharedSettings(s, job, p.Layout, picture), p.InputIdentity);
    }
    if (!s.Resume) return;
    if (!Files::KeepsNote(p.Format, p.Layout)) {
        throw UsageError(fmt::format("--resume: {} keeps the DPX user data of {}, so it has no room for the note of "
                                     "what it was rendered from; write OpenEXR (.exr) or PNG (.png)",
                                     p.Output(), p.Input()));
    }
    FrameList todo;
    job.Frames.ForEach([&](std::int64_t n) {
        if (Files::ReadNote(p.OutputPath(n), s.Limits) == job.Notes->For(n)) {
            p.Made.Append(n);
        } else {
            todo.Append(n);
        }
    });
    job.Frames = std::move(todo);
    job.Skipped = p.Made.Count();
}

// ---- The source, by the kind of input ---------------------------------------------------

// Each tile of a sheet a proxy render of the full picture, as a host previews it.
void PreviewSheetTiles(Planning& p, std::int32_t width) {
    if (p.S.Sheet && !p.Options.DownsampleGiven && width > SheetTileWidth) {
        p.Job.Frame.DownsampleX = p.Job.Frame.DownsampleY = Ratio{SheetTileWidth, static_cast<std::uint32_t>(width)};
        const std::string note = SheetWaveNote(p.Options.Params, p.Job.Params, p.Input(), width, SheetTileWidth);
        if (!note.empty()) p.Notes.Note(note);
    }
}

void MakeTestCardSource(Planning& p) {
    const Size size = p.Options.FrameSize;
    p.Still = PrepareInput(std::make_shared<const HostImage>(Standin::MakeTestCard(size.Width, size.Height, p.Job.Depth)),
                           p.Job.Depth, p.Job.Frame);
    p.Job.Input = MakeStillSource(p.Still, p.Layout);
}

void MakeMovieInputSource(Planning& p) {
    RenderJob& job = p.Job;
    auto reader = Movies::OpenMovie(p.Input(), *p.Movie, job.Frames.First(), job.Frames.Last() - job.Frames.First() + 1,
                                    job.Depth, p.Stop, p.Notes);
    if (!p.Sequence()) {
        auto first = std::make_shared<const HostImage>(reader->Read(0));
        PreviewSheetTiles(p, first->Width());
        p.Still = PrepareInput(std::move(first), job.Depth, job.Frame);
        job.Input = MakeStillSource(p.Still, p.Layout);
        return;
    }
    int most = p.S.Jobs == 0 ? FitInMemory(p.FrameBytes, job.Frames.Count(), "frame", p.Notes) : 1024;
    const int wanted = std::min(WorkerCount(p.S.Jobs, job.Frames.Count()), most);
    const std::uint64_t limit = p.S.Limits.MemoryBytes, fit = limit / p.FrameBytes;
    if (fit < std::uint64_t(wanted)) {
        p.Notes.Note(fmt::format("{} frames at a time rather than {}: each takes about {} in flight, and the memory "
                                 "limit is {} (--memory-limit raises it)",
                                 fit, wanted, Mebibytes(p.FrameBytes), Files::ByteCount(limit)));
        most = int(fit);
    }
    job.MostAtOnce = most;
    job.Input = MakeMoviePipeSource(std::move(reader), p.Layout, job.Depth, job.Frame, p.Movie->Frames, p.MovieRate);
    // One decoder gives every frame in order: those already made between the first and the
    // last to render are read and dropped.
    FrameList between = p.Made.Filter([&](std::int64_t n) { return n > job.Frames.First() && n < job.Frames.Last(); });
    if (!between.Empty()) job.Input = DropFrames(std::move(job.Input), std::move(between));
}

void MakeSequenceInputSource(Planning& p) {
    RenderJob& job = p.Job;
    // Each frame is read when it starts, and written as its own file holds its pixels.
    job.Input = MakeSequenceSource(*p.InPattern, p.Input(), p.DepthGiven(), job.Frame, p.S.Limits, p.Notes);
    // One at a time, or into one file in order, the order leaves no tail to shorten.
    const bool inOrder = p.Shape.Output == OutputKind::Animation || p.Shape.Output == OutputKind::Movie;
    if (!inOrder && p.S.Jobs != 1) {
        job.Order = LargestFirst(job.Frames, [&](std::int64_t n) { return p.InPattern->Expand(n); });
    }
    if (p.S.Jobs == 0) job.MostAtOnce = FitInMemory(p.FrameBytes, job.Frames.Count(), "frame", p.Notes);
}

void MakeAnimatedSource(Planning& p) {
    RenderJob& job = p.Job;
    auto reader =
        Files::OpenFrames(p.Input(), int(std::min<std::int64_t>(job.Frames.First(), INT32_MAX)), p.S.Limits);
    job.Input = MakeMovieSource(std::move(reader), p.Input(), job.Depth, job.Frame, p.Notes);
    if (p.S.Jobs == 0) job.MostAtOnce = FitInMemory(p.FrameBytes, job.Frames.Count(), "frame", p.Notes);
    // A GIF's frames are decoded in order, and those decoded on the way to a later one are
    // kept until asked for: those already made are asked for, and let go.
    FrameList between = p.Made.Filter([&](std::int64_t n) { return n > job.Frames.First() && n < job.Frames.Last(); });
    if (!between.Empty() && p.Layout.Format == "gif") job.Input = DropFrames(std::move(job.Input), std::move(between));
}

void MakeStillFileSource(Planning& p) {
    Files::LoadedImage loaded = p.File->Read();
    NoteClipping(p.Notes, p.Input(), loaded);
    PreviewSheetTiles(p, loaded.Pixels.Width());
    p.InputSize = Size{loaded.Pixels.Width(), loaded.Pixels.Height()};
    p.Still = PrepareInput(std::make_shared<const HostImage>(std::move(loaded.Pixels)), p.Job.Depth, p.Job.Frame);
    p.Job.Input = MakeStillSource(p.Still, p.Layout);
}

// ---- The sink, by the kind of output ------------------------------------------------------

std::unique_ptr<Sink> MakeMovieOutputSink(Planning& p) {
    const JobSettings& s = p.S;
    const RenderJob& job = p.Job;
    const std::string& output = p.Output();
    const std::string& input = p.Input();
    const bool deep = job.Depth == Standin::Depth::Bits16;
    const bool flattened = s.Background.has_value();
    Movies::Encoding encoding =
        Movies::ChooseEncoding(output, s.Movie.Codec, s.Movie.Quality, p.Layout.Alpha() && !flattened, deep);
    // What the test card made may be replaced by the next one; nothing else.
    if (p.Shape.Input == InputKind::TestCard) encoding.Note = Movies::TestCardNote;
    const Size size = ProxySize(p.InputSize.Width, p.InputSize.Height, job.Frame);
    Movies::CheckFrameSize(output, encoding, size.Width, size.Height);
    NoteLosses(p.Notes, output, MovieHolds(encoding), p.Layout, job.Depth, flattened);
    if (encoding.Palette) {
        const double bytes = double(job.Frames.Count()) * size.Width * size.Height * 4;
        if (bytes > double(1u << 30)) {
            p.Notes.Note(fmt::format("{}: ffmpeg holds all {} frames ({:.1f} GB) until it has made their palette; a "
                                     "movie holds them in little memory",
                                     output, job.Frames.Count(), bytes / 1e9));
        }
    }
    std::optional<Movies::AudioCopy> audio;
    if (p.Movie && p.Movie->Audio && encoding.HoldsAudio && !s.Movie.NoAudio) {
        if (!Movies::AudioFits(output, p.Movie->AudioCodec)) {
            throw UsageError(fmt::format("{}: the audio of {} is {}, which a {} file does not hold as it is; give "
                                         "--no-audio, or write .mkv, which holds any",
                                         output, input, p.Movie->AudioCodec, encoding.Extension));
        }
        audio = Movies::AudioCopy{input, 0, std::nullopt};
        if (!p.WholeMovie() && p.MovieRate) {
            // The sound of the frames rendered, from the first one's time in the input.
            const double frameSeconds = double(p.MovieRate->FrameDuration) / double(p.MovieRate->TimeScale);
            audio->Start = double(job.Frames.First()) * frameSeconds;
            audio->Duration = double(job.Frames.Count()) * frameSeconds;
        }
        p.Notes.Note(
            fmt::format("the audio of {} is copied into {} unchanged (--no-audio leaves it out)", input, output));
        if (p.MovieRate && job.Timing &&
            (std::uint64_t(job.Timing->TimeScale) * p.MovieRate->FrameDuration !=
             std::uint64_t(p.MovieRate->TimeScale) * job.Timing->FrameDuration)) {
            p.Notes.Note(fmt::format("--fps {} is not the {} fps of {}: its audio, copied as it is, will not keep time "
                                     "with the frames",
                                     RateText(*job.Timing), RateText(*p.MovieRate), input));
        }
    }
    FrameRate playback = job.Timing.value_or(FrameRate{});
    if (!job.FrameStarts.empty()) {
        if (encoding.Palette) {
            // Each frame keeps its own delay (one file: the frames are one run).
            encoding.GifDelays = GifDelays(*p.Delays, job.Frames.First(), job.Frames.Last());
        } else {
            p.Notes.Note(fmt::format("{}: a movie plays its frames at one rate, here {:g} per second, the mean of the "
                                     "delays of {} ({}); a .gif keeps each frame's own",
                                     output, double(playback.TimeScale) / playback.FrameDuration, input,
                                     DelaysText(*p.Delays)));
        }
    } else if (std::string(encoding.Muxer) == "gif") {
        const FrameRate::GifDelay delay = playback.ForGif();
        if (delay.Clamped) {
            NoteGifRate(p.Notes, s.Fps ? s.Fps->Text : "", output, delay);
            playback = FrameRate{100, delay.Hundredths};
        }
    }
    return MakeMovieSink(output, encoding, playback, std::move(audio), p.Stop);
}

std::unique_ptr<Sink> MakeAnimationOutputSink(Planning& p) {
    const FrameRate& timing = *p.Job.Timing;
    double fps = double(timing.TimeScale) / timing.FrameDuration;
    if (p.Format.Name == "gif") {
        const FrameRate::GifDelay delay = timing.ForGif();
        fps = 100.0 / delay.Hundredths;
        if (delay.Clamped) NoteGifRate(p.Notes, p.S.Fps ? p.S.Fps->Text : "", p.Output(), delay);
    }
    return MakeAnimationSink(p.Output(), fps, p.Stop);
}

void MakeSheetOutputSink(Planning& p) {
    RenderJob& job = p.Job;
    ParamSweep sweep = PopupSweep(p.Options.Params, p.S.Sheet->Popup);
    Files::ContactSheet sheet = LayOutSheet(p.Still->Width(), p.Still->Height(), sweep.Labels, p.S.Sheet->Columns);
    sheet.Quality = p.S.JpegQuality != 0 ? p.S.JpegQuality : p.Layout.Quality;  // as a render of it would be
    job.Frames = FrameList::Of(FrameRange{0, std::int64_t(sweep.Values.size()) - 1});
    job.Sweep = std::move(sweep);
    job.ItemName = "tile";
    job.Output = MakeSheetSink(p.Output(), std::move(sheet), job.Depth, p.Stop);
}

// A test card, a still, a sequence, a movie or an animated file, into any output.
RenderJob PlanOneInput(const JobSettings& s, const JobShape& shape, RunContext& run) {
    Planning p(s, shape, run);
    CheckOptions(p);
    PlanFrames(p);
    CheckOutputTarget(p);
    // A slice with no frames (more tasks than frames) has nothing to do: done.
    if (p.Job.Frames.Empty()) return std::move(p.Job);

    switch (shape.Input) {
    case InputKind::TestCard: ReadTestCardHeader(p); break;
    case InputKind::Movie: ReadMovieHeader(p); break;
    case InputKind::Still:
    case InputKind::Sequence:
    case InputKind::Animated: ReadFileHeader(p); break;
    case InputKind::Stills: break;
    }
    CheckNoInputOverwritten(p);
    if (p.Options.DepthGiven) {
        p.Layout.Type = p.Job.Depth == Standin::Depth::Bits8 ? Files::SampleType::UInt8 : Files::SampleType::UInt16;
    }
    NoteFileLosses(p);
    PlanNotesAndResume(p);
    if (p.Job.Frames.Empty()) return std::move(p.Job);

    switch (shape.Input) {
    case InputKind::TestCard: MakeTestCardSource(p); break;
    case InputKind::Movie: MakeMovieInputSource(p); break;
    case InputKind::Sequence: MakeSequenceInputSource(p); break;
    case InputKind::Animated: MakeAnimatedSource(p); break;
    case InputKind::Still: MakeStillFileSource(p); break;
    case InputKind::Stills: break;
    }
    RenderJob& job = p.Job;
    if (p.Still && s.Jobs == 0 && job.Frames.Count() > 1 && !s.Sheet) {
        // Each frame of a still needs only its render's memory: the input is shared.
        job.MostAtOnce = FitInMemory(RenderBytes(p.Still->Width(), p.Still->Height(), job.Depth), job.Frames.Count(),
                                     "frame", p.Notes);
    }

    switch (shape.Output) {
    case OutputKind::Sheet: MakeSheetOutputSink(p); break;
    case OutputKind::Checksums: job.Output = MakeChecksumSink(p.Sequence()); break;
    case OutputKind::Movie: job.Output = MakeMovieOutputSink(p); break;
    case OutputKind::Animation: job.Output = MakeAnimationOutputSink(p); break;
    case OutputKind::File:
    case OutputKind::Numbered: job.Output = MakeFileSink(p.Output(), p.OutPattern, p.Stop); break;
    case OutputKind::Folder: break;
    }
    return std::move(p.Job);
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
    if (!WithinSampleReach(sheetW, sheetH)) {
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

RenderJob PlanJob(const JobSettings& settings, RunContext& run) {
    const JobShape shape = Classify(settings, FileSystemFacts(settings.Limits));
    return shape.Input == InputKind::Stills ? PlanStills(settings, shape, run) : PlanOneInput(settings, shape, run);
}

}  // namespace Quivara::Cli

// quivara render: the effect applied to an image file, a frame sequence, a movie or the
// built-in test card, through the module loaded as a host loads it.
#include "Commands.h"
#include "ImageFiles.h"
#include "Inputs.h"
#include "Progress.h"
#include "RenderOptions.h"
#include "Sequence.h"
#include "Workers.h"
#include "standin/TestCard.h"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace Quivara::Cli {
namespace {

namespace fs = std::filesystem;
using Standin::HostImage;

struct RenderArgs {
    InputOutput Paths;
    std::vector<std::string> Files;  // from Paths, once parsed
    std::string Frames;
    std::string Fps;  // empty: 30
    int Jobs = 0;
    bool Quiet = false;
    bool Checksum = false;
};

// Where each frame's picture comes from.
class Source {
public:
    virtual ~Source() = default;
    // The frame's input, already at the render's depth and proxy size.
    virtual std::shared_ptr<const HostImage> Frame(std::int64_t n) = 0;
};

class StillSource : public Source {
public:
    explicit StillSource(std::shared_ptr<const HostImage> image) : image_(std::move(image)) {}
    std::shared_ptr<const HostImage> Frame(std::int64_t) override { return image_; }

private:
    std::shared_ptr<const HostImage> image_;
};

// Each frame read when it is rendered: from its own file of a numbered sequence, or from
// a movie's frames.
class ReadSource : public Source {
public:
    ReadSource(std::function<LoadedImage(std::int64_t)> read, Standin::Depth depth, Standin::FrameSettings frame)
        : read_(std::move(read)), depth_(depth), frame_(frame) {}
    std::shared_ptr<const HostImage> Frame(std::int64_t n) override {
        LoadedImage loaded = read_(n);
        return PrepareInput(std::make_shared<const HostImage>(std::move(loaded.Pixels)), depth_, frame_);
    }

private:
    std::function<LoadedImage(std::int64_t)> read_;
    Standin::Depth depth_;
    Standin::FrameSettings frame_;
};

// Every frame of a numbered input is looked for before any renders, so that one run names
// all the gaps of a sequence.
void CheckFramesExist(const FramePattern& pattern, FrameRange range, const std::string& input) {
    std::vector<std::pair<std::int64_t, std::int64_t>> gaps;  // runs of missing frames
    std::int64_t missing = 0;
    for (std::int64_t n = range.First; n <= range.Last; ++n) {
        std::error_code ec;
        if (fs::exists(pattern.Expand(n), ec)) continue;
        ++missing;
        if (!gaps.empty() && gaps.back().second == n - 1) {
            gaps.back().second = n;
        } else {
            gaps.emplace_back(n, n);
        }
    }
    if (missing == 0) return;
    if (missing == range.Count()) {
        throw std::runtime_error(fmt::format("{}: no frame of {}-{} exists (first looked for: {}); check the "
                                             "numbering: #### pads to 4 digits, # does not pad",
                                             input, range.First, range.Last, pattern.Expand(range.First)));
    }
    std::string list;
    for (std::size_t i = 0; i < gaps.size() && i < 10; ++i) {
        const auto [a, b] = gaps[i];
        list += fmt::format("{}{}", i == 0 ? "" : ", ", a == b ? std::to_string(a) : fmt::format("{} to {}", a, b));
    }
    if (gaps.size() > 10) list += ", ...";
    throw std::runtime_error(fmt::format("{}: {} of frames {}-{} {} missing: {}", input, missing, range.First,
                                         range.Last, missing == 1 ? "is" : "are", list));
}

std::string Canonical(const std::string& path) {
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(fs::absolute(path), ec);
    return ec ? path : p.string();
}

void Run(const Context& context, RenderOptions& options, const RenderArgs& args, bool sizeGiven,
         bool timeGiven) {
    // ---- What to read and where to write --------------------------------------------
    std::string input, output;
    if (args.Checksum) {
        if (args.Files.size() > 1) {
            throw UsageError(fmt::format("--checksum prints the hashes instead of writing \"{}\": give only INPUT",
                                         args.Files.back()));
        }
        if (!args.Files.empty()) input = args.Files[0];
    } else if (args.Files.empty()) {
        throw UsageError("expected [INPUT] OUTPUT (or --checksum); see quivara render --help");
    } else {
        output = args.Files.back();
        if (args.Files.size() == 2) input = args.Files[0];
    }
    options.Resolve();
    Standin::FrameSettings frame = options.Frame();
    CheckDownsampling(frame, options.DownsampleOptions());
    const bool card = IsTestCard(input);
    if (sizeGiven && !card) throw UsageError(fmt::format("--size: only for the built-in test card, not for {}", input));

    const bool sequence = !args.Frames.empty();
    if (!sequence && !args.Fps.empty()) {
        throw UsageError("--fps: only with --frames; one frame's time is --time and --time-scale");
    }
    FrameRange range{0, 0};
    FrameRate rate;
    if (sequence) {
        if (timeGiven) throw UsageError("--time and --time-scale: not with --frames, which sets the times (see --fps)");
        range = FrameRange::Parse(args.Frames);
        rate = FrameRate::Parse(args.Fps.empty() ? "30" : args.Fps);
        rate.TimeOf(range.Last);  // refuses a range past the 32-bit time before anything runs
    }
    const auto inPattern = card ? std::nullopt : FramePattern::Find("INPUT", input);
    const auto outPattern = output.empty() ? std::nullopt : FramePattern::Find("OUTPUT", output);
    if (!sequence && (inPattern || outPattern)) {
        throw UsageError(fmt::format("\"{}\" has a frame-number pattern: give --frames FIRST-LAST",
                                     inPattern ? input : output));
    }
    const std::int64_t count = range.Count();
    const auto outputPath = [&](std::int64_t n) { return outPattern ? outPattern->Expand(n) : output; };
    bool animation = false;
    if (!output.empty()) {
        CheckOutputPath(outputPath(range.First));
        if (args.Files.size() == 1) {
            for (std::int64_t n = range.First; n <= range.Last; ++n) {
                CheckTestCardTarget("render", outputPath(n));
                if (!outPattern) break;
            }
        }
        if (count > 1 && !outPattern) {
            if (!CanWriteFrames(output)) {
                throw UsageError(fmt::format("\"{}\": {} frames need a frame-number pattern like shot.####.png "
                                             "(only an animated .gif holds them in one file)",
                                             output, count));
            }
            animation = true;
        }
    }

    // ---- The input ------------------------------------------------------------------
    std::unique_ptr<Source> source;
    PixelLayout layout;
    Standin::Depth depth = options.FrameDepth();
    std::set<std::string> inputPaths;
    if (card) {
        const Size size = options.FrameSize();
        layout = TestCardLayout(depth);
        source = std::make_unique<StillSource>(
            PrepareInput(std::make_shared<const HostImage>(Standin::MakeTestCard(size.Width, size.Height, depth)),
                         depth, frame));
    } else {
        if (inPattern) CheckFramesExist(*inPattern, range, input);
        const std::string first = inPattern ? inPattern->Expand(range.First) : input;
        const ImageFileInfo info = ProbeImage(first);
        if (!info.ChannelNote.empty()) Note("render", info.ChannelNote, args.Quiet);
        layout = info.Layout;
        if (!options.DepthGiven()) depth = layout.RenderDepth();
        const int frames = inPattern ? 1 : CountSubimages(input);
        const bool movie = sequence && !inPattern && (info.Movie || frames > 1);
        if (!sequence && frames > 1) {
            Note("render", fmt::format("{} holds {} images; rendering the first (--frames 0-{} renders them all)", input,
                                       frames, frames - 1),
                 args.Quiet);
        }
        // Said once, for the first frame found clipped.
        const auto noteClipping = [input, quiet = args.Quiet](LoadedImage loaded) {
            if (loaded.Clipped) {
                Note("render", fmt::format("{}: values outside 0..1 are clipped, since floating-point files render "
                                           "at 16 bits", input), quiet);
            }
            return loaded;
        };
        if (inPattern) {
            for (std::int64_t n = range.First; n <= range.Last; ++n) inputPaths.insert(Canonical(inPattern->Expand(n)));
            source = std::make_unique<ReadSource>(
                [p = *inPattern, noteClipping](std::int64_t n) { return noteClipping(ReadImage(p.Expand(n))); },
                depth, frame);
        } else if (movie) {
            inputPaths.insert(Canonical(input));
            auto reader = std::make_shared<FrameReader>(input, int(std::min<std::int64_t>(range.First, INT32_MAX)));
            if (range.Last >= reader->Frames()) {
                throw std::runtime_error(fmt::format("{}: has {} frames, 0 to {}; --frames {} goes past its end", input,
                                                     reader->Frames(), reader->Frames() - 1, args.Frames));
            }
            source = std::make_unique<ReadSource>(
                [reader, noteClipping](std::int64_t n) { return noteClipping(reader->Read(int(n))); }, depth, frame);
        } else {
            inputPaths.insert(Canonical(input));
            LoadedImage loaded = noteClipping(ReadImage(input));
            source = std::make_unique<StillSource>(
                PrepareInput(std::make_shared<const HostImage>(std::move(loaded.Pixels)), depth, frame));
        }
    }
    // The plate is never replaced by its own render: a user who means it can rename.
    if (!output.empty()) {
        for (std::int64_t n = range.First; n <= range.Last; ++n) {
            if (inputPaths.count(Canonical(outputPath(n))) != 0) {
                throw UsageError(fmt::format("\"{}\": the output would overwrite the input it is rendered from",
                                             outputPath(n)));
            }
            if (!outPattern) break;
        }
    }
    if (options.DepthGiven()) {
        layout = OutputLayout(layout, depth == Standin::Depth::Bits8 ? SampleType::UInt8 : SampleType::UInt16);
    }

    // ---- Rendering ------------------------------------------------------------------
    const int jobs = WorkerCount(args.Jobs, count);
    ProgressBar bar(count, jobs, "frame", args.Quiet);
    // Checksums are printed in frame order as soon as the frames before them are done, so
    // a pipe reads them while the sequence renders.
    std::vector<std::optional<std::uint64_t>> hashes(std::size_t(args.Checksum ? count : 0));
    std::mutex printMutex;
    std::int64_t nextToPrint = 0;
    std::unique_ptr<FramesWriter> frames;
    if (animation) {
        frames = std::make_unique<FramesWriter>(output, double(rate.TimeScale) / rate.FrameDuration, layout);
        bar.SetRenderShare(65536 / 8);  // encoding a GIF frame takes several times its render
    }
    std::mutex turnMutex;
    std::condition_variable turn;
    std::int64_t nextToAppend = 0;

    RunItems(
        context, jobs, count, bar, [&](Standin::Effect& effect) { options.ApplyTo(effect); },
        [&](WorkerSlot& slot, std::int64_t item) {
            const std::int64_t n = range.First + item;
            Standin::FrameSettings settings = frame;
            if (sequence) {
                settings.Time = rate.TimeOf(n);
                settings.TimeScale = rate.TimeScale;
            }
            const auto in = source->Frame(n);
            HostImage out(in->Width(), in->Height(), depth);
            CheckRender(slot.Effect.Render(*in, out, settings), slot.Effect,
                        sequence ? fmt::format("frame {}", n) : std::string("render"));
            if (args.Checksum) {
                const std::uint64_t hash = Standin::PixelChecksum(out);
                std::lock_guard lock(printMutex);
                hashes[std::size_t(item)] = hash;
                for (; nextToPrint < count && hashes[std::size_t(nextToPrint)]; ++nextToPrint) {
                    if (sequence) {
                        fmt::print("{} {:016x}\n", range.First + nextToPrint, *hashes[std::size_t(nextToPrint)]);
                    } else {
                        fmt::print("{:016x}\n", *hashes[std::size_t(nextToPrint)]);
                    }
                    std::fflush(stdout);
                }
            } else if (frames) {
                // Frames start in order, so this waits for at most the frames in flight.
                std::unique_lock lock(turnMutex);
                // A frame that failed or was cancelled never takes its turn: look again
                // now and then rather than wait on a notification that will not come.
                while (!turn.wait_for(lock, std::chrono::milliseconds(50),
                                      [&] { return nextToAppend == item || Stopping(); })) {
                }
                if (Stopping()) return;
                frames->Append(out);
                ++nextToAppend;
                turn.notify_all();
            } else if (!Stopping()) {
                WriteImage(outputPath(n), out, layout);
            }
        });
    if (frames) frames->Commit();
    if (!args.Checksum) {
        if (frames) {
            bar.Complete(fmt::format("wrote {}, {} frames", output, count));
        } else if (outPattern) {
            bar.Complete(fmt::format("wrote {} frames, {} to {}", count, outputPath(range.First), outputPath(range.Last)));
        } else {
            bar.Complete(fmt::format("wrote {}", output));
        }
    }
}

}  // namespace

void AddRenderCommand(CLI::App& app, Context& context) {
    auto options = std::make_shared<RenderOptions>(context.Params(), "high", "1920x1080");
    auto args = std::make_shared<RenderArgs>();
    CLI::App* cmd = app.add_subcommand("render", "Apply the effect to an image, a frame sequence, a movie or the "
                                                 "built-in test card");
    cmd->footer(
        "INPUT is an image file (PNG, TIFF, JPEG, OpenEXR, DPX, ...), a numbered sequence (shot.####.exr or "
        "shot.%04d.exr), a movie, or builtin:testcard (the default). OUTPUT's extension picks its format; it keeps "
        "the input's channels, pixel format and metadata. 8-bit files render at 8 bits per channel, deeper ones at "
        "16: half and float values outside 0..1 are clipped. Files are written under a temporary name and renamed "
        "when complete. A single file given is the OUTPUT of a test-card render; if it exists, it is replaced only "
        "when quivara made it (else name builtin:testcard first). Ctrl-C stops cleanly (exit 130; SIGTERM, 143).\n\n"
        "Examples:\n"
        "  quivara render out.png\n"
        "  quivara render plate.exr warped.exr --wave-height 3 --wave-width 12 --wave-type smooth-noise\n"
        "  quivara render flag.png flag.####.png --frames 0-59 --pinning left-edge --wave-width 120\n"
        "  quivara render plate.dpx proxy.png --downsample 1/2 --quality low\n"
        "  quivara render --checksum --size 64x48");
    AddModuleOption(*cmd, context.ModuleArgument());
    args->Paths.AddTo(*cmd);
    options->AllowCombinedDownsample();
    options->AddTo(*cmd, RenderOptions::Inputs::TestCardOrFiles);
    const char* seq = "Sequences";
    cmd->add_option("--frames", args->Frames,
                    "Render frames FIRST-LAST, frame n at time n/fps; OUTPUT (and INPUT, for a numbered sequence) "
                    "holds a frame-number pattern, or OUTPUT is one animated .gif")
        ->type_name("A-B")
        ->group(seq);
    cmd->add_option("--fps", args->Fps, "Frames per second of --frames: the host's time scale, N or N/D (default 30)")
        ->type_name("F")
        ->group(seq);
    cmd->add_option("--jobs", args->Jobs, "Frames rendered at once, each on its own thread (default: every core)")
        ->check(CLI::Range(0, 1024).description(""))
        ->type_name("N");
    cmd->add_flag("--quiet", args->Quiet, "No progress bar and no notes; only errors");
    cmd->add_flag("--checksum", args->Checksum,
                  "Print the 64-bit FNV-1a hash of each output's pixels (\"FRAME HASH\" per line for --frames) "
                  "instead of writing OUTPUT");
    cmd->callback([&context, options, args, cmd] {
        CatchInterrupt();
        args->Files = args->Paths.Files();
        const bool sizeGiven = cmd->get_option("--size")->count() > 0;
        const bool timeGiven = cmd->get_option("--time")->count() > 0 || cmd->get_option("--time-scale")->count() > 0;
        Run(context, *options, *args, sizeGiven, timeGiven);
    });
}

}  // namespace Quivara::Cli

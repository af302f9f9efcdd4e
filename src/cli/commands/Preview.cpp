// quivara preview: a page on 127.0.0.1 to tune the effect live, the input decoded once,
// each change rendered in this process by the module loaded as render loads it.
#include "cli/commands/Commands.h"
#include "cli/files/ImageFiles.h"
#include "cli/job/Inputs.h"
#include "cli/job/Plan.h"
#include "cli/job/Workers.h"
#include "cli/options/JobSettings.h"
#include "cli/options/RenderOptions.h"
#include "cli/preview/SaveName.h"
#include "cli/preview/Http.h"
#include "cli/preview/Session.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <thread>

namespace Quivara::Cli {
namespace {

using Preview::OptionTexts;

// What preview's own command line holds besides the render options.
struct PreviewArgs {
    // Empty when no INPUT is given; DecodingSettings then passes on no file at all.
    std::string Input;
    // 0 means no port was asked for. The option accepts only 1 to 65535, so a user cannot give 0.
    int Port = 0;
    // Set only by --frame. InputName requires it for a numbered sequence and refuses it for other
    // files.
    std::optional<std::int64_t> Frame;
};

// The options of preview's own, and those of render that no request sets again.
const std::vector<std::string> OwnOptions{"port", "frame", "module", "jobs", "memory-limit", "help"};

// The job that reads the input: its first picture (frame `frame` of a sequence), at the
// render's depth and full resolution, and nothing written.
JobSettings DecodingSettings(const JobSettings& given, const PreviewArgs& args) {
    JobSettings s = given;
    s.Command = "preview";
    // A checksum job has no OUTPUT, so INPUT can stand alone in Files. Save switches this off
    // again to get a file.
    s.Checksum = true;
    s.Files = args.Input.empty() ? std::vector<std::string>{} : std::vector<std::string>{args.Input};
    // A range of one frame, with the text it would have been given as: --frame 1001 becomes 1001
    // to 1001, "1001".
    if (args.Frame) s.Frames = Given<FrameRange>{FrameRange{*args.Frame, *args.Frame}, std::to_string(*args.Frame)};
    s.Effect.Frame.DownsampleX = s.Effect.Frame.DownsampleY = Ratio{1, 1};
    // The marks are cleared along with the ratios, since the full resolution set here is not
    // something the command line asked for.
    s.Effect.DownsampleGiven = s.Effect.TimeGiven = false;
    return s;
}

// What the command lines name as the input: a sequence's frame by its own file.
std::string InputName(const PreviewArgs& args) {
    if (IsTestCard(args.Input)) return "builtin:testcard";
    if (const auto pattern = FramePattern::Find("INPUT", args.Input)) {
        if (!args.Frame) {
            throw UsageError(fmt::format("\"{}\" has a frame-number pattern: give --frame N, the frame to preview",
                                         args.Input));
        }
        // From here on the frame counts as a plain file: shot.####.png with --frame 1001 becomes
        // shot.1001.png, which is also what Save reads and names its output after.
        return pattern->Expand(*args.Frame);
    }
    if (args.Frame) throw UsageError("--frame: only for a numbered sequence INPUT (shot.####.exr)");
    return args.Input;
}

// The full render of `effect` beside `input` (as InputName names it), written as render
// writes it.
std::string Save(const JobSettings& base, const std::string& input, const EffectSettings& effect, RunContext& run,
                 const EffectModule& module) {
    // symlink_status does not follow links, so a link whose target is gone still counts as an
    // existing name. The error_code overload keeps a failed lookup from throwing.
    const auto exists = [](const std::string& p) {
        std::error_code ec;
        return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
    };
    const auto writable = [](const std::string& p) { return Files::FindOutputFormat(p).has_value(); };
    const std::string target = Preview::SaveName(input, exists, writable);
    JobSettings s = base;
    s.Command = "preview";
    s.Checksum = false;
    // `input` already names one single file, so a frame range has nothing left to select.
    s.Frames.reset();
    s.Files = {input, target};
    // Replaces the effect settings whole, so values given when the command started do not mix with
    // those of the page.
    s.Effect = effect;
    // The full render: at full resolution, whatever proxy the page shows.
    s.Effect.Frame.DownsampleX = s.Effect.Frame.DownsampleY = Ratio{1, 1};
    s.Effect.DownsampleGiven = false;
    RenderJob job = PlanJob(s, run);
    // The name is returned only once Execute has come back; an exception from it passes through to
    // the caller instead.
    Execute(job, module, run);
    return target;
}

}  // namespace

void AddPreviewCommand(CLI::App& app, EffectModule& module, RunContext& run) {
    // Shared pointers, because the option parsers and the callback use these objects after this
    // function has returned.
    auto options = std::make_shared<RenderOptions>(module.Params(), "high", "1920x1080");
    auto settings = std::make_shared<JobSettings>();
    auto args = std::make_shared<PreviewArgs>();
    CLI::App* cmd = app.add_subcommand("preview", "Tune the effect live in a web browser: a page on 127.0.0.1 with "
                                                  "a control for each parameter");
    cmd->footer(
        "Serves one page on 127.0.0.1, at a free port unless --port says which, and prints its address. The page "
        "has a control for each parameter the effect registers, the host's time (with Play) and proxy "
        "downsampling, and shows the input beside the result or as a wipe: a draft (one sample per pixel) while a "
        "control moves, the final render at the chosen antialiasing when it stops. It shows the same render as a "
        "quivara render command line, an ffmpeg frei0r filter and a Python call, and Save writes the full render "
        "beside the input (plate-preview.exr, never over a file). Nothing else is written. INPUT is decoded once: "
        "the test card (default), an image file, frame --frame of a numbered sequence, or a movie's first frame. "
        "The render options given set the page's first values.\n\n"
        "It listens on 127.0.0.1 only and answers only requests addressed to it, so no other machine and no other "
        "web site reaches it. To use it from another machine, tunnel the port: ssh -L 8800:127.0.0.1:8800 HOST, "
        "then open http://127.0.0.1:8800/ there. Ctrl-C stops it.\n\n"
        "Examples:\n"
        "  quivara preview\n"
        "  quivara preview plate.exr --port 8800 --wave-height 4\n"
        "  quivara preview shot.####.png --frame 1001 --downsample 1/2");
    AddModuleOption(*cmd, module.ModuleArgument());
    cmd->add_option("INPUT", args->Input, "The picture to tune on (default: builtin:testcard)");
    AddParsedOption(*cmd, "--port",
                    [args](const std::string& t) {
                        // ParseWhole has already limited the value to 65535, so narrowing it to
                        // int loses nothing.
                        args->Port = static_cast<int>(ParseWhole("port", t, 1, 65535, "a port number 1 to 65535"));
                    },
                    "The port on 127.0.0.1 to listen on (default: a free one)")
        ->type_name("N");
    AddParsedOption(*cmd, "--frame",
                    [args](const std::string& t) {
                        args->Frame = ParseWhole("frame", t, 0, std::numeric_limits<std::int32_t>::max(),
                                                 "a frame number, 0 or more");
                    },
                    "The frame of a numbered sequence INPUT to preview")
        ->type_name("N");
    options->AllowCombinedDownsample();
    options->AddTo(*cmd, RenderOptions::Inputs::TestCardOrFiles);
    AddJobOptions(*cmd, *settings);
    cmd->callback([&module, &run, options, settings, args, cmd] {
        RefuseEmptyValues(*cmd);
        if (cmd->count("--unchecked") > 0) {
            throw UsageError("--unchecked: not for preview, whose values are checked as the page sends them");
        }
        // Preview takes its INPUT through its own option and has no OUTPUT, so an empty pair fills
        // that argument.
        InputOutput none;
        // Must come before the settings are copied: both the decoding job and the Save callback
        // below start from the settled values.
        SettleJobSettings(*settings, none, *options, module.Version());
        // Also checks that --frame and INPUT fit together, so a usage error comes up before
        // anything is decoded.
        const std::string inputName = InputName(*args);
        run.Stop().CatchSignals();

        RenderJob decoding = PlanJob(DecodingSettings(*settings, *args), run);
        // Without --frame this is frame 0: the still itself or a movie's first picture. For a
        // sequence it is the number that was given.
        const SourceFrame first = decoding.Input->Frame(args->Frame.value_or(0));

        Preview::SessionSetup setup;
        setup.Params = module.Params();
        setup.Startup = Preview::GivenOptions(*cmd, OwnOptions);
        setup.Input = first.Image;
        // One picture is rendered at a time, so the thread count is worked out for a single item.
        setup.Threads = ThreadsPerItem(settings->Jobs, 1);
        // stem() drops only the last extension: shot.1001.png gives shot.1001-wave.png. The test
        // card gets a stand-alone file name, since its real name has a colon in it.
        const std::string stem = std::filesystem::path(IsTestCard(args->Input) ? "testcard.png" : inputName).stem().string();
        setup.Names = {inputName, stem + "-wave.png", first.Image->Width()};
        // The settings are copied into the callback, while `run` and `module` are held by
        // reference and must outlive the session.
        setup.Save = [base = *settings, inputName, &run, &module](const EffectSettings& effect) {
            return Save(base, inputName, effect, run, module);
        };
        Preview::Session session(module, std::move(setup), run.Stop());
        // Declared after the session it serves, so it is destroyed first.
        const std::unique_ptr<Preview::HttpServer> server = Preview::LoadHttpServer(session);
        // Bound before the address is printed, because a free port is known only from Bind's
        // result.
        const int port = server->Bind(args->Port);
        fmt::print("quivara preview: http://127.0.0.1:{}/ (Ctrl-C stops)\n", port);
        // Standard output into a pipe or file is buffered in full, and the command now waits;
        // without the flush a program reading the address would not get it.
        std::fflush(stdout);
        // Serving has its own thread so that this one can look for a stop request every 50 ms.
        std::thread serving([&server] { server->Serve(); });
        while (!run.Stop().Requested()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Stop comes before join, which waits for Serve to return. The thread must be joined
        // before `serving` is destroyed, or the program terminates.
        server->Stop();
        serving.join();
        run.Console().Note("stopped");
    });
}

}  // namespace Quivara::Cli

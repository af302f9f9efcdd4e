// quivara render: the effect applied to an image file, a frame sequence, a movie or the
// built-in test card, through the module loaded as a host loads it.
#include "cli/commands/Commands.h"
#include "cli/job/Plan.h"
#include "cli/options/RenderOptions.h"

namespace Quivara::Cli {
// Declares the render command's options and, once they are parsed, turns them into one job and
// runs it. The option groups write into shared objects: effect and picture options into `options`,
// file names into `paths`, sequence and job options straight into `settings`. The callback then
// merges the three with SettleJobSettings, plans the job and executes it. Those steps depend on
// each other in that order, and an exception from one of them leaves the callback at once.
void AddRenderCommand(CLI::App& app, EffectModule& module, RunContext& run) {
    // The parameter options are made from what the module registered, so the module has to be
    // loaded before this command is added. The two defaults are the same as preview's.
    auto options = std::make_shared<RenderOptions>(module.Params(), "high", "1920x1080");
    auto settings = std::make_shared<JobSettings>();
    auto paths = std::make_shared<InputOutput>();
    auto quiet = std::make_shared<bool>(false);
    CLI::App* cmd = app.add_subcommand("render", "Apply the effect to an image, a frame sequence, a movie or the "
                                                 "built-in test card");
    cmd->footer(
        "INPUT is an image file (PNG, TIFF, JPEG, OpenEXR, DPX, ...), a numbered sequence (shot.####.exr or "
        "shot.%04d.exr), a movie (.mp4, .mov, .mkv, .avi, .webm, ... read through ffmpeg, every frame), an animated "
        "GIF, or builtin:testcard (the default). OUTPUT's extension picks its format; it keeps "
        "the input's channels, pixel format and metadata. A movie INPUT renders whole into a movie, a .gif or a "
        "numbered OUTPUT, at its own frame rate; a movie OUTPUT (.mp4 H.264, .mov ProRes 4444 with alpha, .mkv "
        "lossless FFV1, .webm VP9, .gif) is encoded by ffmpeg and keeps the input movie's audio. 8-bit files render at 8 bits per channel, deeper ones at "
        "16: half and float values outside 0..1 are clipped. Files are written under a temporary name and renamed "
        "when complete. A single file given is the OUTPUT of a test-card render; if it exists, it is replaced only "
        "when quivara made it (else name builtin:testcard first). Several stills render side by side, each into "
        "OUTPUT as a folder (out/, the input's name) or a pattern with {name}; a file that fails says so and the "
        "others are written, and the exit status is 1. Ctrl-C stops cleanly (exit 130; SIGTERM, 143).\n\n"
        "Examples:\n"
        "  quivara render out.png\n"
        "  quivara render plate.exr warped.exr --wave-height 3 --wave-width 12 --wave-type smooth-noise\n"
        "  quivara render flag.png flag.####.png --frames 0-59 --pinning left-edge --wave-width 120\n"
        "  quivara render plate.dpx proxy.png --downsample 1/2 --quality low\n"
        "  quivara render photos/*.jpg warped/\n"
        "  quivara render logo.png logo.jpg --background white --jpeg-quality 85\n"
        "  quivara render scans/*.tif 'warped/{name}-wave.png' --jobs 8\n"
        "  quivara render clip.mp4 warped.mp4 --wave-height 4\n"
        "  quivara render clip.mov warped.mkv --frames 100-199\n"
        "  quivara render --frames 0-89 --size 640x360 wave.mp4 --video-codec h265 --video-quality 24\n"
        "  quivara render --checksum --size 64x48\n"
        "  quivara render shot.####.exr warped.####.exr --frames 1001-1240 --slice $SLURM_ARRAY_TASK_ID/8 --resume");
    AddModuleOption(*cmd, module.ModuleArgument());
    paths->AddTo(*cmd, true);
    options->AllowCombinedDownsample();
    options->AddTo(*cmd, RenderOptions::Inputs::TestCardOrFiles);
    AddSequenceOptions(*cmd, *settings);
    AddJobOptions(*cmd, *settings);
    cmd->add_flag("--quiet", *quiet, "No progress bar and no notes; only errors");
    // Bound directly to the field in `settings`, which the callback's copy of the pointer keeps
    // alive through parsing.
    cmd->add_flag("--checksum", settings->Checksum,
                  "Print the 64-bit FNV-1a hash of each output's pixels (\"FRAME HASH\" per line for --frames) "
                  "instead of writing OUTPUT");
    cmd->callback([&module, &run, options, settings, paths, quiet, cmd] {
        // Refuses empty option values before anything acts on them; at this point neither the
        // signals nor the console have been touched.
        RefuseEmptyValues(*cmd);
        // Set up before planning, so that a Ctrl-C that arrives while inputs are being opened is
        // already caught.
        run.Stop().CatchSignals();
        // Has to precede the steps below, or notes they give would still appear under --quiet.
        run.Console().SetQuiet(*quiet);
        settings->Command = "render";
        // Brings paths and options together in `settings`, the only one of the three that PlanJob
        // receives.
        SettleJobSettings(*settings, *paths, *options, module.Version());
        // Planning is kept apart from running: if PlanJob throws, Execute is not reached.
        RenderJob job = PlanJob(*settings, run);
        Execute(job, module, run);
    });
}

}  // namespace Quivara::Cli

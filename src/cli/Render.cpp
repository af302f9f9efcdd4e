// quivara render: the effect applied to an image file, a frame sequence, a movie or the
// built-in test card, through the module loaded as a host loads it.
#include "Commands.h"
#include "Plan.h"
#include "RenderOptions.h"

namespace Quivara::Cli {
namespace {

// The command line as typed. CLI11 writes into these fields while it parses, and the callback
// below copies them into a JobRequest. Most stay text, so that an empty string can mean "not
// given" and parsing can wait until the whole line is known.
struct RenderArgs {
    InputOutput Paths;
    std::string Frames;
    std::string Fps;  // empty: 30
    std::string Slice;  // empty: every frame
    std::string Jobs = "0";
    std::string MemoryLimit;
    bool Quiet = false;
    bool Checksum = false;
    std::string VideoCodec, VideoQuality;
    bool NoAudio = false;
    bool Resume = false;
};

}  // namespace

// Only declares the subcommand: nothing is planned or rendered until CLI11 runs the callback. The
// callback holds module and run by reference, so both must outlive the parsing of app.
void AddRenderCommand(CLI::App& app, EffectModule& module, RunContext& run) {
    // Shared, because CLI11 keeps references to the fields of both objects and this function
    // returns before the line is parsed; the copies in the callback keep them alive. The effect's
    // own options come from module.Params(), so the module must be ready by now.
    auto options = std::make_shared<RenderOptions>(module.Params(), "high", "1920x1080");
    auto args = std::make_shared<RenderArgs>();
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
        "  quivara render scans/*.tif 'warped/{name}-wave.png' --jobs 8\n"
        "  quivara render clip.mp4 warped.mp4 --wave-height 4\n"
        "  quivara render clip.mov warped.mkv --frames 100-199\n"
        "  quivara render --frames 0-89 --size 640x360 wave.mp4 --video-codec h265 --video-quality 24\n"
        "  quivara render --checksum --size 64x48\n"
        "  quivara render shot.####.exr warped.####.exr --frames 1001-1240 --slice $SLURM_ARRAY_TASK_ID/8 --resume");
    AddModuleOption(*cmd, module.ModuleArgument());
    args->Paths.AddTo(*cmd, true);
    // Must come before AddTo, which registers --downsample only if this is set; the other way
    // round, "--downsample 1/2" would be an unknown option.
    options->AllowCombinedDownsample();
    // This choice also makes Resolve hold the downsampling ratios to reductions, even with
    // --unchecked.
    options->AddTo(*cmd, RenderOptions::Inputs::TestCardOrFiles);
    const char* seq = "Sequences";
    cmd->add_option("--frames", args->Frames,
                    "Render frames FIRST-LAST, frame n at time n/fps; OUTPUT (and INPUT, for a numbered sequence) "
                    "holds a frame-number pattern, or OUTPUT is one animated .gif")
        ->type_name("A-B")
        ->group(seq);
    // Kept as text: a rate may be a fraction such as 30000/1001, and an empty one leaves the
    // choice between the input's own rate and 30 open.
    cmd->add_option("--fps", args->Fps,
                    "Frames per second of --frames: the host's time scale, N or N/D (default: a movie INPUT's own "
                    "rate, else 30); a movie OUTPUT plays at it")
        ->type_name("F")
        ->group(seq);
    const char* movies = "Movies";
    cmd->add_option("--video-codec", args->VideoCodec,
                    "A movie OUTPUT's codec: h264 or h265 (.mp4, .mov, .mkv), prores (.mov, .mkv), ffv1 (.mkv), vp9 "
                    "(.webm, .mp4, .mkv) (default: h264 for .mp4, prores for .mov, ffv1 for .mkv, vp9 for .webm)")
        ->type_name("NAME")
        ->group(movies);
    // Taken as any text here, since its meaning hangs on the codec: "24" suits h265 but "hq" suits
    // prores, and the codec may itself follow from OUTPUT's extension.
    cmd->add_option("--video-quality", args->VideoQuality,
                    "The codec's quality: h264 and h265 a constant rate factor 0 (best) to 51 (default 18 and 20), vp9 "
                    "0 to 63 (default 31); prores a profile: proxy, lt, standard, hq, 4444 (default, keeps alpha) or "
                    "4444xq; ffv1 is lossless")
        ->type_name("Q")
        ->group(movies);
    cmd->add_flag("--no-audio", args->NoAudio, "Leave out a movie INPUT's audio, which a movie OUTPUT "
                                               "otherwise copies unchanged")
        ->group(movies);
    // For example, --frames 1001-1240 holds 240 frames, so with N = 8 each slice has 30: K = 0 is
    // 1001-1030 and K = 7 is 1211-1240.
    cmd->add_option("--slice", args->Slice,
                    "Render only slice K of N of --frames, K from 0 to N-1: the frames cut into N runs in order, "
                    "their lengths differing by at most one, so that the N tasks of an array job render every frame "
                    "once (K: $SLURM_ARRAY_TASK_ID, $JOB_COMPLETION_INDEX, or parallel's {} over 0..N-1)")
        ->type_name("K/N")
        ->group(seq);
    cmd->add_flag("--resume", args->Resume,
                  "Skip each frame whose file is already made with the same settings from the same input, as the "
                  "note in its metadata says (OpenEXR, PNG and DPX hold it), and render the rest")
        ->group(seq);
    cmd->add_option("--jobs", args->Jobs,
                    "Threads to render with, 1 to 1024 (default: every core): frames side by side, a single frame's "
                    "sampling spread over them")
        ->type_name("N");
    AddMemoryLimitOption(*cmd, args->MemoryLimit);
    cmd->add_flag("--quiet", args->Quiet, "No progress bar and no notes; only errors");
    cmd->add_flag("--checksum", args->Checksum,
                  "Print the 64-bit FNV-1a hash of each output's pixels (\"FRAME HASH\" per line for --frames) "
                  "instead of writing OUTPUT");
    // Runs once the command line has been parsed, when every bound field has its final value.
    cmd->callback([&module, &run, options, args, cmd] {
        // Comes before the fields are read: further down an empty Slice counts as not given, so a
        // --slice "" let through would render every frame.
        RefuseEmptyValues(*cmd);
        // Ahead of PlanJob and Execute, so that an interrupt during planning is caught as well as
        // one during rendering.
        run.Stop().CatchSignals();
        // Has to precede Execute: a ProgressBar asks the console only once, in its constructor,
        // whether to draw.
        run.Console().SetQuiet(args->Quiet);
        JobRequest request;
        request.Command = "render";
        request.Files = args->Paths.Files();
        request.Frames = args->Frames;
        request.Fps = args->Fps;
        request.Checksum = args->Checksum;
        request.Jobs = ParseJobs(args->Jobs);
        request.VideoCodec = args->VideoCodec;
        request.VideoQuality = args->VideoQuality;
        request.NoAudio = args->NoAudio;
        // Left at the request's own default when no slice is given, which stands for all of the
        // frames.
        if (!args->Slice.empty()) request.Slice = FrameSlice::Parse(args->Slice);
        request.Resume = args->Resume;
        request.ModuleVersion = module.Version();
        request.MemoryLimit = args->MemoryLimit;
        // The plan is complete before Execute gets the module, so an exception out of PlanJob ends
        // the command before any rendering starts.
        RenderJob job = PlanJob(request, *options, run);
        Execute(job, module, run);
    });
}

}  // namespace Quivara::Cli

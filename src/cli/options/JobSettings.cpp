/*
 * Declares the options of a render job on a CLI11 command and settles what the parse leaves open.
 * AddSequenceOptions and AddJobOptions only register: their callbacks run during the parse and
 * write into the JobSettings they hold by reference, so that object must outlive the parse and not
 * move. SettleJobSettings comes after the parse, once the files and the effect's options have been
 * filled in, and completes the same object.
 */
#include "cli/options/JobSettings.h"

#include "cli/files/JpegQuality.h"

#include <fmt/format.h>

#include <cstdlib>
#include <functional>

namespace Quivara::Cli {
// Adds an option whose text goes through `parse`, which stores the result itself. An empty value
// is refused before `parse` sees it, in the words RefuseEmptyValues uses for options. The returned
// pointer belongs to `command` and lets the caller chain the type name and group.
CLI::Option* AddParsedOption(CLI::App& command, const std::string& name, std::function<void(const std::string&)> parse,
                       const std::string& help) {
    // The callback holds its own copy of `name` and takes over `parse`, because CLI11 runs it
    // during the parse, when this function has long returned.
    return command.add_option_function<std::string>(
        name,
        [name, parse = std::move(parse)](const std::string& text) {
            if (text.empty()) {
                throw UsageError(fmt::format("{} \"\": an empty value; give one, or leave the option out", name));
            }
            parse(text);
        },
        help);
}

void AddSequenceOptions(CLI::App& cmd, JobSettings& s) {
    const char* seq = "Sequences";
    // Given pairs the parsed range with the text as typed; --fps and --background are kept the
    // same way.
    AddParsedOption(cmd, "--frames", [&s](const std::string& t) { s.Frames = Given<FrameRange>{FrameRange::Parse(t), t}; },
              "Render frames FIRST-LAST, frame n at time n/fps; OUTPUT (and INPUT, for a numbered sequence) "
              "holds a frame-number pattern, or OUTPUT is one animated .gif. Without it, a movie or an animated "
              "GIF or WebP renders whole into a movie, a .gif or a numbered OUTPUT (its first frame into a "
              "still), and a numbered INPUT renders the frames found, from the first to the last: frames missing "
              "between them are left out with a note, where --frames refuses a gap")
        ->type_name("A-B")
        ->group(seq);
    AddParsedOption(cmd, "--fps", [&s](const std::string& t) { s.Fps = Given<FrameRate>{FrameRate::Parse(t), t}; },
              "Frames per second of --frames: the host's time scale, N or N/D (default: a movie INPUT's own "
              "rate; an animated GIF's or WebP's own delays, each frame at the time the delays before it add up "
              "to, exactly: on a time scale of 100 for a GIF, which counts hundredths of a second, 1000 for a "
              "WebP's milliseconds; a .gif OUTPUT keeps each delay; else 30); a movie OUTPUT plays at it. Given, "
              "it overrides an animated file's delays, with a note")
        ->type_name("F")
        ->group(seq);
    const char* movies = "Movies";
    // Codec and quality are stored as typed. What a quality may be depends on the codec (up to 51
    // for h264, up to 63 for vp9, a profile name for prores), and the two options can come in
    // either order, so neither can be checked against the other in its callback.
    AddParsedOption(cmd, "--video-codec", [&s](const std::string& t) { s.Movie.Codec = t; },
              "A movie OUTPUT's codec: h264 or h265 (.mp4, .mov, .mkv), prores (.mov, .mkv), ffv1 (.mkv), vp9 "
              "(.webm, .mp4, .mkv) (default: h264 for .mp4, prores for .mov, ffv1 for .mkv, vp9 for .webm)")
        ->type_name("NAME")
        ->group(movies);
    AddParsedOption(cmd, "--video-quality", [&s](const std::string& t) { s.Movie.Quality = t; },
              "The codec's quality: h264 and h265 a constant rate factor 0 (best) to 51 (default 18 and 20), vp9 "
              "0 to 63 (default 31); prores a profile: proxy, lt, standard, hq, 4444 (default, keeps alpha) or "
              "4444xq; ffv1 is lossless")
        ->type_name("Q")
        ->group(movies);
    // The two flags, this and --resume, take no text to parse, so CLI11 sets their fields
    // directly.
    cmd.add_flag("--no-audio", s.Movie.NoAudio, "Leave out a movie INPUT's audio, which a movie OUTPUT "
                                                "otherwise copies unchanged")
        ->group(movies);
    // Only K and N are known at this point, not the number of frames, so the cut itself has to
    // wait. By the rule in the help, 10 frames in 4 slices make two runs of 3 and two of 2.
    AddParsedOption(cmd, "--slice", [&s](const std::string& t) { s.Slice = FrameSlice::Parse(t); },
              "Render only slice K of N of the frames, K from 0 to N-1: the frames cut into N runs in order, "
              "their lengths differing by at most one, so that the N tasks of an array job render every frame "
              "once (K: $SLURM_ARRAY_TASK_ID, $JOB_COMPLETION_INDEX, or parallel's {} over 0..N-1)")
        ->type_name("K/N")
        ->group(seq);
    cmd.add_flag("--resume", s.Resume,
                 "Skip each frame whose file is already made with the same settings from the same input, as the "
                 "note in its metadata says (OpenEXR, PNG and DPX hold it), and render the rest")
        ->group(seq);
}

void AddJobOptions(CLI::App& cmd, JobSettings& s) {
    // The command's name changes only the wording of the --jobs help: "tile" for sheet, "frame"
    // for the others.
    const bool sheet = cmd.get_name() == "sheet";
    // 0 is stored as it is; nothing here turns it into a number of cores.
    AddParsedOption(cmd, "--jobs", [&s](const std::string& t) { s.Jobs = ParseJobs(t); },
              fmt::format("Threads to render with, 0 to 1024; 0, the default, is one for every core: {0}s side by "
                          "side, a single {0}'s sampling spread over them",
                          sheet ? "tile" : "frame"))
        ->type_name("N");
    // Left unset when the option is not given, which is what sends MemoryLimitFrom on to the
    // environment and then the default.
    AddParsedOption(cmd, "--memory-limit", [&s](const std::string& t) { s.MemoryLimit = ParseByteSize("--memory-limit", t); },
              "The most memory reading one image may take, like 4G or 512M; a file that needs more is "
              "refused before anything is allocated (default: $QUIVARA_MEMORY_LIMIT, else half the "
              "machine's memory). Files the image library reads are decoded in a worker process held to "
              "this limit and to 60 s of processor time a file ($QUIVARA_READ_CPU_SECONDS sets another, 1 "
              "to 86400): a file that crashes, hangs or exhausts the library fails alone")
        ->type_name("SIZE");
    const char* output = "Output";
    // The help quotes the same ColourSyntax as ParseColour's error, so the two cannot drift apart.
    AddParsedOption(cmd, "--background",
                    [&s](const std::string& t) { s.Background = Given<Colour>{ParseColour("--background", t), t}; },
                    fmt::format("Flatten the renders onto COLOUR, colour over it by alpha as a compositor does to "
                                "write a JPEG, and write no alpha: for outputs that hold none (JPEG, PPM, H.264), "
                                "whose transparent parts otherwise keep the colour under them (a note says when "
                                "an output leaves out alpha, bits past 8, or colour: a .pgm is written grey). "
                                "COLOUR: {}",
                                ColourSyntax))
        ->type_name("COLOUR")
        ->group(output);
    AddParsedOption(cmd, "--jpeg-quality",
                    [&s](const std::string& t) {
                        // ParseWhole is given the name without its dashes, as in ParseJobs, while
                        // ParseByteSize and ParseColour are given theirs with them.
                        s.JpegQuality = int(ParseWhole("jpeg-quality", t, 1, 100, "1 to 100"));
                    },
                    fmt::format("A JPEG OUTPUT's quality, 1 to 100 (default: a JPEG input's own, estimated from its "
                                "quantisation tables, else {}); refused for other outputs",
                                Files::DefaultJpegQuality))
        ->type_name("N")
        ->group(output);
}

// The option goes before the environment, and that before the default. A variable set to nothing
// counts as not set, and one that is malformed does no harm when the option is given, since it is
// then not parsed. The variable's text comes in as an argument, null when there is none, so this
// function does not read the environment itself.
std::uint64_t MemoryLimitFrom(std::optional<std::uint64_t> option, const char* environment) {
    if (option) return *option;
    if (environment != nullptr && *environment != '\0') return ParseByteSize("QUIVARA_MEMORY_LIMIT", environment);
    return Files::DefaultMemoryLimit();
}

// Call it once the command line is parsed: before that, `files`, s.MemoryLimit and `options` do
// not yet hold what the user gave.
void SettleJobSettings(JobSettings& s, const InputOutput& files, RenderOptions& options, std::uint32_t moduleVersion) {
    s.Files = files.Files();
    // getenv gives null for a variable that is not set, which MemoryLimitFrom accepts.
    s.Limits.MemoryBytes = MemoryLimitFrom(s.MemoryLimit, std::getenv("QUIVARA_MEMORY_LIMIT"));
    // Resolve comes before Settings is read, so that s.Effect is taken from the options in their
    // resolved state.
    options.Resolve();
    s.Effect = options.Settings();
    s.ModuleVersion = moduleVersion;
}

}  // namespace Quivara::Cli

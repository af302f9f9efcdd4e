// What render and sheet are asked to do, as one record of typed values: each option is
// parsed where the command line hands it over, and what no option gave (the memory limit's
// environment variable, the default) is settled by one function both commands call, so
// that the planner takes the record and the files and never reads text, and no way
// through it skips an option.
#pragma once

#include "cli/options/Colour.h"
#include "cli/options/CommandLine.h"
#include "cli/options/RenderOptions.h"
#include "cli/options/Sequence.h"
#include "cli/files/Format.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Quivara::Cli {

// A value and the text it was given as, which messages quote.
template <class T>
struct Given {
    T Value;
    std::string Text;
};

// A contact sheet: one tile per item of a registered pop-up.
struct SheetRequest {
    std::string Popup;  // the pop-up's option: "wave-type", "pinning"
    int Columns = 3;
};

// A movie OUTPUT's codec and quality as given (empty: the container's default), checked
// against the container the OUTPUT names, and whether the input movie's audio is left out.
struct MovieOptions {
    std::string Codec, Quality;
    bool NoAudio = false;
    bool Given() const { return !Codec.empty() || !Quality.empty() || NoAudio; }
};

struct JobSettings {
    std::string Command;  // "render" or "sheet", for messages
    std::vector<std::string> Files;  // [INPUT...] OUTPUT, as given
    std::optional<Given<FrameRange>> Frames;  // none: one frame
    std::optional<Given<FrameRate>> Fps;  // none: the movie's own, or 30
    std::optional<FrameSlice> Slice;  // only these of --frames
    bool Checksum = false;  // hashes on standard output instead of OUTPUT
    bool Resume = false;  // frames whose files are made are left out
    int Jobs = 0;  // 0: every core
    std::optional<std::uint64_t> MemoryLimit;  // --memory-limit; settled into Limits
    Files::ReadLimits Limits;  // what one image read may take
    MovieOptions Movie;
    std::optional<Given<Colour>> Background;  // --background: renders flattened onto it
    int JpegQuality = 0;  // --jpeg-quality; 0: the input JPEG's own, else the default
    std::optional<SheetRequest> Sheet;
    std::uint32_t ModuleVersion = 0;  // what the effect reports, for the render notes
    EffectSettings Effect;  // the effect's parameters and the host's values
};

// An option whose text `parse` turns into its value the moment it is given. An empty
// value is refused as every option's is (RefuseEmptyValues), rather than parsed into
// another message.
CLI::Option* AddParsedOption(CLI::App& command, const std::string& name,
                             std::function<void(const std::string&)> parse, const std::string& help);

// The options render and sheet share, each parsed into `settings` as it is given:
// --jobs, --memory-limit, --background and --jpeg-quality.
void AddJobOptions(CLI::App& command, JobSettings& settings);
// render's own: --frames, --fps, --slice, --resume, --checksum and the movie options.
void AddSequenceOptions(CLI::App& command, JobSettings& settings);

// Once the command line is parsed: the files, the effect's options resolved, the version
// the module reports (for the render notes), and the memory limit from --memory-limit, else $QUIVARA_MEMORY_LIMIT, else the default. Throws
// UsageError naming the option or the variable.
void SettleJobSettings(JobSettings& settings, const InputOutput& files, RenderOptions& options,
                       std::uint32_t moduleVersion);

// The memory limit from the environment's value (null or empty: none given) and the
// default: what SettleJobSettings does without the option.
std::uint64_t MemoryLimitFrom(std::optional<std::uint64_t> option, const char* environment);

}  // namespace Quivara::Cli

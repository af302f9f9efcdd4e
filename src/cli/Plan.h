// The planning step render and sheet share: from what the options say to a render job
// (source, sink, frames, settings), with every check that needs no rendering done first,
// so that a usage error costs nothing and a failure leaves nothing behind.
#pragma once

#include "Job.h"
#include "RenderOptions.h"

namespace Quivara::Cli {

// A contact sheet: one tile per item of a registered pop-up.
struct SheetRequest {
    std::string Popup;  // the pop-up's option: "wave-type", "pinning"
    int Columns = 3;
};

// What render and sheet were given besides the effect's and the host's options.
struct JobRequest {
    std::string Command;  // "render" or "sheet", for messages
    std::vector<std::string> Files;  // [INPUT] OUTPUT, as given
    std::string Frames;  // --frames, or empty for one frame
    std::string Fps;  // --fps, or empty for 30
    bool Checksum = false;  // hashes on standard output instead of OUTPUT
    int Jobs = 0;
    std::optional<FrameSlice> Slice;  // --slice: only these of --frames
    bool Resume = false;  // --resume: frames whose files are made are left out
    std::uint32_t ModuleVersion = 0;  // what the effect reports, for the render notes
    std::string MemoryLimit;  // --memory-limit, or empty for $QUIVARA_MEMORY_LIMIT or the default
    std::optional<SheetRequest> Sheet;
    // A movie OUTPUT's codec and quality as given (empty: the container's default), and
    // whether the input movie's audio is left out.
    std::string VideoCodec, VideoQuality;
    bool NoAudio = false;
};

// Resolves `options` and plans the job. Throws UsageError for what cannot work as asked,
// std::runtime_error for a file that is missing or unreadable.
RenderJob PlanJob(const JobRequest& request, RenderOptions& options, RunContext& run);

// The places of tiles of `width` x `height` with `labels` on a contact sheet, in rows of
// `columns`. Throws UsageError when the sheet would be larger than the host reaches.
Files::ContactSheet LayOutSheet(std::int32_t width, std::int32_t height, const std::vector<std::string>& labels,
                                int columns);

}  // namespace Quivara::Cli

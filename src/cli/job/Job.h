// A render job: where each frame's picture comes from (a Source), where its render goes
// (a Sink), the frames, and the settings they render with. The planning step (Plan.h)
// makes one from a command's options; Execute() runs it.
#pragma once

#include "cli/job/EffectModule.h"
#include "cli/job/Losses.h"
#include "cli/options/CommandLine.h"
#include "cli/job/Notes.h"
#include "cli/options/Sequence.h"
#include "cli/files/ImageFiles.h"
#include "cli/run/RunContext.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quivara::Cli {

// One frame's picture, and how the file it came from holds its pixels.
struct SourceFrame {
    std::shared_ptr<const Standin::HostImage> Image;  // at the render's depth and proxy size
    Files::PixelLayout Layout;  // for outputs that keep it; its sample type the render's with --depth
};

// Where each frame's picture comes from. Frame(n) is called from several threads at once.
class Source {
public:
    virtual ~Source() = default;
    // Frame n's input.
    virtual SourceFrame Frame(std::int64_t n) = 0;
    // How many frames it holds, 0 to Frames() - 1; none when every frame number has a
    // picture (a still is the same at every time; a numbered sequence names its files).
    virtual std::optional<std::int64_t> Frames() const { return std::nullopt; }
    // Its own frame rate, when it has one (a movie).
    virtual std::optional<FrameRate> Rate() const { return std::nullopt; }
};

// Where each frame's render goes.
class Sink {
public:
    virtual ~Sink() = default;
    // The renders must reach Put in the frames' order (one file that holds them all);
    // otherwise they come in any order, from several threads at once.
    virtual bool InOrder() const { return false; }
    // Nothing is kept until Commit (one file holds every frame); otherwise each frame is
    // kept once Put returns.
    virtual bool KeepsAtCommit() const { return false; }
    // The frames kept so far, for a sink that holds some back after Put (hashes printed in
    // order wait for the frames before them); none: each Put keeps its frame.
    virtual std::optional<std::int64_t> Kept() const { return std::nullopt; }
    // The share of an item's progress that is its render (of 65536); the rest is Put's.
    virtual std::uint32_t RenderShare() const { return 65536; }
    // The render of frame `n`, the `index`-th of the job's frames, from an input that held
    // its pixels as `layout` says, and its note for the file's metadata (Notes.h; empty for
    // none).
    virtual void Put(std::int64_t index, std::int64_t n, Standin::HostImage&& render,
                     const Files::PixelLayout& layout, const std::string& note) = 0;
    // Item `index` failed on its own and will not come (see RenderJob::IndependentItems).
    virtual void Skip(std::int64_t /*index*/) {}
    // Every frame is in: finish and keep what was written. Returns what was made, for the
    // summary that replaces the progress bar; empty for none.
    virtual std::string Commit(const FrameList& frames) = 0;
};

// One parameter set to another value for each item (the tiles of a contact sheet).
struct ParamSweep {
    int Param = 0;  // its index, from 1
    std::vector<std::int32_t> Values;  // per item
    std::vector<std::string> Labels;  // per item, for messages
};

struct RenderJob {
    std::unique_ptr<Source> Input;
    std::unique_ptr<Sink> Output;
    FrameList Frames;
    // The host's values; with Timing, each frame's time is its own.
    Standin::FrameSettings Frame;
    // Frame n at time n / fps; none: every frame at Frame's time.
    std::optional<FrameRate> Timing;
    // Frame n at FrameStarts[n] instead, in units of 1/Timing's time scale s, when the
    // frames keep their own times (an animated file's delays; Timing is then the rate a
    // movie plays them at). Empty: n / fps.
    std::vector<std::int64_t> FrameStarts;
    Standin::Depth Depth = Standin::Depth::Bits8;
    std::vector<std::int32_t> Params;  // the value of each parameter from 1 on
    std::optional<ParamSweep> Sweep;
    WriteChoices Writing;  // what every render is written with
    int Jobs = 0;  // --jobs: 0 for every core
    // The most items that fit in memory side by side: what the machine has, when --jobs
    // leaves the number to the tool, and the memory limit, whatever --jobs says.
    int MostAtOnce = 1024;
    // The order the items start in, as indices into Frames: the largest first, so that the
    // last to finish are short. Empty: the frames' order (which an InOrder sink needs).
    std::vector<std::int64_t> Order;
    std::string ItemName = "frame";  // for the progress bar
    // What each frame's file notes it was made from; none for outputs that are not files
    // of their own (checksums, an animation, a sheet).
    std::optional<RenderNotes> Notes;
    // The task's report: when Report is set, one line saying what became of the frames
    // (Described: "frames 0-59", say) ends the run.
    bool Report = false;
    std::string Described;
    std::int64_t Skipped = 0;  // frames left out of Frames because their files are made
    // Items whose failures are their own (the stills of one run): each is reported as it
    // happens, the others go on, and Execute fails at the end saying how many failed.
    // Empty: the first failure stops every item. Otherwise one name per item, for messages.
    std::vector<std::string> IndependentItems;
};

// Renders every frame of the job on its workers and commits the sink; with Report, leaves
// the task's report in the run context, however the job ends. Throws Cancelled after a
// stop, or the first failure.
void Execute(RenderJob& job, const EffectModule& module, RunContext& run);

}  // namespace Quivara::Cli

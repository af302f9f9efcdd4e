// quivara sheet: a contact sheet of the wave shapes (or of the pinning modes), one tile
// per pop-up item, each tile the render `quivara render` makes with that item, labelled
// with the item's text.
#include "Commands.h"
#include "Plan.h"
#include "RenderOptions.h"

namespace Quivara::Cli {
namespace {

// The parser writes the options into these fields. Columns and Jobs stay text until the callback
// converts them, so a bad number is reported by this tool's own parsing functions. "0" for Jobs
// lies outside the documented 1 to 1024 and marks the option as not given.
struct SheetArgs {
    InputOutput Paths;
    bool PinningModes = false;
    std::string Columns = "3";
    std::string Jobs = "0";
    std::string MemoryLimit;
    bool Quiet = false;
};

}  // namespace

// Only registers the command; the work happens in the callback, after parsing. The callback shares
// ownership of `options` and `args`, which the parser fills after this function has returned.
// `module` and `run` are captured by reference and must outlive `app`'s parsing.
void AddSheetCommand(CLI::App& app, EffectModule& module, RunContext& run) {
    auto options = std::make_shared<RenderOptions>(module.Params(), "high", "640x360");
    auto args = std::make_shared<SheetArgs>();
    CLI::App* cmd = app.add_subcommand("sheet", "A contact sheet: one labelled tile per wave shape (or per pinning "
                                                "mode) on the test card or on INPUT");
    cmd->footer("Each tile is what quivara render makes with that item and the other options as given. An INPUT "
                "wider than 640 pixels is rendered as a proxy (see --downsample) unless the downsampling is given. "
                "A single file given is the OUTPUT, as for quivara render.\n\n"
                "Examples:\n"
                "  quivara sheet waves.png\n"
                "  quivara sheet --pinning-modes --wave-height 20 pinning.png\n"
                "  quivara sheet plate.exr waves.jpg --wave-height 4 --wave-width 16");
    AddModuleOption(*cmd, module.ModuleArgument());
    args->Paths.AddTo(*cmd);
    // Set before AddTo(), so that the choice is already known when the options are added.
    options->AllowCombinedDownsample();
    options->AddTo(*cmd, RenderOptions::Inputs::TestCardOrFiles);
    cmd->add_flag("--pinning-modes", args->PinningModes, "One tile per Pinning mode instead of per Wave Type");
    cmd->add_option("--columns", args->Columns, "Tiles per row, 1 to 64")->capture_default_str()->type_name("N");
    cmd->add_option("--jobs", args->Jobs,
                    "Threads to render with, 1 to 1024 (default: every core): tiles side by side, a single tile's "
                    "sampling spread over them")
        ->type_name("N");
    AddMemoryLimitOption(*cmd, args->MemoryLimit);
    cmd->add_flag("--quiet", args->Quiet, "No progress bar and no notes; only errors");
    cmd->callback([&module, &run, options, args, cmd] {
        RefuseEmptyValues(*cmd);
        // Signals and quiet mode are set up before planning, so both already hold while PlanJob()
        // runs.
        run.Stop().CatchSignals();
        run.Console().SetQuiet(args->Quiet);
        JobRequest request;
        request.Command = "sheet";
        request.Files = args->Paths.Files();
        request.Jobs = ParseJobs(args->Jobs);
        request.MemoryLimit = args->MemoryLimit;
        // The flag picks which pop-up gives the tiles. ParseWhole() has limited the columns to 1
        // to 64, so the cast to int loses nothing.
        request.Sheet = SheetRequest{args->PinningModes ? "pinning" : "wave-type",
                                     int(ParseWhole("columns", args->Columns, 1, 64, "1 to 64 tiles per row"))};
        RenderJob job = PlanJob(request, *options, run);
        Execute(job, module, run);
    });
}

}  // namespace Quivara::Cli

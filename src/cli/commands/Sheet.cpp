// quivara sheet: a contact sheet of the wave shapes (or of the pinning modes), one tile
// per pop-up item, each tile the render `quivara render` makes with that item, labelled
// with the item's text.
#include "cli/commands/Commands.h"
#include "cli/options/JobSettings.h"
#include "cli/job/Plan.h"
#include "cli/options/RenderOptions.h"

namespace Quivara::Cli {
namespace {

struct SheetArgs {
    InputOutput Paths;
    bool PinningModes = false;
    bool Quiet = false;
};

}  // namespace

// The callback runs after this function has returned, once CLI11 has parsed the command line, so
// what the options write to sits in shared pointers that the callback holds by value. module and
// run are held by reference and must outlive the parse.
void AddSheetCommand(CLI::App& app, EffectModule& module, RunContext& run) {
    auto options = std::make_shared<RenderOptions>(module.Params(), "high", "640x360");
    auto args = std::make_shared<SheetArgs>();
    auto settings = std::make_shared<JobSettings>();
    // This must be set before parsing: the --columns parser and the callback both write through
    // settings->Sheet. The 3 is the real default; the default_str below only feeds the help text
    // and has to be kept equal to it.
    settings->Sheet = SheetRequest{"wave-type", 3};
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
    options->AllowCombinedDownsample();
    options->AddTo(*cmd, RenderOptions::Inputs::TestCardOrFiles);
    cmd->add_flag("--pinning-modes", args->PinningModes, "One tile per Pinning mode instead of per Wave Type");
    AddParsedOption(
        *cmd, "--columns",
        [settings](const std::string& text) {
            settings->Sheet->Columns = int(ParseWhole("columns", text, 1, 64, "1 to 64 tiles per row"));
        },
        "Tiles per row, 1 to 64")
        ->default_str("3")
        ->type_name("N");
    AddJobOptions(*cmd, *settings);
    cmd->add_flag("--quiet", args->Quiet, "No progress bar and no notes; only errors");
    cmd->callback([&module, &run, options, args, settings, cmd] {
        RefuseEmptyValues(*cmd);
        run.Stop().CatchSignals();
        // Quiet is set before PlanJob and Execute are given run, so whatever they write to its
        // console already follows the flag.
        run.Console().SetQuiet(args->Quiet);
        settings->Command = "sheet";
        // Done here and not while parsing, so the order of the flags does not matter: --columns 5
        // with --pinning-modes gives {"pinning", 5}.
        if (args->PinningModes) settings->Sheet->Popup = "pinning";
        SettleJobSettings(*settings, args->Paths, *options, module.Version());
        RenderJob job = PlanJob(*settings, run);
        Execute(job, module, run);
    });
}

}  // namespace Quivara::Cli

// quivara: applies the wave effect to images through the plug-in module, loaded exactly as
// a compositing host loads it, and shows what the module tells a host.
#include "cli/commands/Commands.h"
#include "cli/run/FatalSignals.h"
#include "standin/ParamNames.h"
#ifdef QUIVARA_WITH_READ_WORKERS
#  include "cli/files/worker/Worker.h"
#endif

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <new>

#ifdef _WIN32
#  include <fcntl.h>
#  include <io.h>
#endif

namespace {

using namespace Quivara::Cli;

// Parses and runs the command; returns the exit status, every error said.
int Run(CLI::App& app, int argc, char** argv, RunContext& run) {
    Console& console = run.Console();
    try {
        if (argc > 1 && argv[1][0] != '-') {
            std::vector<std::string> names;
            for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
                names.push_back(sub->get_name());
            }
            if (std::find(names.begin(), names.end(), argv[1]) == names.end()) {
                const std::string meant = Quivara::Standin::DidYouMean(argv[1], names);
                const std::string last = names.back();
                names.pop_back();
                throw UsageError(fmt::format("\"{}\" is not a command; the commands are {} and {}{} (see quivara --help)",
                                             argv[1], fmt::join(names, ", "), last, meant));
            }
        }
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);  // --help
        // One line, like every other error, pointing to the command's help.
        const auto chosen = app.get_subcommands();
        const std::string suggestion =
            dynamic_cast<const CLI::ExtrasError*>(&e) ? SuggestOptions(chosen.empty() ? app : *chosen.front()) : "";
        console.Error(fmt::format("{}{} (see quivara{} --help)", e.what(), suggestion,
                                  chosen.empty() ? "" : " " + chosen.front()->get_name()));
        return ExitUsage;
    } catch (const UsageError& e) {
        console.Error(e.what());
        return ExitUsage;
    } catch (const Cancelled&) {
        console.Error("cancelled");
        return run.Stop().Signal() != 0 ? 128 + run.Stop().Signal() : ExitCancelled;
    } catch (const std::bad_alloc&) {
        console.Error("out of memory: give fewer --jobs, a smaller --size or a --downsample");
        return ExitFailure;
    } catch (const std::exception& e) {
        console.Error(e.what());
        return ExitFailure;
    }
    return ExitDone;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef QUIVARA_WITH_READ_WORKERS
    // Before anything else: a worker that reads image files for a running quivara.
    if (Quivara::Cli::Files::IsReadWorker(argc, argv)) return Quivara::Cli::Files::RunReadWorker(argc, argv);
#endif
#ifdef _WIN32
    // Output is data (JSON, traces, checksums): the same bytes on every platform.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    // First, while standard error is still the one the tool was started with.
    RunContext run;
    Console& console = run.Console();
    CatchFatalSignals(console.Descriptor());
    CLI::App app{"Quivara: a wave distortion for images and frame sequences, run through its plug-in module.",
                 "quivara"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "quivara " QUIVARA_VERSION);
    app.footer("Run 'quivara COMMAND --help' for a command's options.");
    EffectModule module(FindModuleArgument(argc, argv));
    if (!module.LoadError().empty()) {
        app.footer(app.get_footer() + "\n\nThe effect's parameter options are missing here: " + module.LoadError());
    }
    AddAboutCommand(app, module);
    AddInfoCommand(app, module);
    AddTraceCommand(app, module, run);
    AddRenderCommand(app, module, run);
    AddSheetCommand(app, module, run);
#ifdef QUIVARA_WITH_PREVIEW
    AddPreviewCommand(app, module, run);
#else
    app.footer(app.get_footer() + "\n\nquivara preview, the live page in a web browser, is not in this build: its web "
                                  "server library is Linux-only.");
#endif
    // Errors and notes name the command they come from: "quivara render: ...".
    for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
        sub->preparse_callback([&console, sub](std::size_t) { console.SetCommand(sub->get_name()); });
    }
    const int status = Run(app, argc, argv, run);
    if (!run.Summary().empty()) console.Summary(run.Summary());
    return status;
}
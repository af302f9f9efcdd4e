// quivara: applies the wave effect to images through the plug-in module, loaded exactly as
// a compositing host loads it, and shows what the module tells a host.
#include "Commands.h"
#include "Progress.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <iostream>
#include <new>

#ifdef _WIN32
#  include <fcntl.h>
#  include <io.h>
#endif

int main(int argc, char** argv) {
    using namespace Quivara::Cli;
#ifdef _WIN32
    // Output is data (JSON, traces, checksums): the same bytes on every platform.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    CLI::App app{"Quivara: a wave distortion for images and frame sequences, run through its plug-in module.",
                 "quivara"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "quivara " QUIVARA_VERSION);
    app.footer("Run 'quivara COMMAND --help' for a command's options.");
    Context context(FindModuleArgument(argc, argv));
    if (!context.LoadError().empty()) {
        app.footer(app.get_footer() + "\n\nThe effect's parameter options are missing here: " + context.LoadError());
    }
    AddAboutCommand(app, context);
    AddInfoCommand(app, context);
    AddTraceCommand(app, context);
    AddRenderCommand(app, context);
    AddSheetCommand(app, context);
    // Errors name the command they come from: "quivara render: ...".
    const auto prefix = [&app] {
        const auto chosen = app.get_subcommands();
        return chosen.empty() ? std::string("quivara: ") : "quivara " + chosen.front()->get_name() + ": ";
    };
    try {
        if (argc > 1 && argv[1][0] != '-') {
            std::vector<std::string> names;
            for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
                names.push_back(sub->get_name());
            }
            if (std::find(names.begin(), names.end(), argv[1]) == names.end()) {
                const std::string last = names.back();
                names.pop_back();
                throw UsageError(fmt::format("\"{}\" is not a command; the commands are {} and {} (see quivara --help)",
                                             argv[1], fmt::join(names, ", "), last));
            }
        }
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);  // --help
        // One line, like every other error, pointing to the command's help.
        const auto chosen = app.get_subcommands();
        std::cerr << prefix() << e.what() << " (see quivara" << (chosen.empty() ? "" : " " + chosen.front()->get_name())
                  << " --help)\n";
        return ExitUsage;
    } catch (const UsageError& e) {
        std::cerr << prefix() << e.what() << '\n';
        return ExitUsage;
    } catch (const Cancelled&) {
        std::cerr << prefix() << "cancelled\n";
        return InterruptSignal() != 0 ? 128 + InterruptSignal() : ExitCancelled;
    } catch (const std::bad_alloc&) {
        std::cerr << prefix() << "out of memory: give fewer --jobs, a smaller --size or a --downsample\n";
        return ExitFailure;
    } catch (const std::exception& e) {
        std::cerr << prefix() << e.what() << '\n';
        return ExitFailure;
    }
    return ExitDone;
}

// quivara: applies the wave effect to images through the plug-in module, loaded exactly as
// a compositing host loads it, and shows what the module tells a host.
#include "Commands.h"

#include <fmt/format.h>

#include <iostream>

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
    CLI::App app{"Quivara: a wave distortion for images and frame sequences, run through its plug-in module."};
    app.require_subcommand(1);
    app.footer("Run 'quivara COMMAND --help' for a command's options.");
    Context context(FindModuleArgument(argc, argv));
    if (!context.LoadError().empty()) {
        app.footer(app.get_footer() + "\n\nThe effect's parameter options are missing here: " + context.LoadError());
    }
    AddAboutCommand(app, context);
    AddInfoCommand(app, context);
    AddTraceCommand(app, context);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? ExitDone : ExitUsage;  // --help exits 0
    } catch (const UsageError& e) {
        std::cerr << "quivara: " << e.what() << '\n';
        return ExitUsage;
    } catch (const Cancelled&) {
        std::cerr << "quivara: cancelled\n";
        return ExitCancelled;
    } catch (const std::exception& e) {
        std::cerr << "quivara: " << e.what() << '\n';
        return ExitFailure;
    }
    return ExitDone;
}

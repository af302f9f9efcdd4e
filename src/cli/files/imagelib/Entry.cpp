// The image library module's one exported function: the library, once the fingerprint
// says the module and the tool were built together, with the tool's crash handler's state
// (cli/run/FatalSignals.h) taken over, so that a crash in a codec names its file.
#include "cli/files/Formats.h"
#include "cli/run/FatalSignals.h"

extern "C" __attribute__((visibility("default"))) const Quivara::Cli::Files::ImageLibrary*
QuivaraImageLibrary(std::uint64_t fingerprint, Quivara::Cli::FatalState* fatal) {
    using namespace Quivara::Cli::Files;
    if (fingerprint != ImageLibraryFingerprint()) return nullptr;
    Quivara::Cli::UseFatalState(fatal);
    return &LinkedImageLibrary();
}

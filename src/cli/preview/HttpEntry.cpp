// The preview server module's one exported function.
#include "cli/preview/Http.h"

// Makes a server for the loading tool, which takes ownership of the raw pointer, or returns null
// when the fingerprints differ.
extern "C" __attribute__((visibility("default"))) Quivara::Cli::Preview::HttpServer*
QuivaraPreviewServer(std::uint64_t fingerprint, Quivara::Cli::Preview::Service* service) {
    using namespace Quivara::Cli::Preview;
    if (fingerprint != HttpModuleFingerprint()) return nullptr;
    return MakeHttpServer(*service).release();
}

// The file side's entry point, the one symbol its library exports.
#include "Library.h"

namespace Quivara::Cli::Files {
namespace {

constexpr ImageFileLibrary Table{&OpenImage,          &ReadImage,         &OpenFrames,     &FindOutputFormat,
                                 &OriginOf,           &KeepsNote,         &ReadNote,       &WriteImage,
                                 &CreateFramesWriter, &WriteContactSheet, &SetMemoryLimit, &UseFatalState};

}  // namespace
}  // namespace Quivara::Cli::Files

extern "C" __attribute__((visibility("default"))) const Quivara::Cli::Files::ImageFileLibrary*
QuivaraImageFiles(std::uint64_t fingerprint) {
    using namespace Quivara::Cli::Files;
    return fingerprint == LibraryFingerprint() ? &Table : nullptr;
}

// The tool's file reader on any bytes, through the real read path: the bytes are written
// to a file, which is probed and read as `quivara render` reads an input (the checks
// before the library opens it, the library, the checks after the header and after the
// pixels, the channel policy, the conversion to the host's pixels), and the frames of an
// animated file are read in order.
//
// Input: one byte choosing the file's extension (the library tries the format it names
// first), then the file's bytes. A read may fail, with std::runtime_error; anything else
// thrown, a sanitizer report, an allocation past the fuzzer's limit, or a read that
// succeeds with pixels other than its header declared is a finding.
#include "cli/files/Formats.h"
#include "cli/files/ImageFiles.h"
#include "cli/files/worker/Worker.h"

#if defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define QUIVARA_FUZZ_SANITIZED 1
#  endif
#elif defined(__SANITIZE_ADDRESS__)
#  define QUIVARA_FUZZ_SANITIZED 1
#endif
#ifdef QUIVARA_FUZZ_SANITIZED
#  include <sanitizer/common_interface_defs.h>
#endif

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

using namespace Quivara;
using namespace Quivara::Cli;

// The formats the library reads from a file's bytes; the last, none.
constexpr const char* Extensions[] = {".png", ".tif", ".jpg", ".exr", ".dpx", ".tga", ".ppm", ".gif",
                                      ".bmp", ".hdr", ".sgi", ".iff", ".rla", ".fits", ".webp", ".ico",
                                      ".cin", ".psd", ".pic", ".dds", ".pgm", ".jp2", ""};
constexpr std::size_t ExtensionCount = sizeof Extensions / sizeof Extensions[0];

std::string gFolder;
// Well inside the fuzzer's own allocation limit: what a file may make the reader take is
// bounded here, so any larger allocation comes from inside the library.
const Files::ReadLimits gLimits{std::uint64_t{256} << 20};

[[noreturn]] void Finding(const std::string& what) {
    std::fprintf(stderr, "finding: %s\n", what.c_str());
    std::abort();
}

void CheckRead(const Files::LoadedImage& image, const Files::ImageFileInfo& info, bool first) {
    const Standin::HostImage& p = image.Pixels;
    if (p.Width() < 1 || p.Height() < 1 || !WithinSampleReach(p.Width(), p.Height())) {
        Finding("a read gave " + std::to_string(p.Width()) + "x" + std::to_string(p.Height()) + " pixels");
    }
    if (p.GetDepth() != image.Layout.RenderDepth()) Finding("pixels at another depth than the layout says");
    const std::size_t colours = image.Layout.ColourNames.size();
    if (colours != 1 && colours != 3) Finding("a layout of " + std::to_string(colours) + " colour channels");
    if (first && (p.Width() != info.Layout.Data.Width || p.Height() != info.Layout.Data.Height)) {
        Finding("the first image's pixels are not the size its header declared");
    }
}

void ReadAll(const std::string& path) {
    std::unique_ptr<Files::InputFile> file;
    try {
        file = Files::OpenImage(path, gLimits);
    } catch (const std::runtime_error&) {
        return;
    }
    const Files::ImageFileInfo info = file->Info();
    if (info.Images < 1) Finding("a file of " + std::to_string(info.Images) + " images");
    try {
        CheckRead(file->Read(), info, true);
    } catch (const std::runtime_error&) {
    }
    if (info.Images > 1) {
        try {
            const auto frames = Files::OpenFrames(path, 0, gLimits);
            for (int n = 0; n < frames->Frames() && n < 3; ++n) CheckRead(frames->Read(n), info, n == 0);
        } catch (const std::runtime_error&) {
        }
    }
}

}  // namespace

// The one leak allowed, inside the library and out of the tool's reach: the PNG reader
// leaves a broken file through libpng's longjmp, past its own frames that own strings (the
// tool's end-to-end tests suppress it too, tests/e2e/lsan.supp). The leak's stack passes
// through libstdc++, which keeps no frame pointers: only the slow unwinder reaches the
// library's frame that the suppression names.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:PNGInput::PngReadCallback\n";
}
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The reads run in workers, this program started again: one of them serves and ends
    // here, before the fuzzer sees its arguments.
    if (Files::IsReadWorker(*argc, *argv)) std::exit(Files::RunReadWorker(*argc, *argv));
    // The image library's back-end is linked in, not loaded as a module: a call names it,
    // so that the linker takes it from its archive (the file side refers to it weakly).
    static_cast<void>(Files::LinkedImageLibrary());
    // The reader silences standard error while a codec runs; the sanitizers' reports must
    // not go with it.
#ifdef QUIVARA_FUZZ_SANITIZED
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(dup(2))));
#endif
    const char* shm = "/dev/shm";
    const char* base = access(shm, W_OK) == 0 ? shm : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    gFolder = std::string(base) + "/quivara-fuzz-reader-" + std::to_string(getpid());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string path = gFolder + Extensions[data[0] % ExtensionCount];
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    const bool written = std::fwrite(data + 1, 1, size - 1, f) == size - 1;
    std::fclose(f);
    if (written) ReadAll(path);
    std::remove(path.c_str());
    return 0;
}

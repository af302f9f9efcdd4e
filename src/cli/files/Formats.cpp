/*
 * Chooses the back-end that reads or writes a file, and loads the image library's module when it
 * is needed. Reading goes from the file's first bytes through the direct back-ends' Claims,
 * writing from the extension through their Writes; both fall through to the image library. Callers
 * get that library as one that works through workers, which is handed the in-process loader. The
 * loader runs once and keeps either its library or its error text.
 */
#include "Formats.h"

#include "Pnm.h"
#include "exr/ExrFormat.h"
#include "jpeg/JpegFormat.h"
#include "png/PngFormat.h"
#include "tiff/TiffFormat.h"
#include "cli/run/FatalSignals.h"
#include "cli/run/Names.h"
#include "standin/Module.h"
#include "worker/Worker.h"
#include "standin/ModulePlatform.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace Quivara::Cli::Files {
namespace {

namespace fs = std::filesystem;

// Where the module is: beside the tool, in the build tree's lib/, or the install's lib/quivara/.
fs::path FindImageLibrary() {
    if (fs::path found = Standin::FindBesideTool(ImageLibraryFileName); !found.empty()) return found;
    // The message below uses places 1 and 2 of this list, so PlacesBesideTool has to give at least
    // three entries.
    const std::vector<fs::path> places = Standin::PlacesBesideTool(ImageLibraryFileName);
    throw std::runtime_error(fmt::format("the image file support {} is missing: it belongs beside quivara, in "
                                         "{} or in {}; reinstall quivara",
                                         ImageLibraryFileName, places[1].parent_path().string(),
                                         places[2].parent_path().string()));
}

const ImageLibrary* LoadImageLibrary() {
    const fs::path path = FindImageLibrary();
    std::string why;
    // Never closed: objects it made (readers, metadata) may live until the end.
    void* module = Standin::Platform::OpenLibrary(path, why);
    if (module == nullptr) {
        throw std::runtime_error(
            fmt::format("the image file support {} could not be loaded: {}", Standin::Platform::Quoted(path), why));
    }
    // A module without the entry symbol ends as a null library, like one that rejects the
    // fingerprint, so both give the same message.
    const auto entry = reinterpret_cast<ImageLibraryEntry>(Standin::Platform::FindSymbol(module, ImageLibraryEntryName));
    const ImageLibrary* library = entry != nullptr ? entry(ImageLibraryFingerprint(), CurrentFatalState()) : nullptr;
    if (library == nullptr) {
        throw std::runtime_error(fmt::format("the image file support {} is from another build of quivara; "
                                             "reinstall quivara",
                                             Standin::Platform::Quoted(path)));
    }
    return library;
}

}  // namespace

// Weak: defined only where the back-end is linked in.
[[gnu::weak]] const ImageLibrary& LinkedImageLibrary();

const std::vector<const FileFormat*>& DirectFormats() {
    static const std::vector<const FileFormat*> formats = {&PnmFormat(), &PngFormat(), &JpegFormat(), &ExrFormat(),
                                                           &TiffFormat()};
    return formats;
}

const ImageLibrary& TheImageLibrary() { return ImageLibraryThroughWorkers(&LoadedImageLibrary); }

const ImageLibrary& LoadedImageLibrary() {
    static std::once_flag once;
    static const ImageLibrary* library = nullptr;
    static std::string error;
    // The exception is caught inside the lambda because call_once leaves its flag unset when one
    // escapes, and the next call would try the load again. Kept as text, the one failure is thrown
    // afresh to each caller.
    std::call_once(once, [] {
        try {
            // The weak declaration lets this address be null where nothing defines the function;
            // only then is the module looked for.
            library = &LinkedImageLibrary != nullptr ? &LinkedImageLibrary() : LoadImageLibrary();
        } catch (const std::exception& e) {
            error = e.what();
        }
    });
    if (library == nullptr) throw std::runtime_error(error);
    return *library;
}

std::string ExtensionOf(const std::string& path) {
    std::string ext = LowerExtension(path);
    if (!ext.empty()) ext.erase(0, 1);
    return ext;
}

const FileFormat& FormatReading(const std::string& path) {
    // Plain reads, not a stdio stream: the tool's own look at a file shares no code with
    // the libraries that decode it.
    std::uint8_t head[ClaimBytes];
    std::size_t got = 0;
    // When the open fails, `got` stays 0 and the formats are asked with an empty span.
    if (const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        while (got < sizeof head) {
            // One read may give fewer bytes than asked, so the loop goes on until the buffer is
            // full, the file ends or an error other than EINTR stops it.
            const ssize_t n = read(fd, head + got, sizeof head - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += std::size_t(n);
        }
        close(fd);
    }
    for (const FileFormat* format : DirectFormats()) {
        if (format->Claims(std::span<const std::uint8_t>(head, got))) return *format;
    }
    return TheImageLibrary();
}

const FileFormat* FormatWriting(const std::string& path) {
    const std::string ext = ExtensionOf(path);
    for (const FileFormat* format : DirectFormats()) {
        if (format->Writes(ext)) return format;
    }
    const ImageLibrary& library = TheImageLibrary();
    return library.Writes(ext) ? &library : nullptr;
}

}  // namespace Quivara::Cli::Files

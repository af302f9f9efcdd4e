// The tool's side of ImageFiles.h: PGM and PPM it reads and writes itself (Pnm.h); every
// other call goes to the file side's own library, loaded at the first one. Commands that
// touch no image file, or only PNM files, never map OpenImageIO and the libraries under it.
#include "Library.h"
#include "Pnm.h"
#include "standin/ModulePlatform.h"

#include <fmt/format.h>

#include <mutex>
#include <stdexcept>
#include <system_error>

namespace Quivara::Cli::Files {
namespace {

namespace fs = std::filesystem;

// Beside the tool, in the build tree's lib/, or in the install's lib/quivara/: where the
// module is looked for.
fs::path FindLibrary() {
    const fs::path dir = Standin::Platform::ExecutableDirectory();
    for (const fs::path& candidate : {dir / LibraryFileName, dir / "../lib" / LibraryFileName,
                                      dir / "../lib/quivara" / LibraryFileName}) {
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return candidate.lexically_normal();
    }
    throw std::runtime_error(fmt::format("the image file support {} is missing: it belongs beside quivara, in "
                                         "{} or in {}; reinstall quivara",
                                         LibraryFileName, (dir / "../lib").lexically_normal().string(),
                                         (dir / "../lib/quivara").lexically_normal().string()));
}

const ImageFileLibrary& Library() {
    static std::once_flag once;
    static const ImageFileLibrary* table = nullptr;
    static std::string error;
    std::call_once(once, [] {
        try {
            const fs::path path = FindLibrary();
            std::string why;
            // Never closed: objects it made (metadata, readers) may live until the end.
            void* library = Standin::Platform::OpenLibrary(path, why);
            if (library == nullptr) {
                throw std::runtime_error(fmt::format("the image file support {} could not be loaded: {}",
                                                     Standin::Platform::Quoted(path), why));
            }
            const auto entry = reinterpret_cast<LibraryEntry>(Standin::Platform::FindSymbol(library, LibraryEntryName));
            table = entry != nullptr ? entry(LibraryFingerprint()) : nullptr;
            if (table != nullptr) {
                table->SetMemoryLimit(MemoryLimit());
                table->UseFatalState(CurrentFatalState());
            }
            if (table == nullptr) {
                throw std::runtime_error(fmt::format("the image file support {} is from another build of quivara; "
                                                     "reinstall quivara",
                                                     Standin::Platform::Quoted(path)));
            }
        } catch (const std::exception& e) {
            error = e.what();
        }
    });
    if (table == nullptr) throw std::runtime_error(error);
    return *table;
}

}  // namespace

bool Available() { return true; }

std::unique_ptr<InputFile> OpenImage(const std::string& path) {
    const FileActivity reading(FileActivity::Reading, path);
    if (auto pnm = OpenPnm(path)) return pnm;
    return Library().OpenImage(path);
}
LoadedImage ReadImage(const std::string& path) {
    const FileActivity reading(FileActivity::Reading, path);
    if (auto pnm = OpenPnm(path)) return pnm->Read();
    return Library().ReadImage(path);
}
std::unique_ptr<FrameReader> OpenFrames(const std::string& path, int first) {
    return Library().OpenFrames(path, first);
}
std::optional<OutputFormat> FindOutputFormat(const std::string& path) {
    if (WritesPnm(path)) return OutputFormat{"pnm", false};
    return Library().FindOutputFormat(path);
}
Origin OriginOf(const std::string& path) { return Library().OriginOf(path); }
// PGM and PPM have no room for a note.
bool KeepsNote(const OutputFormat& format, const PixelLayout& layout) {
    return format.Name != "pnm" && Library().KeepsNote(format, layout);
}
std::string ReadNote(const std::string& path) { return WritesPnm(path) ? std::string() : Library().ReadNote(path); }
void WriteImage(const std::string& path, const Standin::HostImage& pixels, const PixelLayout& layout,
                const StopToken& stop, const std::string& note) {
    if (WritesPnm(path)) return WritePnm(path, pixels, layout, stop);
    Library().WriteImage(path, pixels, layout, stop, note);
}
std::unique_ptr<FramesWriter> CreateFramesWriter(const std::string& path, double fps, const PixelLayout& layout,
                                                 const StopToken& stop) {
    return Library().CreateFramesWriter(path, fps, layout, stop);
}
void WriteContactSheet(const std::string& path, const ContactSheet& sheet, Standin::Depth depth,
                       const StopToken& stop) {
    Library().WriteContactSheet(path, sheet, depth, stop);
}

}  // namespace Quivara::Cli::Files

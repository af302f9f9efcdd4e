// The file side as the rest of the tool calls it: each call handed to the back-end that
// claims the file (Formats.h), with the checks every read makes first.
#include "Formats.h"
#include "InputChecks.h"
#include "Metadata.h"
#include "Note.h"
#include "Whole.h"
#include "cli/run/Errors.h"
#include "cli/run/FatalSignals.h"

#include <fmt/format.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace Quivara::Cli::Files {

bool Available() { return true; }

std::unique_ptr<InputFile> OpenImage(const std::string& path, const ReadLimits& limits) {
    const FileActivity reading(FileActivity::Reading, path);
    CheckInputFile(path);
    const FileFormat& format = FormatReading(path);
    if (auto file = format.Open(path, limits)) return file;
    // A layout the format's own back-end does not read: the image library reads it.
    return TheImageLibrary().Open(path, limits);
}

LoadedImage ReadImage(const std::string& path, const ReadLimits& limits) {
    const std::unique_ptr<InputFile> file = OpenImage(path, limits);
    const FileActivity reading(FileActivity::Reading, path);
    return file->Read();
}

std::unique_ptr<FrameReader> OpenFrames(const std::string& path, int first, const ReadLimits& limits) {
    const FileActivity reading(FileActivity::Reading, path);
    CheckInputFile(path);
    return TheImageLibrary().OpenFrames(path, first, limits);
}

std::optional<OutputFormat> FindOutputFormat(const std::string& path) {
    const FileFormat* format = FormatWriting(path);
    if (format == nullptr) return std::nullopt;
    return format->Output(ExtensionOf(path));
}

bool KeepsNote(const OutputFormat& format, const PixelLayout& layout) { return NoteFits(format.Name, layout); }

namespace {

// The header of an existing file, or null when it does not open as an image.
std::unique_ptr<InputFile> OpenQuietly(const std::string& path, const ReadLimits& limits) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
    try {
        return OpenImage(path, limits);
    } catch (const std::runtime_error&) {
        return nullptr;
    }
}

}  // namespace

std::string ReadNote(const std::string& path, const ReadLimits& limits) {
    // A note is in the header, which outlives a truncation: a file cut short, or
    // damaged past it, holds none that counts.
    if (CheckWhole(path) != Wholeness::Whole) return {};
    const auto file = OpenQuietly(path, limits);
    if (!file || !file->Info().Layout.Metadata) return {};
    return NoteIn(*file->Info().Layout.Metadata);
}

Origin OriginOf(const std::string& path, const ReadLimits& limits) {
    const auto file = OpenQuietly(path, limits);
    if (!file) return Origin::Other;
    const PixelLayout& layout = file->Info().Layout;
    return OriginFrom(layout.Metadata ? *layout.Metadata : FileMetadata{}, layout.Format);
}

void WriteImage(const std::string& path, const Standin::HostImage& pixels, const PixelLayout& layout,
                const StopToken& stop, const std::string& note) {
    const FileActivity writing(FileActivity::Writing, path);
    const FileFormat* format = FormatWriting(path);
    if (format == nullptr) {
        throw std::runtime_error(fmt::format("{}: no image format writes this file's extension", path));
    }
    format->Write(path, pixels, layout, stop, note);
}

std::unique_ptr<FramesWriter> CreateFramesWriter(const std::string& path, double fps, const PixelLayout& layout,
                                                 const StopToken& stop) {
    return TheImageLibrary().CreateFramesWriter(path, fps, layout, stop);
}

void WriteContactSheet(const std::string& path, const ContactSheet& sheet, Standin::Depth depth,
                       const StopToken& stop) {
    const Standin::HostImage pixels = TheImageLibrary().ComposeContactSheet(sheet, depth);
    if (stop.Requested()) throw Cancelled();
    PixelLayout layout;  // R, G, B at the sheet's depth, saying who made it
    layout.Type = depth == Standin::Depth::Bits8 ? SampleType::UInt8 : SampleType::UInt16;
    layout.AlphaName.clear();
    layout.Quality = sheet.Quality;
    auto metadata = std::make_shared<FileMetadata>();
    metadata->SetString("Software", "Quivara (quivara sheet)");
    layout.Metadata = std::move(metadata);
    WriteImage(path, pixels, layout, stop);
}

}  // namespace Quivara::Cli::Files

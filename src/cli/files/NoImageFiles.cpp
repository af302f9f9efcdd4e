// The file side of a build without image files (the Windows tool): nothing to read or
// write. The commands refuse files before they get here, since Available() says so.
#include "ImageFiles.h"

#include <fmt/format.h>

#include <stdexcept>

namespace Quivara::Cli::Files {
namespace {

[[noreturn]] void NoImageFiles(const std::string& path) {
    throw std::runtime_error(fmt::format("{}: this quivara was built without image file support", path));
}

}  // namespace

bool Available() { return false; }
std::unique_ptr<InputFile> OpenImage(const std::string& path, const ReadLimits&) { NoImageFiles(path); }
LoadedImage ReadImage(const std::string& path, const ReadLimits&) { NoImageFiles(path); }
std::unique_ptr<FrameReader> OpenFrames(const std::string& path, int, const ReadLimits&) { NoImageFiles(path); }
std::optional<OutputFormat> FindOutputFormat(const std::string&) { return std::nullopt; }
Origin OriginOf(const std::string&, const ReadLimits&) { return Origin::Other; }
bool KeepsNote(const OutputFormat&, const PixelLayout&) { return false; }
std::string ReadNote(const std::string&, const ReadLimits&) { return {}; }
void WriteImage(const std::string& path, const Standin::HostImage&, const PixelLayout&, const StopToken&,
                const std::string&) {
    NoImageFiles(path);
}
std::unique_ptr<FramesWriter> CreateFramesWriter(const std::string& path, double, const PixelLayout&,
                                                 const StopToken&) {
    NoImageFiles(path);
}
void WriteContactSheet(const std::string& path, const ContactSheet&, Standin::Depth, const StopToken&) {
    NoImageFiles(path);
}

}  // namespace Quivara::Cli::Files

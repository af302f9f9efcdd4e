// The image library as the last back-end: every format it reads and writes, and what only
// it does (animated files, files of several frames, the contact sheet's labels). Built as
// a module of its own, quivara-imagelib.so, whose one exported function (Entry.cpp) hands
// it over; the fuzz target links it in.
#include "Oiio.h"
#include "cli/files/Note.h"
#include "cli/run/FatalSignals.h"

#include <algorithm>
#include <iterator>

namespace Quivara::Cli::Files {

// Defined beside: ReadImages.cpp, WriteImages.cpp, ContactSheet.cpp.
std::unique_ptr<InputFile> OpenWithLibrary(const std::string& path, const ReadLimits& limits);
std::unique_ptr<FrameReader> OpenFramesWithLibrary(const std::string& path, int first, const ReadLimits& limits);
void WriteWithLibrary(const std::string& path, const Standin::HostImage& pixels, const PixelLayout& layout,
                      const StopToken& stop, const std::string& note);
std::unique_ptr<FramesWriter> CreateFramesWriterWithLibrary(const std::string& path, double fps,
                                                            const PixelLayout& layout, const StopToken& stop);
Standin::HostImage ComposeSheet(const ContactSheet& sheet, Standin::Depth depth);

namespace {

class OiioLibrary final : public ImageLibrary {
public:
    std::string_view Name() const override { return "imagelib"; }

    // Last of the back-ends: its own readers judge every file the others did not claim.
    bool Claims(std::span<const std::uint8_t>) const override { return true; }
    std::unique_ptr<InputFile> Open(const std::string& path, const ReadLimits& limits) const override {
        return OpenWithLibrary(path, limits);
    }

    bool Writes(std::string_view extension) const override {
        return !extension.empty() && CreateFor(extension) != nullptr;
    }
    OutputFormat Output(std::string_view extension) const override {
        const auto out = CreateFor(extension);
        if (!out) return {};
        OutputFormat f{out->format_name(), out->supports("multiimage") && out->supports("appendsubimage"),
                       FormatHoldsNote(out->format_name())};
        f.HoldsAlpha = out->supports("alpha");
        // The formats the library writes at 8 bits a channel whatever it is given.
        constexpr std::string_view eight[] = {"bmp", "gif", "webp", "targa", "ico", "jpeg"};
        f.HoldsDeep = std::find(std::begin(eight), std::end(eight), f.Name) == std::end(eight);
        return f;
    }
    void Write(const std::string& path, const Standin::HostImage& pixels, const PixelLayout& layout,
               const StopToken& stop, const std::string& note) const override {
        WriteWithLibrary(path, pixels, layout, stop, note);
    }

    std::unique_ptr<FrameReader> OpenFrames(const std::string& path, int first,
                                            const ReadLimits& limits) const override {
        return OpenFramesWithLibrary(path, first, limits);
    }
    std::unique_ptr<FramesWriter> CreateFramesWriter(const std::string& path, double fps, const PixelLayout& layout,
                                                     const StopToken& stop) const override {
        return CreateFramesWriterWithLibrary(path, fps, layout, stop);
    }
    Standin::HostImage ComposeContactSheet(const ContactSheet& sheet, Standin::Depth depth) const override {
        return ComposeSheet(sheet, depth);
    }

private:
    static std::unique_ptr<OIIO::ImageOutput> CreateFor(std::string_view extension) {
        return OIIO::ImageOutput::create("file." + std::string(extension));
    }
};

}  // namespace

const ImageLibrary& LinkedImageLibrary() {
    static const OiioLibrary library;
    return library;
}

}  // namespace Quivara::Cli::Files

// What the image library's back-end shares among its sources; only they include it, so no
// OpenImageIO type reaches the rest of the tool.
#pragma once

#include "cli/files/Formats.h"
#include "cli/files/Metadata.h"
#include "cli/files/OutputFile.h"
#include "cli/run/PendingFile.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <filesystem>

#include <memory>
#include <string>

namespace Quivara::Cli::Files {

namespace OIIO = OIIO_NAMESPACE;
namespace fs = std::filesystem;

// The library's attributes as the file side's record, and back: every value of a type
// the record holds, unchanged.
FileMetadata ToRecord(const OIIO::ParamValueList& attributes);
void AddToSpec(const FileMetadata& metadata, OIIO::ImageSpec& spec);

// OpenImageIO's messages may run over several lines; ours are one.
std::string FirstLine(std::string text);
// The library's pending global error, as one line.
std::string LibraryError();

// Encoder settings chosen for speed at a comparable size: PNG at zlib level 4 with
// libpng's adaptive row filters encodes a 4K photograph about four times faster than the
// default level 6, in a file a few per cent larger (and smaller than ImageMagick's).
void SetEncoderDefaults(const std::string& format, OIIO::ImageSpec& spec);

SampleType TypeOf(const OIIO::TypeDesc& t);
OIIO::TypeDesc TypeDescOf(SampleType t);

// An output file being encoded. Where the format allows, the encoder writes through a
// proxy that checks every write and keeps any failure to itself: some writers ignore a
// full disk (a truncated PNG would be renamed into place as if complete), and one ends the
// process on it, so none of them ever sees one; Close() reports it. The others write the
// temporary file themselves, and it is read back before it counts.
class EncodedFile {
public:
    // Throws std::runtime_error when no format writes `path`'s extension (the commands
    // have checked that before, with FindOutputFormat).
    EncodedFile(const std::string& path, const StopToken& stop);
    ~EncodedFile();
    EncodedFile(const EncodedFile&) = delete;
    EncodedFile& operator=(const EncodedFile&) = delete;

    OIIO::ImageOutput& Output() { return *out_; }
    std::string Target() const { return file_.Target().string(); }

    void Open(const OIIO::ImageSpec& spec, OIIO::ImageOutput::OpenMode mode);
    // Finishes the encoding and the temporary file.
    void Close();
    void Commit() { file_.Commit(stop_); }
    [[noreturn]] void Fail(const std::string& why) const;

private:
    class CheckedOutput;
    void ReadBack() const;

    // Declared first, so the proxy outlives a writer that is left open by an error and
    // closes on destruction.
    std::unique_ptr<CheckedOutput> proxy_;  // null: the writer writes the file itself
    OIIO::Filesystem::IOProxy* proxyAddress_ = nullptr;  // the attribute holds its address
    bool streams_ = false;  // the writer takes a proxy
    std::unique_ptr<OIIO::ImageOutput> out_;
    PendingFile file_;
    const StopToken& stop_;
};

// The delay of each frame of the animated WebP at `path`, in milliseconds, when the file
// holds `frames` of them and their chunks read; empty otherwise.
std::vector<FrameDelay> WebpDelays(const std::string& path, std::size_t frames, const ReadLimits& limits);

// The file's samples from the host's rows, as the output's spec says: the host's own
// integers when they are the file's, read in place with strides; otherwise converted a few
// rows at a time (floating point, premultiplied, grey with alpha). Writes the subimage
// `out` was opened with.
void WriteSubimage(OIIO::ImageOutput& out, const std::string& target, const Standin::HostImage& pixels,
                   const PixelLayout& layout, bool withAlpha, bool associated);

}  // namespace Quivara::Cli::Files

// What the file side's own sources share; only they include it, so no OpenImageIO type
// reaches the rest of the tool.
#pragma once

#include "ImageFiles.h"
#include "cli/run/PendingFile.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <memory>
#include <string>

namespace Quivara::Cli::Files {

namespace OIIO = OIIO_NAMESPACE;

struct FileMetadata {
    OIIO::ParamValueList Attributes;
};

// OpenImageIO's messages may run over several lines; ours are one.
std::string FirstLine(std::string text);
// The library's pending global error, as one line.
std::string LibraryError();

SampleType TypeOf(const OIIO::TypeDesc& t);
OIIO::TypeDesc TypeDescOf(SampleType t);

// An output file being encoded. Where the format allows, it is encoded into memory and
// reaches the disk in one checked write: some writers ignore a full disk (a truncated PNG
// would be renamed into place as if complete), and one ends the process on it. The
// others write the temporary file themselves, and it is read back before it counts.
class EncodedFile {
public:
    // Throws std::runtime_error when no format writes `path`'s extension (the commands
    // have checked that before, with FindOutputFormat).
    EncodedFile(const std::string& path, const StopToken& stop);

    OIIO::ImageOutput& Output() { return *out_; }
    std::string Target() const { return file_.Target().string(); }

    void Open(const OIIO::ImageSpec& spec, OIIO::ImageOutput::OpenMode mode);
    // Finishes the encoding and writes the temporary file.
    void Close();
    void Commit() { file_.Commit(stop_); }
    [[noreturn]] void Fail(const std::string& why) const;

private:
    void ReadBack() const;

    // Declared first, so the memory outlives a writer that is left open by an error and
    // closes on destruction.
    std::unique_ptr<OIIO::Filesystem::IOVecOutput> memory_;  // null: the writer writes the file itself
    OIIO::Filesystem::IOProxy* proxy_ = nullptr;  // the attribute holds its address
    std::unique_ptr<OIIO::ImageOutput> out_;
    PendingFile file_;
    const StopToken& stop_;
};

}  // namespace Quivara::Cli::Files

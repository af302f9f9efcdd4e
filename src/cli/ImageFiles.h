// Image files for the stand-in host: reading them into host images (4 channels, straight
// colour, 8 or 16 bits) and writing host images back in the file's own channels, pixel
// format, alpha convention and metadata. Every file is written under a temporary name
// beside its target and renamed into place only when complete.
//
// Without QUIVARA_WITH_IMAGE_IO the tool has no file support: reading and writing throw,
// and the checks that only make sense with files do nothing.
#pragma once

#include "standin/Image.h"

#ifdef QUIVARA_WITH_IMAGE_IO
#include <OpenImageIO/imagebuf.h>
#endif

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Quivara::Cli {

// A file being written: a temporary name beside `target`, removed unless Commit() renames
// it into place, so a failure or a cancel leaves any earlier file of that name untouched.
class PendingFile {
public:
    explicit PendingFile(std::filesystem::path target);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    const std::filesystem::path& Temporary() const { return temporary_; }
    const std::filesystem::path& Target() const { return target_; }
    void Commit();  // throws std::runtime_error naming the target

private:
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    bool committed_ = false;
};

enum class SampleType { UInt8, UInt16, Half, Float };

// The file's attributes, kept to be written with the output.
struct FileMetadata;

// How a file holds its pixels, so that what is written back is alike.
struct PixelLayout {
    std::string Format;  // the reader's name: "png", "openexr", ...; empty for the test card
    std::vector<std::string> ColourNames{"R", "G", "B"};  // one (grey) or three
    std::string AlphaName = "A";  // empty: no alpha channel
    bool AssociatedAlpha = false;  // colour stored premultiplied (OpenEXR, some TIFFs)
    SampleType Type = SampleType::UInt8;
    std::shared_ptr<const FileMetadata> Metadata;
    // The file's data window (where its pixels lie) and display window; kept when the
    // output has the input's size. Width 0: none (the test card).
    struct Window {
        std::int32_t X = 0, Y = 0, Width = 0, Height = 0;
    };
    Window Data, Display;

    bool Alpha() const { return !AlphaName.empty(); }
    Standin::Depth RenderDepth() const { return Type == SampleType::UInt8 ? Standin::Depth::Bits8 : Standin::Depth::Bits16; }
};

// What a file holds, read from its header only.
struct ImageFileInfo {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    bool Movie = false;  // a movie or an animated file: frames are subimages
    PixelLayout Layout;
    std::string ChannelNote;  // which channels are used, when the file has more than four
};

// The largest side the host's Fixed sample positions reach (16.16 bits: 32767 pixels).
inline constexpr std::int32_t MaxImageSide = 32767;

// Each throws std::runtime_error "PATH: reason".
ImageFileInfo ProbeImage(const std::string& path);
int CountSubimages(const std::string& path);

struct LoadedImage {
    Standin::HostImage Pixels;
    PixelLayout Layout;
    bool Clipped = false;  // floating-point values outside 0..1 were clipped
};

// Reads subimage `subimage` of `path`: 8-bit files into 8-bit host images, deeper ones
// into 16-bit host images.
LoadedImage ReadImage(const std::string& path, int subimage = 0);

// A movie or animated file read frame by frame through one open reader; reads are
// serialized, as one reader cannot serve several threads.
class FrameReader {
public:
    // Frames before `first` are never asked for.
    explicit FrameReader(std::string path, int first = 0);
    ~FrameReader();
    LoadedImage Read(int frame);
    int Frames() const { return frames_; }

private:
    struct Impl;
    std::string path_;
    std::unique_ptr<Impl> impl_;
    std::mutex mutex_;
    int frames_ = 0;
    int first_ = 0;
};

// An output file name checked before any rendering: its folder exists, it is not a folder
// itself, and its extension names a format that can be written. Returns the format name.
// Throws UsageError for an unknown extension, std::runtime_error for the rest.
std::string CheckOutputPath(const std::string& path);
// With a single file named, quivara writes the test card into it; that must not replace a
// file of the user's. Throws UsageError when `path` exists and is not a test card or sheet
// that quivara wrote (its "Software" says so; GIF, BMP and WebP files cannot say it).
void CheckTestCardTarget(const std::string& command, const std::string& path);
// The format holds several images in one file (an animated GIF).
bool CanWriteFrames(const std::string& path);

// The layout to write an output with: the input's, with `type` when given.
PixelLayout OutputLayout(const PixelLayout& input, const std::optional<SampleType>& type);

void WriteImage(const std::string& path, const Standin::HostImage& pixels, const PixelLayout& layout);

#ifdef QUIVARA_WITH_IMAGE_IO
// An image made with OpenImageIO (the contact sheet), written as every output is, with
// samples of `type`.
void WriteImageBuf(const std::string& path, const OIIO::ImageBuf& image, OIIO::TypeDesc type);
#endif

// Several frames into one file (an animated GIF), appended in order.
class FramesWriter {
public:
    FramesWriter(const std::string& path, double fps, PixelLayout layout);
    ~FramesWriter();
    void Append(const Standin::HostImage& pixels);
    void Commit();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Quivara::Cli

// The file side: image files read into host images and host images written back. This
// header is all the rest of the tool sees of it. Behind it, one back-end per format
// (Format.h, Formats.h): the tool's own for PGM and PPM, one on each format's own library
// for PNG, JPEG, TIFF and OpenEXR, and last the image library for every other format,
// loaded only when such a file is touched. In a build without image files
// (QUIVARA_WITH_IMAGE_IO off) a stand-in (NoImageFiles.cpp) has none, and Available() is
// false, so that the commands refuse files before they call anything else.
#pragma once

#include "cli/run/Stop.h"
#include "host/Protocol.h"
#include "standin/Image.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Quivara::Cli::Files {

enum class SampleType { UInt8, UInt16, Half, Float };

// The file's attributes, kept to be written with the output (Metadata.h).
struct FileMetadata;

// How a file holds its pixels, so that what is written back is alike.
struct PixelLayout {
    std::string Format;  // the reader's name: "png", "openexr", ...; empty for the test card
    std::vector<std::string> ColourNames{"R", "G", "B"};  // one (grey) or three
    std::string AlphaName = "A";  // empty: no alpha channel
    bool AssociatedAlpha = false;  // colour stored premultiplied (OpenEXR, some TIFFs)
    bool TextSamples = false;  // a plain PGM or PPM: samples as decimal numbers
    SampleType Type = SampleType::UInt8;
    // A JPEG's quality, 1 to 100: the input's, estimated from its quantisation tables
    // (JpegQuality.h), or what --jpeg-quality asks of the output. 0: none known, and a JPEG
    // output is written at DefaultJpegQuality.
    int Quality = 0;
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

// How long one image of an animated file shows: Seconds / PerSecond seconds, as the
// file counts it (a GIF in hundredths of a second: 0 to 65535 over 100).
struct FrameDelay {
    std::uint32_t Seconds = 0;
    std::uint32_t PerSecond = 100;
    bool operator==(const FrameDelay&) const = default;
};

// What a file holds, read from its header.
struct ImageFileInfo {
    bool Movie = false;  // a movie or an animated file: frames are subimages
    int Images = 1;  // subimages
    // Each image's delay, when the file gives one for every image (an animated GIF);
    // empty otherwise.
    std::vector<FrameDelay> Delays;
    PixelLayout Layout;  // of the first
    // Which channels are used, when the file has more than four: "5 channels (R, G, B, A,
    // Z); rendering ..." (the caller names the input).
    std::string ChannelNote;
};

struct LoadedImage {
    Standin::HostImage Pixels;  // 8 bits for 8-bit files, 16 for deeper ones
    PixelLayout Layout;
    bool Clipped = false;  // floating-point values outside 0..1 were clipped
    std::string ChannelNote;  // as ImageFileInfo's
};

// False in a build without image files.
bool Available();

// An image file opened once: what its header says, then its first image's pixels read
// through the same open file.
class InputFile {
public:
    virtual ~InputFile() = default;
    virtual const ImageFileInfo& Info() const = 0;
    // Once.
    virtual LoadedImage Read() = 0;
};

// What one read may take: the memory for its decoding buffers and its host image. A file
// that needs more is refused before anything is allocated, naming both sizes. Handed to
// every read, from the run's settings.
struct ReadLimits {
    std::uint64_t MemoryBytes = 0;
};
// The limit when none is given: half the machine's memory, at least 1 GiB.
std::uint64_t DefaultMemoryLimit();
// "1.5 GiB", "512 MiB", "300 bytes": a size for messages.
std::string ByteCount(std::uint64_t bytes);
// Throws "PATH: reading its WxH pixels takes ... over the limit of ...; raise it ..." when
// `allocate` bytes are more than `limits` allow; every reader asks before it allocates.
void CheckReadMemory(const std::string& path, std::int64_t width, std::int64_t height, std::uint64_t allocate,
                     const ReadLimits& limits);
// Each throws std::runtime_error "PATH: reason".
std::unique_ptr<InputFile> OpenImage(const std::string& path, const ReadLimits& limits);
// The first image of the file at `path`.
LoadedImage ReadImage(const std::string& path, const ReadLimits& limits);

// A movie or animated file read frame by frame through one open reader; Read may be
// called from several threads (the reads are serialized).
class FrameReader {
public:
    virtual ~FrameReader() = default;
    virtual int Frames() const = 0;
    virtual LoadedImage Read(int frame) = 0;
};
// Frames before `first` are never asked for.
std::unique_ptr<FrameReader> OpenFrames(const std::string& path, int first, const ReadLimits& limits);

// What writes files named like `path`: its format, whether one file holds several frames
// (an animated GIF), and whether it has room for a render's note (below); and what of the
// renders' pixels it holds, so that what it leaves out is said before anything renders.
// None: no format writes that extension.
struct OutputFormat {
    std::string Name;
    bool HoldsFrames = false;
    bool HoldsNote = false;
    bool HoldsAlpha = true;
    bool HoldsDeep = true;  // more than 8 bits a channel
    bool HoldsColour = true;  // false: grey only (a PGM), which its writer makes of colour
};
std::optional<OutputFormat> FindOutputFormat(const std::string& path);

// A render's note: one line that identifies what a file was rendered from (the settings
// and the input), so that a later run can tell the file is already made. It is kept in
// the file's metadata where the format has room of its own for it, and nowhere else:
// OpenEXR and PNG hold it as the attribute QuivaraRender, DPX as its user data. Other
// formats' fields all mean something to someone, so none is taken over.
//
// Whether a file of `format` written from an input of `layout` keeps the note: a DPX
// keeps the user data its input brought instead, since that is somebody's.
bool KeepsNote(const OutputFormat& format, const PixelLayout& layout);
// How every note starts, and so how one is told from other user data.
inline constexpr std::string_view NotePrefix = "quivara-render ";
// The note of an existing file, from its header; empty when it holds none, does not open
// as an image, or is not whole (Whole.h): a file cut short is made again.
std::string ReadNote(const std::string& path, const ReadLimits& limits);

// Who made an existing file, as far as the file can say.
enum class Origin {
    Quivara,  // a test card or contact sheet quivara wrote
    Unknown,  // its format keeps no note of what made it (GIF, BMP, WebP)
    Other,
};
Origin OriginOf(const std::string& path, const ReadLimits& limits);

// Writes `pixels` to `path` (through a temporary file, renamed when complete) with the
// channels, sample type, alpha convention and metadata of `layout`, as far as the format
// holds them, and `note` where KeepsNote() says so (a note the input brought is never
// passed on). Throws std::runtime_error "PATH: could not be written: reason", or
// Cancelled when `stop` was asked for while the file was written.
void WriteImage(const std::string& path, const Standin::HostImage& pixels, const PixelLayout& layout,
                const StopToken& stop, const std::string& note = {});

// Several frames into one file (an animated GIF), appended in order, kept at Commit().
class FramesWriter {
public:
    virtual ~FramesWriter() = default;
    virtual void Append(const Standin::HostImage& pixels) = 0;
    virtual void Commit() = 0;
};
std::unique_ptr<FramesWriter> CreateFramesWriter(const std::string& path, double fps, const PixelLayout& layout,
                                                 const StopToken& stop);

// A contact sheet: tiles of one size over a dark ground, each with its label centred in
// the strip below it. Transparent parts of a tile show the ground.
struct SheetTile {
    const Standin::HostImage* Pixels;
    std::string Label;
    std::int32_t X, Y;  // the tile's top left corner on the sheet
};
struct ContactSheet {
    std::int32_t Width = 0, Height = 0;
    std::int32_t TileWidth = 0, TileHeight = 0;
    std::int32_t Strip = 0;  // the label strip's height, below each tile
    std::int32_t FontSize = 0;  // in pixels
    std::vector<SheetTile> Tiles;
    int Quality = 0;  // a JPEG sheet's, as PixelLayout's
};
// Written with samples of `depth`, as every output is (temporary name, then rename).
void WriteContactSheet(const std::string& path, const ContactSheet& sheet, Standin::Depth depth,
                       const StopToken& stop);

}  // namespace Quivara::Cli::Files

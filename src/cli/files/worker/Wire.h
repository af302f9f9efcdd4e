// What crosses between the tool and its read workers (Worker.h), as bytes: the requests,
// and what a file holds (its layout and metadata: plain named, typed values). Both ends
// are the same build, yet the tool trusts nothing it decodes: every length is checked
// against what is left, every enumeration against its values, so that a worker gone wrong
// can only make a read fail.
#pragma once

#include "cli/files/ImageFiles.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Quivara::Cli::Files::Wire {

// A message's kind: the requests, then the replies.
enum class Kind : std::uint32_t {
    Open = 1,        // path, memory bytes, processor seconds: reply Info
    Read = 2,        // the open file's first image: reply Image, its pixels' descriptor with it
    OpenFrames = 3,  // path, first frame, memory bytes, processor seconds: reply Frames
    ReadFrame = 4,   // frame, processor seconds: reply Image
    Close = 5,       // the open file goes; no reply
    Info = 101,
    Image = 102,
    Frames = 103,
    Failure = 104,   // the read's one-line error; Retire: the worker ends after it
};

// A message that does not decode.
class Malformed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Writer {
public:
    void U8(std::uint8_t v) { bytes_.push_back(v); }
    void U32(std::uint32_t v);
    void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
    void U64(std::uint64_t v);
    void Bytes(const void* data, std::size_t size);
    void Text(std::string_view s) { Bytes(s.data(), s.size()); }
    const std::vector<std::uint8_t>& Data() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

class Reader {
public:
    explicit Reader(const std::vector<std::uint8_t>& bytes) : data_(bytes.data()), left_(bytes.size()) {}
    std::uint8_t U8();
    std::uint32_t U32();
    std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
    std::uint64_t U64();
    bool Bool();
    std::vector<std::uint8_t> Bytes();
    std::string Text();
    // Throws Malformed unless every byte was read.
    void End() const;

private:
    const std::uint8_t* Take(std::size_t n);
    const std::uint8_t* data_;
    std::size_t left_;
};

void Put(Writer& w, const FileMetadata& metadata);
FileMetadata GetMetadata(Reader& r);
void Put(Writer& w, const PixelLayout& layout);
PixelLayout GetLayout(Reader& r);
void Put(Writer& w, const ImageFileInfo& info);
ImageFileInfo GetInfo(Reader& r);

// An image's description beside its pixels, which travel as shared memory.
struct ImageHeader {
    std::int32_t Width = 0, Height = 0;
    Standin::Depth Depth = Standin::Depth::Bits8;
    bool Clipped = false;
    PixelLayout Layout;
    std::string ChannelNote;
};
void Put(Writer& w, const ImageHeader& image);
ImageHeader GetImageHeader(Reader& r);

}  // namespace Quivara::Cli::Files::Wire

// Movies in and out: decoded by an ffmpeg child process into raw frames on a pipe, and
// encoded by another from raw frames on a pipe. This header is all the rest of the tool
// sees of it. Nothing links the codec libraries: a missing ffmpeg or ffprobe is found
// when a movie is first named, and said in one line.
//
// A build without movies (the Windows tool) links a stand-in: Available() is false, and
// the planning step refuses movies before it calls anything else.
#pragma once

#include "cli/run/Console.h"
#include "cli/run/Stop.h"
#include "standin/Image.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quivara::Cli::Movies {

bool Available();

// Frames per second as a fraction.
struct Rate {
    std::uint32_t Numerator = 0;
    std::uint32_t Denominator = 1;
};

// A movie input by its extension: .mp4, .mov, .mkv, .avi, .webm and the other containers
// ffmpeg reads. Animated GIFs are not among them (the image reader keeps their frames).
bool IsMovieName(const std::string& path);

// The time stamps of a stream's first packets, which a decode that starts late seeks by.
struct PacketIndex;

// What ffprobe says of a movie's first video stream, without decoding it.
struct MovieInfo {
    std::int32_t Width = 0, Height = 0;  // as decoded: turned when the file says it is turned
    std::int64_t Frames = 0;
    std::optional<Rate> FrameRate;  // none when the file gives none
    bool Alpha = false;
    bool Deep = false;  // more than 8 bits a channel
    bool Audio = false;  // holds an audio stream
    std::string AudioCodec;  // the first audio stream's, in ffmpeg's name
    std::string Codec, PixelFormat;  // ffmpeg's names, for messages
    int Stream = 0;  // the video stream's index in the file
    // What the file declares it holds ("2 s, 50 frames at 25 fps") when that is more than
    // the frames it has: it was cut short. Empty otherwise.
    std::string Declared;
    // The packets up to a little past the first frame to decode, when that was known.
    std::shared_ptr<const PacketIndex> Packets;
};
// Throws std::runtime_error "PATH: reason", naming ffprobe when it is missing.
// `firstFrame`: the first frame the decode will start at, when known, so that the one
// ffprobe also lists the packets a seek to it needs.
MovieInfo ProbeMovie(const std::string& path, const StopToken& stop, std::int64_t firstFrame = 0);

// Frames `first` to `first + count - 1` of a movie, decoded in order by one ffmpeg; a
// frame before `first` never leaves it, and nothing after the last is decoded. Read() may
// be called from several threads: each frame once, in about the frames' order (a frame
// decoded on the way to a later one is kept until asked for).
class MovieReader {
public:
    virtual ~MovieReader() = default;
    // 8-bit frames when `depth` is Bits8, 16-bit otherwise. Throws std::runtime_error
    // "PATH: could not be read: reason", the same for every call after a failure.
    virtual Standin::HostImage Read(std::int64_t n) = 0;
};
std::unique_ptr<MovieReader> OpenMovie(const std::string& path, const MovieInfo& info, std::int64_t first,
                                       std::int64_t count, Standin::Depth depth, const StopToken& stop,
                                       Console& console);

// The movie an OUTPUT's extension asks for, and how it is encoded.
struct Encoding {
    std::string Extension;  // ".mp4"
    std::string Muxer;  // ffmpeg's -f
    std::string Encoder;  // ffmpeg's -c:v
    std::string Label;  // "H.264", for messages
    std::vector<std::string> Options;  // the encoder's, in ffmpeg's argument vector
    std::string PixelFormat;  // what the encoder gets; empty: ffmpeg's choice
    bool KeepsAlpha = false;
    bool KeepsDeep = false;  // more than 8 bits a channel
    bool EvenSize = false;  // chroma halved: width and height must be even
    bool HoldsAudio = true;
    bool Palette = false;  // an animated GIF: one palette made from every frame
    // A GIF's delay of each frame, in hundredths of a second, where the frames keep their
    // own (an animated input's); empty: every frame lasts as the rate says.
    std::vector<std::uint16_t> GifDelays;
    std::string Note;  // written as the movie's comment, when not empty
};
// Whether `path` names a movie OUTPUT (.mp4, .mov, .mkv, .webm, .gif).
bool IsMovieOutput(const std::string& path);
// Whether it names an animated GIF, which keeps no comment.
bool IsPaletteOutput(const std::string& path);
// The comment of a movie the tool made from the test card.
inline constexpr const char* TestCardNote = "Quivara (quivara render)";
// Whether the movie at `path` carries `note` as its comment.
bool MadeByTool(const std::string& path, const std::string& note, const StopToken& stop);
// The encoding of `path` with --video-codec `codec` and --video-quality `quality` (empty:
// the container's default), for frames with or without alpha and deep samples. Throws
// UsageError naming the option and what is valid; the values reach ffmpeg only as the one
// value of the option they set.
Encoding ChooseEncoding(const std::string& path, const std::string& codec, const std::string& quality, bool alpha,
                        bool deep);
// Whether a movie named like `path` holds audio of `audioCodec` (ffmpeg's name) as it is.
bool AudioFits(const std::string& path, const std::string& audioCodec);
// Throws UsageError when the encoding cannot hold frames of this size.
void CheckFrameSize(const std::string& path, const Encoding& encoding, std::int32_t width, std::int32_t height);

// Audio copied into the output from an input movie, cut to the frames rendered.
struct AudioCopy {
    std::string From;  // the input movie
    double Start = 0;  // seconds from its start
    std::optional<double> Duration;  // none: to its end
};

// A movie written frame by frame, in order, through an ffmpeg process: under a temporary
// name beside `path`, renamed into place by Commit() once ffmpeg has finished and the file
// reads back with every frame. Destroyed without Commit(), it stops ffmpeg and leaves
// nothing.
class MovieWriter {
public:
    virtual ~MovieWriter() = default;
    // Every frame of one size; the first one starts the encoder. Throws
    // std::runtime_error "PATH: could not be written: reason".
    virtual void Append(const Standin::HostImage& frame) = 0;
    virtual void Commit() = 0;
};
std::unique_ptr<MovieWriter> CreateMovieWriter(const std::string& path, const Encoding& encoding, Rate rate,
                                               std::optional<AudioCopy> audio, const StopToken& stop);

// The program that runs for `name` ("ffmpeg", "ffprobe"). Throws std::runtime_error
// saying how to install it when there is none.
std::string RequireProgram(const std::string& name);

}  // namespace Quivara::Cli::Movies

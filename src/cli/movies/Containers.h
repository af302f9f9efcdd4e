// The movie containers the tool knows, in one table: which are read as movies (ffmpeg
// decodes them), which are written (the muxer, the codecs and the audio each holds), and
// the list the messages offer. The probe, the encoder and the planner's messages all read
// it.
#pragma once

#include <string>
#include <vector>

namespace Quivara::Cli::Movies {

struct Container {
    const char* Extension;  // ".mp4", lower case
    bool Read;  // an INPUT of this name is a movie (an animated GIF is read as an image)
    const char* Muxer;  // ffmpeg's -f when written; null: not written
    const char* DefaultCodec;  // "" for GIF: its own encoding only
    std::vector<std::string> Holds;  // the codecs it takes
    std::vector<std::string> Audio;  // the audio codecs it takes; empty: any
    bool Offered;  // named in the messages that say which movies are written
};

const std::vector<Container>& Containers();
// The container `path`'s extension names, or null.
const Container* ContainerOf(const std::string& path);
// The movies offered, as messages list them: ".mp4, .mov, .mkv, .webm", and with
// `orGif` "... .webm or .gif".
std::string OfferedMovies(bool orGif);

}  // namespace Quivara::Cli::Movies

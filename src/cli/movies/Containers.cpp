/*
 * Answers what a file name's extension means for movies, from one fixed table. ContainerOf finds
 * the row for a path, and the three Is... tests each read a field or two of that row, so reading
 * and writing are judged apart. Only the name counts here; no file is opened.
 */
#include "Containers.h"
#include "Movies.h"

#include "cli/run/Names.h"

namespace Quivara::Cli::Movies {

// Built at the first call and never changed, so the pointers ContainerOf gives out stay valid.
const std::vector<Container>& Containers() {
    // Row order is also the order in which OfferedMovies lists the extensions.
    static const std::vector<Container> containers{
        {".mp4", true, "mp4", "h264", {"h264", "h265", "vp9"}, {"aac", "mp3", "ac3", "eac3", "opus", "flac", "alac"}, true},
        {".m4v", true, "mp4", "h264", {"h264", "h265", "vp9"}, {"aac", "mp3", "ac3", "eac3", "opus", "flac", "alac"}, false},
        {".mov", true, "mov", "prores", {"prores", "h264", "h265"}, {}, true},
        {".mkv", true, "matroska", "ffv1", {"ffv1", "h264", "h265", "prores", "vp9"}, {}, true},
        {".webm", true, "webm", "vp9", {"vp9"}, {"opus", "vorbis"}, true},
        // One palette made from every frame; read back frame by frame as an image.
        {".gif", false, "gif", "", {}, {}, false},
        // Read only.
        {".avi", true, nullptr, "", {}, {}, false},
        {".mxf", true, nullptr, "", {}, {}, false},
        {".mpg", true, nullptr, "", {}, {}, false},
        {".mpeg", true, nullptr, "", {}, {}, false},
        {".ts", true, nullptr, "", {}, {}, false},
        {".m2ts", true, nullptr, "", {}, {}, false},
        {".mts", true, nullptr, "", {}, {}, false},
        {".flv", true, nullptr, "", {}, {}, false},
        {".wmv", true, nullptr, "", {}, {}, false},
        {".ogv", true, nullptr, "", {}, {}, false},
        {".3gp", true, nullptr, "", {}, {}, false},
        {".y4m", true, nullptr, "", {}, {}, false},
        {".dv", true, nullptr, "", {}, {}, false},
        {".apng", true, nullptr, "", {}, {}, false},
    };
    return containers;
}

const Container* ContainerOf(const std::string& path) {
    const std::string ext = LowerExtension(path);
    for (const Container& c : Containers()) {
        // An exact match, so the table's extensions must stay lower case with their dot.
        if (ext == c.Extension) return &c;
    }
    return nullptr;
}

bool IsMovieName(const std::string& path) {
    const Container* c = ContainerOf(path);
    return c != nullptr && c->Read;
}

// Independent of Read: .gif is an output but not a movie input, .avi the reverse.
bool IsMovieOutput(const std::string& path) {
    const Container* c = ContainerOf(path);
    return c != nullptr && c->Muxer != nullptr;
}

bool IsPaletteOutput(const std::string& path) {
    const Container* c = ContainerOf(path);
    // The null test comes first because a std::string cannot be made from null; the conversion
    // compares text, not addresses.
    return c != nullptr && c->Muxer != nullptr && std::string(c->Muxer) == "gif";
}

std::string OfferedMovies(bool orGif) {
    std::string list;
    for (const Container& c : Containers()) {
        // .m4v can be written but is not offered, so it is missing from the list.
        if (c.Offered) list += (list.empty() ? "" : ", ") + std::string(c.Extension);
    }
    return orGif ? list + " or .gif" : list;
}

}  // namespace Quivara::Cli::Movies

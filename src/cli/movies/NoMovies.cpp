// The movie side of a build without it (the Windows tool): movies are known by their
// names, as everywhere (Containers.cpp), and the planning step refuses them before it
// gets further.
#include "Movies.h"

#include <stdexcept>

namespace Quivara::Cli::Movies {
namespace {

// Throws for whatever path it is given. Being [[noreturn]], it lets the functions below that
// return a value end in this call with no return statement.
[[noreturn]] void NoMovies(const std::string& path) {
    throw std::runtime_error(path + ": this quivara was built without movie support");
}

}  // namespace

bool Available() { return false; }
bool MadeByTool(const std::string&, const std::string&, const StopToken&) { return false; }
MovieInfo ProbeMovie(const std::string& path, const StopToken&, std::int64_t) { NoMovies(path); }
std::unique_ptr<MovieReader> OpenMovie(const std::string& path, const MovieInfo&, std::int64_t, std::int64_t,
                                       Standin::Depth, const StopToken&, Console&) {
    NoMovies(path);
}
Encoding ChooseEncoding(const std::string& path, const std::string&, const std::string&, bool, bool) {
    NoMovies(path);
}
bool AudioFits(const std::string&, const std::string&) { return false; }
void CheckFrameSize(const std::string&, const Encoding&, std::int32_t, std::int32_t) {}
std::unique_ptr<MovieWriter> CreateMovieWriter(const std::string& path, const Encoding&, Rate,
                                               std::optional<AudioCopy>, const StopToken&) {
    NoMovies(path);
}
std::string RequireProgram(const std::string& name) {
    throw std::runtime_error(name + ": this quivara was built without movie support");
}

}  // namespace Quivara::Cli::Movies

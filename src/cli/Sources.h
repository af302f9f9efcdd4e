// Where frames come from: a still (the test card or one image), the files of a numbered
// sequence, or the frames of a movie or animated file.
#pragma once

#include "Job.h"
#include "movies/Movies.h"

namespace Quivara::Cli {

// The same picture at every frame, prepared once.
std::unique_ptr<Source> MakeStillSource(std::shared_ptr<const Standin::HostImage> prepared,
                                        Files::PixelLayout layout);

// Frame n read from its own file when it renders, and prepared as `frame` asks. `name`
// is the input as given, for the notes.
std::unique_ptr<Source> MakeSequenceSource(FramePattern pattern, std::string name, Files::PixelLayout layout,
                                           Standin::Depth depth, const Standin::FrameSettings& frame,
                                           Console& console);

// Frame n as the n-th image of a movie or animated file.
std::unique_ptr<Source> MakeMovieSource(std::unique_ptr<Files::FrameReader> reader, std::string name,
                                        Files::PixelLayout layout, Standin::Depth depth,
                                        const Standin::FrameSettings& frame, Console& console);

// Frame n of a movie decoded by ffmpeg, at the render's depth, prepared as `frame` asks.
// `frames` and `rate` are the movie's own.
std::unique_ptr<Source> MakeMoviePipeSource(std::unique_ptr<Movies::MovieReader> reader, Files::PixelLayout layout,
                                            Standin::Depth depth, const Standin::FrameSettings& frame,
                                            std::int64_t frames, std::optional<FrameRate> rate);

// The note that values of `loaded` were clipped, given once per run.
void NoteClipping(Console& console, const std::string& name, const Files::LoadedImage& loaded);

}  // namespace Quivara::Cli

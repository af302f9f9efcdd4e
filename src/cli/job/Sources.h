// Where frames come from: a still (the test card or one image), the files of a numbered
// sequence, or the frames of a movie or animated file.
#pragma once

#include "cli/job/Job.h"
#include "cli/movies/Movies.h"

namespace Quivara::Cli {

// The same picture at every frame, prepared once.
std::unique_ptr<Source> MakeStillSource(std::shared_ptr<const Standin::HostImage> prepared,
                                        Files::PixelLayout layout);

// Frame n read from its own file when it renders, at `depth` (none: its file's render
// depth), prepared as `frame` asks. `name` is the input as given, for the notes.
std::unique_ptr<Source> MakeSequenceSource(FramePattern pattern, std::string name,
                                           std::optional<Standin::Depth> depth, const Standin::FrameSettings& frame,
                                           const Files::ReadLimits& limits, Console& console);

// Frame n as the first image of files[n] (the stills of one run), each as a sequence's.
std::unique_ptr<Source> MakeFilesSource(std::vector<std::string> files, std::optional<Standin::Depth> depth,
                                        const Standin::FrameSettings& frame, const Files::ReadLimits& limits,
                                        Console& console);

// Frame n as the n-th image of a movie or animated file.
std::unique_ptr<Source> MakeMovieSource(std::unique_ptr<Files::FrameReader> reader, std::string name,
                                        std::optional<Standin::Depth> depth, const Standin::FrameSettings& frame,
                                        Console& console);

// Frame n of a movie decoded by ffmpeg, at the render's depth, prepared as `frame` asks.
// `frames` and `rate` are the movie's own.
std::unique_ptr<Source> MakeMoviePipeSource(std::unique_ptr<Movies::MovieReader> reader, Files::PixelLayout layout,
                                            Standin::Depth depth, const Standin::FrameSettings& frame,
                                            std::int64_t frames, std::optional<FrameRate> rate);

// `source`, whose frames one decoder gives in order (a movie's pipe), asked only for some
// of them: each frame of `dropped` is read and let go before a later frame is asked for,
// so that the decoder never keeps it waiting.
std::unique_ptr<Source> DropFrames(std::unique_ptr<Source> source, FrameList dropped);

// The note that values of `loaded` were clipped, given once per run.
void NoteClipping(Console& console, const std::string& name, const Files::LoadedImage& loaded);

}  // namespace Quivara::Cli

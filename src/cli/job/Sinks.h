// Where renders go: a file per frame (or the one file of a still), the frames of one
// animated file, a contact sheet, or checksums printed on standard output.
#pragma once

#include "cli/job/Job.h"
#include "cli/movies/Movies.h"

namespace Quivara::Cli {

// Each render's 64-bit FNV-1a hash on standard output, in the frames' order as soon as the
// frames before it are done, so that a pipe reads them while the sequence renders;
// "FRAME HASH" lines when `numbered`, "HASH  NAME" lines with `names` (one per item).
std::unique_ptr<Sink> MakeChecksumSink(bool numbered, std::vector<std::string> names = {});

// Frame n to `pattern` expanded with n, or, without a pattern, the one render to `output`,
// each with the layout of its own input.
std::unique_ptr<Sink> MakeFileSink(std::string output, std::optional<FramePattern> pattern, const StopToken& stop);

// Item k to outputs[k] (the stills of one run), whose format holds holds[k]; what each
// leaves out of its render is told to `losses`. `where` ends the summary ("into out/").
std::unique_ptr<Sink> MakeFilesSink(std::vector<std::string> outputs, std::vector<OutputHolds> holds,
                                    std::shared_ptr<RunLosses> losses, std::string where, const StopToken& stop);

// Every frame in one file of an image format that holds several (a multi-page TIFF),
// appended in order, with the channels of the first frame's input.
std::unique_ptr<Sink> MakeAnimationSink(std::string output, double fps, const StopToken& stop);

// Every frame into one movie (or animated GIF) encoded by ffmpeg, in order, at `rate`.
std::unique_ptr<Sink> MakeMovieSink(std::string output, const Movies::Encoding& encoding, FrameRate rate,
                                    std::optional<Movies::AudioCopy> audio, const StopToken& stop);

// Render k is the sheet's tile k; `sheet` places them (its tiles' pixels are filled in).
std::unique_ptr<Sink> MakeSheetSink(std::string output, Files::ContactSheet sheet, Standin::Depth depth,
                                    const StopToken& stop);

}  // namespace Quivara::Cli

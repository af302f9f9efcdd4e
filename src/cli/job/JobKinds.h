// What kind of job the files and options ask for: one function of the paths (and of what
// the file system and the probes say of them) decides the kind of input and of output,
// and one table says which pairs render, with the one-line refusal of each pair that does
// not. Each pair that renders has a planner of its own (Plan.cpp).
#pragma once

#include "cli/options/JobSettings.h"

#include <string>
#include <string_view>
#include <vector>

namespace Quivara::Cli {

enum class InputKind {
    TestCard,  // the picture made in code
    Still,     // one image file, the same at every frame
    Stills,    // several image files, each rendered once
    Sequence,  // a numbered sequence of image files, a file per frame
    Movie,     // a movie decoded by ffmpeg
    Animated,  // an image file of several images (an animated GIF), read frame by frame
};

enum class OutputKind {
    Checksums,  // hashes on standard output
    File,       // one image file
    Folder,     // several stills into a folder or a {name} pattern
    Numbered,   // a file per frame, by a frame-number pattern
    Movie,      // a movie (or a GIF) encoded by ffmpeg
    Animation,  // one image file of several frames
    Sheet,      // a contact sheet
};

std::string_view NameOf(InputKind kind);
std::string_view NameOf(OutputKind kind);

// What the classification asks of the world, so that a test can answer for it.
class PathFacts {
public:
    virtual ~PathFacts() = default;
    // Anything at that name (a link to nothing too).
    virtual bool Exists(const std::string& path) const = 0;
    virtual bool IsFolder(const std::string& path) const = 0;
    // How many images the image file at `path` holds: 1 for a still, more for an animated
    // one (its header is read; a file that does not open counts as a still, which its
    // render then reports).
    virtual int ImagesIn(const std::string& path) const = 0;
    // Whether the format that writes `path` holds several frames in one file.
    virtual bool HoldsFrames(const std::string& path) const = 0;
};

// The file system and the file side's headers.
class FileSystemFacts final : public PathFacts {
public:
    explicit FileSystemFacts(const Files::ReadLimits& limits) : limits_(limits) {}
    bool Exists(const std::string& path) const override;
    bool IsFolder(const std::string& path) const override;
    int ImagesIn(const std::string& path) const override;
    bool HoldsFrames(const std::string& path) const override;

private:
    Files::ReadLimits limits_;
};

struct JobShape {
    InputKind Input = InputKind::TestCard;
    OutputKind Output = OutputKind::Checksums;
    std::string InputPath;  // empty: the test card
    std::vector<std::string> Inputs;  // several stills
    std::string OutputPath;  // empty: checksums
    bool OnlyOutput = false;  // one file named: the test card goes into it
    // Several frames, each at its own time: --frames, a numbered input, or a movie or
    // animated file rendered whole into an output that holds frames.
    bool Sequence = false;
};

// The job's shape, or UsageError with the one-line refusal: of the files as given, and of
// an input and output kind that do not go together.
JobShape Classify(const JobSettings& settings, const PathFacts& facts);

}  // namespace Quivara::Cli

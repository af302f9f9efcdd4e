#include "cli/job/JobKinds.h"

#include "cli/job/Inputs.h"
#include "cli/movies/Movies.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

namespace Quivara::Cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view NameField = "{name}";

// An OUTPUT that names a folder to write into: it ends with a separator.
bool NamesFolder(const std::string& path) {
    return !path.empty() && (path.back() == '/' || path.back() == char(fs::path::preferred_separator));
}

// The pairs that do not render, each with its refusal: "{in}" and "{out}" stand for the
// input and the output as given, "{first}" for the first input's output, "{plain}" for a
// {name} pattern without its frame number. Every pair not listed renders.
struct Refusal {
    InputKind Input;
    OutputKind Output;
    const char* Why;
};
constexpr Refusal Refusals[] = {
    {InputKind::Stills, OutputKind::File,
     "\"{out}\": several inputs go into a folder (ending in /, like out/) or a name pattern with {name} (like "
     "out/{name}.png)"},
    {InputKind::Stills, OutputKind::Sheet, "a sheet is one picture: give one INPUT and the OUTPUT file"},
    {InputKind::Stills, OutputKind::Movie,
     "\"{first}\": a movie OUTPUT holds one input's frames; several stills are written as images"},
    {InputKind::Stills, OutputKind::Numbered,
     "\"{out}\": stills have no frame numbers for its frame-number pattern; name each output after its input with "
     "{name} alone, like {plain}"},
};

// "out/{name}.####.png" as "out/{name}.png": a {name} pattern without its frame number.
std::string WithoutFrameNumber(const std::string& pattern) {
    const std::size_t name = pattern.find_last_of("/\\") + 1;  // 0 when there is no folder
    std::size_t at = pattern.find('#', name), end = at;
    if (at != std::string::npos) {
        end = pattern.find_first_not_of('#', at);
    } else if ((at = pattern.find('%', name)) != std::string::npos) {
        end = pattern.find('d', at) + 1;
    }
    if (at == std::string::npos || end == 0 || end == std::string::npos) return pattern;
    if (at > name && std::string_view("._-").find(pattern[at - 1]) != std::string_view::npos) --at;
    return pattern.substr(0, at) + pattern.substr(end);
}

std::string Replaced(std::string text, std::string_view field, const std::string& value) {
    for (std::size_t at = 0; (at = text.find(field, at)) != std::string::npos; at += value.size()) {
        text.replace(at, field.size(), value);
    }
    return text;
}

void RefuseIfInTable(const JobShape& shape) {
    for (const Refusal& r : Refusals) {
        if (r.Input != shape.Input || r.Output != shape.Output) continue;
        std::string why = Replaced(r.Why, "{in}", shape.InputPath);
        why = Replaced(why, "{plain}", WithoutFrameNumber(shape.OutputPath));
        // The first input's output, as a {name} pattern names it.
        why = Replaced(why, "{first}", Replaced(shape.OutputPath, NameField, fs::path(shape.InputPath).stem().string()));
        throw UsageError(Replaced(why, "{out}", shape.OutputPath));
    }
}

// Several inputs (or one, into a folder): their outputs' kind, by the OUTPUT's name.
OutputKind OutputOfStills(const std::string& output) {
    if (output.empty()) return OutputKind::Checksums;
    // The {name} pattern's extension names the format; a folder's outputs are named by
    // their inputs, and each is checked on its own.
    if (output.find(NameField) != std::string::npos) {
        if (FramePattern::Find("OUTPUT", output)) return OutputKind::Numbered;
        if (Movies::IsMovieOutput(output)) return OutputKind::Movie;
    }
    return OutputKind::Folder;
}

}  // namespace

std::string_view NameOf(InputKind kind) {
    switch (kind) {
    case InputKind::TestCard: return "test card";
    case InputKind::Still: return "still";
    case InputKind::Stills: return "stills";
    case InputKind::Sequence: return "sequence";
    case InputKind::Movie: return "movie";
    case InputKind::Animated: return "animated file";
    }
    return "?";
}

std::string_view NameOf(OutputKind kind) {
    switch (kind) {
    case OutputKind::Checksums: return "checksums";
    case OutputKind::File: return "file";
    case OutputKind::Folder: return "folder";
    case OutputKind::Numbered: return "numbered files";
    case OutputKind::Movie: return "movie";
    case OutputKind::Animation: return "animation";
    case OutputKind::Sheet: return "sheet";
    }
    return "?";
}

bool FileSystemFacts::Exists(const std::string& path) const {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

bool FileSystemFacts::IsFolder(const std::string& path) const {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

int FileSystemFacts::ImagesIn(const std::string& path) const {
    try {
        const Files::ImageFileInfo info = Files::OpenImage(path, limits_)->Info();
        return info.Movie ? std::max(info.Images, 2) : info.Images;
    } catch (const std::runtime_error&) {
        return 1;
    }
}

bool FileSystemFacts::HoldsFrames(const std::string& path) const {
    const auto format = Files::FindOutputFormat(path);
    return format && format->HoldsFrames;
}

JobShape Classify(const JobSettings& s, const PathFacts& facts) {
    const std::vector<std::string>& files = s.Files;
    JobShape shape;
    // ---- Which files are the inputs and which the output ----------------------------------
    if (s.Checksum) {
        if (files.size() > 1) {
            // Several inputs, unless the last one is an OUTPUT given by mistake.
            if (!facts.Exists(files.back())) {
                throw UsageError(fmt::format("--checksum prints the hashes instead of writing \"{}\": give only INPUT",
                                             files.back()));
            }
            shape.Inputs = files;
        } else if (!files.empty()) {
            shape.InputPath = files[0];
        }
    } else {
        if (files.empty()) {
            throw UsageError(fmt::format("expected [INPUT] OUTPUT{}; see quivara {} --help", s.Sheet ? "" : " (or --checksum)",
                                         s.Command));
        }
        shape.OutputPath = files.back();
        const std::string& out = shape.OutputPath;
        const bool into = NamesFolder(out) || out.find(NameField) != std::string::npos ||
                          (files.size() > 2 && facts.IsFolder(out));
        if (files.size() >= 2 && into) {
            shape.Inputs.assign(files.begin(), files.end() - 1);
        } else if (files.size() > 2) {
            shape.Inputs.assign(files.begin(), files.end() - 1);
            shape.Input = InputKind::Stills;
            shape.Output = OutputKind::File;
            RefuseIfInTable(shape);
        } else {
            if (files.size() == 2) shape.InputPath = files[0];
            shape.OnlyOutput = files.size() == 1;
        }
    }
    if (!shape.Inputs.empty()) {
        shape.Input = InputKind::Stills;
        shape.InputPath = shape.Inputs.front();
        shape.Output = s.Sheet ? OutputKind::Sheet : OutputOfStills(shape.OutputPath);
        RefuseIfInTable(shape);
        return shape;
    }

    // ---- One input ---------------------------------------------------------------------
    const std::string& input = shape.InputPath;
    const std::string& output = shape.OutputPath;
    const bool card = IsTestCard(input);
    // A sheet's names are only names: they take no frame numbers.
    const bool numbered = !s.Sheet;
    const bool inPattern = !card && numbered && FramePattern::Find("INPUT", input).has_value();
    const bool outPattern = !output.empty() && numbered && FramePattern::Find("OUTPUT", output).has_value();
    const bool movieIn = !card && !inPattern && Movies::IsMovieName(input);
    const bool movieOut = !output.empty() && !outPattern && numbered && Movies::IsMovieOutput(output);
    // A movie or an animated file renders whole into an output that holds frames, and a
    // numbered input as the frames there are, unless --frames says which.
    const bool framesOut = outPattern || movieOut;
    shape.Input = card        ? InputKind::TestCard
                  : inPattern ? InputKind::Sequence
                  : movieIn   ? InputKind::Movie
                              : InputKind::Still;
    if (shape.Input == InputKind::Still && (s.Frames || framesOut) && facts.ImagesIn(input) > 1) {
        shape.Input = InputKind::Animated;
    }
    shape.Sequence = s.Frames.has_value() || inPattern ||
                     ((shape.Input == InputKind::Movie || shape.Input == InputKind::Animated) && framesOut);
    if (s.Sheet) {
        shape.Output = OutputKind::Sheet;
    } else if (output.empty()) {
        shape.Output = OutputKind::Checksums;
    } else if (outPattern) {
        shape.Output = OutputKind::Numbered;
    } else if (movieOut) {
        shape.Output = OutputKind::Movie;
    } else {
        // Several frames into one image file: a format of several frames holds them; any
        // other is refused by its planner, once the file is known to be writable at all.
        const bool frames = s.Frames && s.Frames->Value.Count() > 1;
        shape.Output = frames && facts.HoldsFrames(output) ? OutputKind::Animation : OutputKind::File;
    }
    RefuseIfInTable(shape);
    return shape;
}

}  // namespace Quivara::Cli

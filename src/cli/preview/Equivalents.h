// The other ways to render what the preview shows: the `quivara render` command line, the
// ffmpeg frei0r filter string and the Python call, each written from the settings a
// request parsed to, in the spellings the parsers on the other side read (the stand-in's
// ParamNames and ParamValues) and, for the filter, from the frei0r bridge's own table.
#pragma once

#include "cli/options/RenderOptions.h"

#include <string>

namespace Quivara::Cli::Preview {

struct Equivalents {
    std::string Render;  // a shell command line
    std::string Frei0r;  // ffmpeg's -vf value
    std::string Python;  // a call of the Python module's render()
};

// What the input was given as: `Input` as named on the command line ("builtin:testcard"
// for the test card), `Output` the file the command line writes, `FullWidth` the width
// of the full-resolution frame (a proxy's reference width for the filter).
struct Picture {
    std::string Input;
    std::string Output;
    std::int32_t FullWidth = 0;
};

Equivalents MakeEquivalents(const EffectSettings& settings, const Picture& picture);

// `text` as one word of a POSIX shell: as it is when it needs no quotes, else in single
// quotes.
std::string ShellWord(const std::string& text);

}  // namespace Quivara::Cli::Preview

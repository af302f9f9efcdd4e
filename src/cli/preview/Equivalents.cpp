/*
 * Writes one set of parsed settings in three notations: a shell command, a filter string and a
 * Python call. MakeEquivalents passes the same settings to three builders that share no state. The
 * shell and Python builders name their values and leave out parameters at their defaults, while
 * the filter string is positional and fills each slot of the bridge's table. Throughout, Values[i]
 * belongs to Params[i], so the two lists must keep the same order and length.
 */
#include "cli/preview/Equivalents.h"

#include "bridges/frei0r/Frei0rParams.h"
#include "standin/ParamNames.h"
#include "standin/ParamValues.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

namespace Quivara::Cli::Preview {
namespace {

namespace F = Bridges::Frei0r;

std::string RatioText(Ratio r) { return fmt::format("{}/{}", r.Numerator, r.Denominator); }
// Compares the parts, not the quotient: 2/2 does not count as one and is written out.
bool IsOne(Ratio r) { return r.Numerator == 1 && r.Denominator == 1; }

// Paths and option values pass through ShellWord before the words are joined with spaces, so a
// path with a space in it stays one argument.
std::string RenderLine(const EffectSettings& s, const Picture& picture) {
    std::vector<std::string> words{"quivara", "render", ShellWord(picture.Input), ShellWord(picture.Output)};
    const auto add = [&](const std::string& option, const std::string& value) {
        words.push_back("--" + option);
        words.push_back(ShellWord(value));
    };
    // Size and depth follow their Given flags rather than a comparison with a default, so a value
    // that was asked for is repeated even if it changes nothing.
    if (s.SizeGiven) add("size", fmt::format("{}x{}", s.FrameSize.Width, s.FrameSize.Height));
    if (s.DepthGiven) add("depth", s.Depth == Standin::Depth::Bits8 ? "8" : "16");
    for (std::size_t i = 0; i < s.Params.size(); ++i) {
        const Standin::RegisteredParam& p = s.Params[i];
        if (s.Values[i] != p.DefaultValue()) add(Standin::OptionName(p.Name), Standin::ValueText(p, s.Values[i]));
    }
    const Standin::FrameSettings& f = s.Frame;
    if (f.Quality == 0) add("quality", "low");
    // The two go together because a count of units means nothing without its scale: 45 is 1.5
    // seconds at 30 but 0.75 at 60.
    if (f.Time != 0 || f.TimeScale != 30) {
        add("time", std::to_string(f.Time));
        add("time-scale", std::to_string(f.TimeScale));
    }
    // Equal ratios share one option, or none at 1/1. Once the axes differ both are written, even
    // if one of them is 1/1.
    if (f.DownsampleX.Numerator == f.DownsampleY.Numerator && f.DownsampleX.Denominator == f.DownsampleY.Denominator) {
        if (!IsOne(f.DownsampleX)) add("downsample", RatioText(f.DownsampleX));
    } else {
        add("downsample-x", RatioText(f.DownsampleX));
        add("downsample-y", RatioText(f.DownsampleY));
    }
    if (!IsOne(f.PixelAspect)) add("pixel-aspect", RatioText(f.PixelAspect));
    return fmt::format("{}", fmt::join(words, " "));
}

// Each frei0r parameter's double as the filter's own table maps it back from the value
// the effect gets, so that the filter stores what the tool renders with.
std::string Frei0rLine(const EffectSettings& s, const Picture& picture) {
    const F::Mapper mapper(s.Params);
    std::vector<std::string> values;
    // Values carry no names in the filter string, so each pass must push exactly one number, in
    // table order. A slot that nothing below fills stays 0.
    for (int i = 0; i < F::ParamCount; ++i) {
        const F::Frei0rParam& fp = F::Params[std::size_t(i)];
        double v = 0;
        if (fp.Registered != nullptr) {
            const auto found = std::find_if(s.Params.begin(), s.Params.end(),
                                            [&](const Standin::RegisteredParam& p) { return p.Name == fp.Registered; });
            // `i` counts the bridge's slots, not the effect's parameters, so the value's index
            // comes from where the name was found.
            if (found != s.Params.end()) v = mapper.HostValue(i, s.Values[std::size_t(found - s.Params.begin())]);
        } else if (fp.Map == F::Mapping::Switch) {
            // The switch is on for low quality, which the settings hold as 0.
            v = s.Frame.Quality == 0 ? 1.0 : 0.0;
        } else if (fp.Map == F::Mapping::ReferenceWidth) {
            // The filter is handed the proxy frame and told the full width: it works out the
            // downsampling itself, the same on both axes.
            v = IsOne(s.Frame.DownsampleX) ? 0.0 : picture.FullWidth / fp.Reach;
        }
        // fmt writes the shortest decimal that reads back as the same double, so no precision is
        // lost in the text.
        values.push_back(fmt::format("{}", v));
    }
    return fmt::format("frei0r=filter_name=quivara:filter_params={}", fmt::join(values, "|"));
}

// `image` stands for a variable of the caller's. The rest are keyword arguments, so leaving one
// out does not shift the others.
std::string PythonLine(const EffectSettings& s) {
    std::vector<std::string> args{"image"};
    for (std::size_t i = 0; i < s.Params.size(); ++i) {
        const Standin::RegisteredParam& p = s.Params[i];
        if (s.Values[i] == p.DefaultValue()) continue;
        const std::string value = Standin::ValueText(p, s.Values[i]);
        // A popup's value is the text of an item and needs Python quotes; other values are written
        // bare.
        const bool item = p.Slot.Type == ParamTypePopup;
        args.push_back(fmt::format("{}={}", Standin::ParamKeyword(p.Name, '_'), item ? "'" + value + "'" : value));
    }
    const Standin::FrameSettings& f = s.Frame;
    if (f.Time != 0) {
        args.push_back(fmt::format("time={}", f.Time));
        args.push_back(fmt::format("time_scale={}", f.TimeScale));
    }
    if (f.Quality == 0) args.emplace_back("quality='low'");
    if (!IsOne(f.DownsampleX) || !IsOne(f.DownsampleY)) {
        args.push_back(fmt::format("downsample_x='{}'", RatioText(f.DownsampleX)));
        args.push_back(fmt::format("downsample_y='{}'", RatioText(f.DownsampleY)));
    }
    if (!IsOne(f.PixelAspect)) args.push_back(fmt::format("pixel_aspect='{}'", RatioText(f.PixelAspect)));
    return fmt::format("quivara.render({})", fmt::join(args, ", "));
}

}  // namespace

// Characters outside the short list cause quoting, and so does empty text, which would otherwise
// vanish from the command line instead of being an empty argument.
std::string ShellWord(const std::string& text) {
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("-_./:=+,%@").find(c) != std::string_view::npos;
    });
    if (plain) return text;
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds \' and opens
    // it again: it's becomes 'it'\''s'.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

Equivalents MakeEquivalents(const EffectSettings& settings, const Picture& picture) {
    // The order must match the fields of Equivalents: all three are strings, so a swap would still
    // compile.
    return {RenderLine(settings, picture), Frei0rLine(settings, picture), PythonLine(settings)};
}

}  // namespace Quivara::Cli::Preview

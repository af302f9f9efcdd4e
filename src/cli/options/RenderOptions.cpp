/*
 * Turns the text given for the command line's rendering options into checked numbers, and refuses
 * what it cannot take with a UsageError that quotes the option and its text. AddTo registers the
 * options so that parsing only fills text members; Resolve then converts those texts in one pass,
 * and Settings or ApplyTo hands the result on. That order is required, since the resolved members
 * hold nothing from the command line until Resolve has run. Parameter texts and values lie in
 * arrays parallel to the registered parameters, so one index serves all three. The unchecked flag
 * widens several of the ranges but does not lift the bounds that keep a number within its stored
 * type.
 */
#include "cli/options/RenderOptions.h"

#include "cli/options/TimeValue.h"
#include "cli/run/Names.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <limits>

namespace Quivara::Cli {
namespace {

constexpr std::int64_t Int32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t Int32Max = std::numeric_limits<std::int32_t>::max();

using Standin::FixedText;
using Standin::ParseInteger;

}  // namespace

// The hint about --unchecked is added only where it would help: the error must be one that the
// flag lets through, and the flag must not be on already.
UsageError ParamUsageError(const std::string& option, const std::string& text, const Standin::ValueError& e,
                           bool unchecked) {
    return UsageError(fmt::format("--{} \"{}\": {}{}", option, text, e.what(),
                                  e.PassedUnchecked() && !unchecked ? " (--unchecked passes it anyway)" : ""));
}

Ratio ParseRatio(const std::string& option, const std::string& text, bool unchecked, bool reduction) {
    const auto slash = text.find('/');
    // Without a slash, find gives npos and substr(0, npos) is the whole text, so "2" is read as
    // 2/1.
    const auto n = ParseInteger(text.substr(0, slash));
    const auto d = slash == std::string::npos ? std::optional<std::int64_t>(1) : ParseInteger(text.substr(slash + 1));
    // These bounds hold even when unchecked, because they make the casts at the end lossless: the
    // numerator is stored signed and the denominator unsigned, both in 32 bits. A zero or negative
    // numerator and a zero denominator still pass here and are left to the checks below.
    if (!n || !d || *n < Int32Min || *n > Int32Max || *d < 0 || *d > std::numeric_limits<std::uint32_t>::max()) {
        throw UsageError(fmt::format("--{} \"{}\": expected a ratio N/D of whole numbers, like 1/2", option, text));
    }
    // The tool makes a proxy's smaller input itself: no --unchecked makes it enlarge one.
    if (reduction && (*n < 1 || *d < 1 || *n > *d)) {
        throw UsageError(fmt::format("--{} \"{}\": expected a reduction N/D with 1 <= N <= D, like 1/2", option, text));
    }
    if (!unchecked && (*n < 1 || *d < 1)) {
        throw UsageError(fmt::format("--{} \"{}\": numerator and denominator must be at least 1 "
                                     "(--unchecked passes any value)", option, text));
    }
    return Ratio{static_cast<std::int32_t>(*n), static_cast<std::uint32_t>(*d)};
}

// Both ends of the range are allowed. The caller words `expected` itself, so that text has to be
// kept in step with `least` and `most`.
std::int64_t ParseWhole(const std::string& option, const std::string& text, std::int64_t least, std::int64_t most,
                        const std::string& expected) {
    const auto v = ParseInteger(text);
    if (!v || *v < least || *v > most) throw UsageError(fmt::format("--{} \"{}\": expected {}", option, text, expected));
    return *v;
}

std::uint64_t ParseByteSize(const std::string& what, const std::string& text) {
    const auto bad = [&] {
        return UsageError(fmt::format("{} \"{}\": expected a size in bytes, or with K, M, G or T, like 512M or 8G",
                                      what, text));
    };
    // The number is the leading run of digits and points, and all that follows is taken as the
    // unit. A minus sign therefore ends up in the unit and is refused there: "-5" gives an empty
    // number and the unit "-5".
    std::size_t i = 0;
    while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.')) ++i;
    const std::string number = text.substr(0, i);
    std::string unit = Lower(text.substr(i));
    // "ib" has to be tried before "b": "KiB" becomes "kib" and then "k", while stripping "b" first
    // would leave "ki", which is no unit. The size test keeps a lone "b" for the line after the
    // loop.
    for (const char* tail : {"ib", "b"}) {
        if (unit.size() > 1 && unit.ends_with(tail)) {
            unit.erase(unit.size() - std::strlen(tail));
            break;
        }
    }
    if (unit == "b") unit.clear();
    int shift = 0;
    if (unit == "k") shift = 10;
    else if (unit == "m") shift = 20;
    else if (unit == "g") shift = 30;
    else if (unit == "t") shift = 40;
    else if (!unit.empty()) throw bad();
    // Whole and tenths exactly, so that "1.5G" is 1.5 * 2^30 to the byte.
    const auto point = number.find('.');
    const auto whole = ParseInteger(number.substr(0, point));
    std::uint64_t fraction = 0, scale = 1;
    if (point != std::string::npos) {
        const std::string digits = number.substr(point + 1);
        // The limit of six digits keeps the fraction below a million, so neither it nor its scale
        // can overflow. A second point, as in "1.2.3", is caught here because the split was made
        // at the first one.
        if (digits.empty() || digits.size() > 6 || digits.find('.') != std::string::npos) throw bad();
        fraction = std::uint64_t(*ParseInteger(digits));
        // The scale counts the digits as written, so leading zeros keep their weight: "1.05" gives
        // fraction 5 and scale 100.
        for (std::size_t k = 0; k < digits.size(); ++k) scale *= 10;
    }
    if (!whole || *whole < 0 || (*whole == 0 && fraction == 0)) throw bad();
    // The fraction is shifted before it is divided; 5 / 10 on its own would truncate to 0. For
    // "1.5G" this is 1073741824 + (5 * 1073741824) / 10 = 1610612736. The sum is made in 128 bits
    // because a large whole number shifted by up to 40 would overflow 64.
    const unsigned __int128 bytes = ((unsigned __int128)std::uint64_t(*whole) << shift) +
                                    (((unsigned __int128)fraction << shift) / scale);
    // The limit is 2^63 - 1, so the result also fits a signed 64-bit integer.
    if (bytes > std::numeric_limits<std::uint64_t>::max() / 2) throw bad();
    return static_cast<std::uint64_t>(bytes);
}

Size ParseSize(const std::string& option, const std::string& text, bool unchecked) {
    const auto x = text.find_first_of("xX");
    // A side that is missing or does not parse becomes -1, which is below `least` in both modes,
    // so the one range check further down refuses it along with sizes out of range.
    const std::int64_t w = ParseInteger(text.substr(0, x)).value_or(-1);
    const std::int64_t h = x == std::string::npos ? -1 : ParseInteger(text.substr(x + 1)).value_or(-1);
    const std::int64_t least = unchecked ? 0 : 1;
    // The host's 16.16 sample positions reach 32767 pixels; beyond, only the records' own
    // bounds (rows of 8-byte pixels with the host's padding in 32-bit sizes) hold a frame,
    // which the effect may be handed unchecked but no render can fill.
    const std::int64_t most = unchecked ? 100000 : MaxSampledSide;
    if (w < least || h < least || w > most || h > most) {
        throw UsageError(fmt::format("--{} \"{}\": expected WIDTHxHEIGHT, each {} to {}, like 1920x1080{}", option, text,
                                     least, most,
                                     unchecked ? "" : " (the host's 16.16 sample positions reach no further)"));
    }
    return Size{static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
}

// The sizes are read from params_, not from the argument that was moved from; this works because
// params_ is declared before texts_ and values_ in the class and so is initialised first.
RenderOptions::RenderOptions(std::vector<Standin::RegisteredParam> params, std::string defaultQuality,
                             std::string defaultSize)
    : params_(std::move(params)), texts_(params_.size()), values_(params_.size()), sizeText_(std::move(defaultSize)),
      qualityText_(std::move(defaultQuality)) {}

// The command keeps references to this object's members, the elements of texts_ among them. The
// object must stay where it is until parsing is done, and texts_ must not be resized after this
// call.
void RenderOptions::AddTo(CLI::App& cmd, Inputs inputs) {
    inputs_ = inputs;
    const bool files = inputs == Inputs::TestCardOrFiles;
    sizeOption_ = cmd.add_option("--size", sizeText_,
                   files ? "Size of the built-in test card, WIDTHxHEIGHT in pixels" : "Frame size WIDTHxHEIGHT in pixels")
        ->capture_default_str()
        ->type_name("WxH");
    cmd.add_option("--depth", depthText_,
                   files ? "Bits per channel to render and write, 8 or 16 (default: 8 for 8-bit files and the test "
                           "card, 16 for deeper files)"
                         : "Bits per channel, 8 or 16 (default 8)")
        ->type_name("8|16");
    cmd.add_option("--quality", qualityText_,
                   "low: one sample per pixel, a quick look; high: antialiased by the Antialiasing setting, as a "
                   "host's final render")
        ->capture_default_str()
        ->type_name("low|high");
    for (std::size_t i = 0; i < params_.size(); ++i) {
        const Standin::RegisteredParam& p = params_[i];
        const ParamValue& v = p.Slot.Value;
        const std::string option = Standin::OptionName(p.Name);
        const Standin::ParamNote note = Standin::NoteOf(p);
        std::string help;
        switch (p.Slot.Type) {
        case ParamTypePopup: {
            help = fmt::format("{}: an item number or name (default {}):", p.Name, v.Popup.DefaultItem);
            const auto items = p.ItemList();
            for (std::size_t k = 0; k < items.size(); ++k) {
                // A separator is left out of the help but still takes up a number, since k counts
                // the full item list: with an item, a separator and another item, the help shows 1
                // and 3.
                if (!Standin::IsSeparator(items[k])) {
                    help += fmt::format(" {} {}{}", k + 1, Standin::ItemSpelling(items[k]), k + 1 < items.size() ? "," : "");
                }
            }
            break;
        }
        case ParamTypeFixedSlider:
            help = fmt::format("{}{}: {} to {} (default {}; slider {} to {})", p.Name,
                               *note.Unit ? std::string(" ") + note.Unit : "", FixedText(v.Slider.ValidMin),
                               FixedText(v.Slider.ValidMax), FixedText(v.Slider.Default), FixedText(v.Slider.SliderMin),
                               FixedText(v.Slider.SliderMax));
            break;
        case ParamTypeAngle:
            help = fmt::format("{} in degrees (default {})", p.Name, FixedText(v.Angle.Default));
            break;
        default: help = p.Name; break;
        }
        // The option writes to texts_[i], the slot that Resolve later reads together with
        // params_[i].
        cmd.add_option("--" + option, texts_[i], help)->group("Effect parameters")->type_name(note.Kind);
    }
    const char* host = "Host values";
    timeOption_ = cmd.add_option("--time", timeText_,
                                 "Frame time: whole units of 1/time-scale seconds, or seconds with an s (1.5s) "
                                 "where they come to whole units")
                      ->capture_default_str()
                      ->type_name("T")
                      ->group(host);
    timeScaleOption_ = cmd.add_option("--time-scale", timeScaleText_, "Time units per second")
                           ->capture_default_str()
                           ->type_name("INT")
                           ->group(host);
    // AllowCombinedDownsample has an effect only if it is called before AddTo. Otherwise
    // downsampleOption_ stays null, which Given() reads as not given, and downsampleText_ stays
    // empty.
    if (combinedDownsample_) {
        downsampleOption_ = cmd.add_option("--downsample", downsampleText_,
                       "Proxy render at N/D of full resolution on both axes, like 1/2")->type_name("N/D")->group(host);
    }
    downsampleXOption_ = cmd.add_option("--downsample-x", downsampleXText_, "Horizontal downsampling N/D (default 1/1)")->type_name("N/D")->group(host);
    downsampleYOption_ = cmd.add_option("--downsample-y", downsampleYText_, "Vertical downsampling N/D (default 1/1)")->type_name("N/D")->group(host);
    cmd.add_option("--pixel-aspect", aspectText_, "Pixel aspect ratio N/D, width over height (default 1/1)")->type_name("N/D")->group(host);
    cmd.add_flag("--unchecked", unchecked_,
                 "Pass values outside the valid ranges to the effect unchanged (conformance work)")->group(host);
}

// Rethrows the parser's error as a UsageError, because only here are the option's name and its
// text at hand to be quoted.
std::int32_t RenderOptions::ResolveParam(std::size_t i) const {
    const Standin::RegisteredParam& p = params_[i];
    try {
        return Standin::ParseValue(p, texts_[i], unchecked_);
    } catch (const Standin::ValueError& e) {
        throw ParamUsageError(Standin::OptionName(p.Name), texts_[i], e, unchecked_);
    }
}

void RenderOptions::Resolve() {
    size_ = ParseSize("size", sizeText_, unchecked_);
    // No text means 8 bits here, but DepthGiven() still tells that case from an explicit 8.
    if (depthText_.empty() || depthText_ == "8") {
        depth_ = Standin::Depth::Bits8;
    } else if (depthText_ == "16") {
        depth_ = Standin::Depth::Bits16;
    } else {
        throw UsageError(fmt::format("--depth \"{}\": expected 8 or 16", depthText_));
    }
    const std::string quality = Lower(qualityText_);
    if (quality != "low" && quality != "high") throw UsageError(fmt::format("--quality \"{}\": expected low or high", qualityText_));
    frame_.Quality = quality == "high" ? 1 : 0;
    // The scale may be 0 only when unchecked. The upper bound is the largest 32-bit unsigned
    // value, so the cast below loses nothing.
    const std::int64_t leastScale = unchecked_ ? 0 : 1;
    frame_.TimeScale = static_cast<std::uint32_t>(
        ParseWhole("time-scale", timeScaleText_, leastScale, std::numeric_limits<std::uint32_t>::max(),
                   fmt::format("{} to 4294967295 units per second", leastScale)));
    // The time is read in units of the scale, so TimeScale has to be settled first.
    frame_.Time = ParseTime(timeText_, frame_.TimeScale);
    Ratio both{1, 1};
    // Where the input can be a file, the downsampling options must be true reductions even when
    // unchecked. For the test card alone, --unchecked may pass other ratios.
    const bool reduction = inputs_ == Inputs::TestCardOrFiles;
    if (!downsampleText_.empty()) both = ParseRatio("downsample", downsampleText_, unchecked_, reduction);
    // An axis's own option wins over the combined one: --downsample 1/2 with --downsample-y 1/4
    // gives 1/2 across and 1/4 down. With neither given, the axis stays at 1/1.
    frame_.DownsampleX =
        downsampleXText_.empty() ? both : ParseRatio("downsample-x", downsampleXText_, unchecked_, reduction);
    frame_.DownsampleY =
        downsampleYText_.empty() ? both : ParseRatio("downsample-y", downsampleYText_, unchecked_, reduction);
    // The reduction rule is left off here, since a pixel aspect above 1, such as 2/1, is valid.
    frame_.PixelAspect = aspectText_.empty() ? Ratio{1, 1} : ParseRatio("pixel-aspect", aspectText_, unchecked_);
    // All values start from the defaults and only those with a text are replaced, so calling
    // Resolve again does not keep values from an earlier call.
    values_ = Standin::DefaultValues(params_);
    for (std::size_t i = 0; i < params_.size(); ++i) {
        if (!texts_[i].empty()) values_[i] = ResolveParam(i);
    }
}

// Follows the same choice as Resolve, so that a message names the option that really set the axis.
// When neither was given, the axis's own option is named.
std::pair<std::string, std::string> RenderOptions::DownsampleOptions() const {
    const auto name = [&](const std::string& own, const char* axis) {
        return own.empty() && !downsampleText_.empty() ? std::string("downsample") : "downsample-" + std::string(axis);
    };
    return {name(downsampleXText_, "x"), name(downsampleYText_, "y")};
}

// Copies everything out, so the record no longer depends on this object and does not follow later
// changes made through Frame().
EffectSettings RenderOptions::Settings() const {
    EffectSettings s;
    s.Params = params_;
    s.Values = values_;
    s.Frame = frame_;
    s.FrameSize = size_;
    s.SizeText = sizeText_;
    s.Depth = depth_;
    s.DepthGiven = DepthGiven();
    s.SizeGiven = SizeGiven();
    s.TimeGiven = TimeGiven();
    s.DownsampleGiven = DownsampleGiven();
    s.DownsampleOptions = DownsampleOptions();
    return s;
}

// The effect's parameter numbers start at 1 while the array starts at 0, hence i + 1.
void RenderOptions::ApplyTo(Standin::Effect& effect) const {
    for (std::size_t i = 0; i < params_.size(); ++i) effect.SetValue(static_cast<int>(i + 1), values_[i]);
}

}  // namespace Quivara::Cli

// The options every rendering command takes: the frame's size, depth and quality, one
// option per registered parameter (named from its display name), and the host's values.
#pragma once

#include "cli/options/CommandLine.h"
#include "cli/files/ImageFiles.h"
#include "standin/Effect.h"
#include "standin/ParamNames.h"
#include "standin/ParamValues.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace Quivara::Cli {

// The option names, item spellings and value texts of the effect's parameters are the
// stand-in's (standin/ParamNames.h, standin/ParamValues.h), shared with every bridge.

// A value refused for `--option "text"`, as the tool says it.
UsageError ParamUsageError(const std::string& option, const std::string& text, const Standin::ValueError& e,
                           bool unchecked);

// "N/D" (or "N", meaning N/1). `reduction`: only 1 <= N <= D, even `unchecked` (the
// downsampling of a proxy that the tool makes itself).
Ratio ParseRatio(const std::string& option, const std::string& text, bool unchecked, bool reduction = false);

// A whole number `least` to `most`; throws UsageError `--OPTION "TEXT": expected EXPECTED`.
std::int64_t ParseWhole(const std::string& option, const std::string& text, std::int64_t least, std::int64_t most,
                        const std::string& expected);

// A memory size: bytes, or a number with K, M, G or T (powers of 1024; "KiB", "MB" and
// the like too), like 512M or 1.5G. Throws UsageError naming `what` (an option or the
// environment variable that gave it).
std::uint64_t ParseByteSize(const std::string& what, const std::string& text);

struct Size {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
};
// WIDTHxHEIGHT, each 1 to 32767 (what the host's sample positions reach); `unchecked`, 0
// to 100000 (what the host's records hold).
Size ParseSize(const std::string& option, const std::string& text, bool unchecked);

// The effect's parameters and the host's values as resolved: what a render job takes
// of these options.
struct EffectSettings {
    std::vector<Standin::RegisteredParam> Params;  // as registered, in index order from 1
    // The value of each parameter from 1 on as the host stores it; element i is parameter i + 1.
    std::vector<std::int32_t> Values;
    Standin::FrameSettings Frame;
    Size FrameSize;  // the test card's
    std::string SizeText;  // --size as given, for messages
    Standin::Depth Depth = Standin::Depth::Bits8;  // --depth, else 8
    bool DepthGiven = false;
    bool SizeGiven = false;
    bool TimeGiven = false;
    bool DownsampleGiven = false;
    // The options that set the horizontal and the vertical downsampling, for messages.
    std::pair<std::string, std::string> DownsampleOptions;
};

class RenderOptions {
public:
    // `params`: the parameters the effect registered, in index order from 1.
    RenderOptions(std::vector<Standin::RegisteredParam> params, std::string defaultQuality, std::string defaultSize);

    // What the input can be: the test card only (trace), or files too (render, sheet).
    enum class Inputs { TestCard, TestCardOrFiles };

    // Adds the options to `cmd`.
    void AddTo(CLI::App& cmd, Inputs inputs);

    // After parsing: checks and converts the values; throws UsageError.
    void Resolve();

    // What was given on the command line (not left at its default).
    bool SizeGiven() const { return Given(sizeOption_); }
    bool TimeGiven() const { return Given(timeOption_) || Given(timeScaleOption_); }
    bool DownsampleGiven() const {
        return Given(downsampleOption_) || Given(downsampleXOption_) || Given(downsampleYOption_);
    }
    const std::string& SizeText() const { return sizeText_; }

    // Valid after Resolve().
    Size FrameSize() const { return size_; }
    Standin::Depth FrameDepth() const { return depth_; }
    bool DepthGiven() const { return !depthText_.empty(); }
    const Standin::FrameSettings& Frame() const { return frame_; }
    // The options that set the horizontal and the vertical downsampling, for messages.
    std::pair<std::string, std::string> DownsampleOptions() const;
    Standin::FrameSettings& Frame() { return frame_; }
    // The value of each parameter from 1 on as the host stores it; unset ones keep the
    // default. Element i is parameter i + 1.
    const std::vector<std::int32_t>& Values() const { return values_; }
    void ApplyTo(Standin::Effect& effect) const;
    const std::vector<Standin::RegisteredParam>& Params() const { return params_; }

    // Valid after Resolve().
    EffectSettings Settings() const;

    // The downsampling given as one ratio for both axes (render's --downsample).
    void AllowCombinedDownsample() { combinedDownsample_ = true; }

private:
    std::int32_t ResolveParam(std::size_t i) const;
    static bool Given(const CLI::Option* option) { return option != nullptr && option->count() > 0; }

    std::vector<Standin::RegisteredParam> params_;
    std::vector<std::string> texts_;  // per parameter, as given; empty when not given
    std::vector<std::int32_t> values_;  // per parameter, resolved
    CLI::Option* sizeOption_ = nullptr;
    CLI::Option* timeOption_ = nullptr;
    CLI::Option* timeScaleOption_ = nullptr;
    CLI::Option* downsampleOption_ = nullptr;
    CLI::Option* downsampleXOption_ = nullptr;
    CLI::Option* downsampleYOption_ = nullptr;

    std::string sizeText_;
    std::string depthText_;
    std::string qualityText_;
    std::string downsampleText_, downsampleXText_, downsampleYText_, aspectText_;
    std::string timeText_ = "0";
    std::string timeScaleText_ = "30";
    Inputs inputs_ = Inputs::TestCard;
    bool unchecked_ = false;
    bool combinedDownsample_ = false;

    Size size_;
    Standin::Depth depth_ = Standin::Depth::Bits8;
    Standin::FrameSettings frame_;
};

}  // namespace Quivara::Cli

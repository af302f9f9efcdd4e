// A page's request as the render options it stands for. The page names each value by the
// option `quivara render` takes for it ("wave-height", "time", "downsample"), and the
// request is parsed by the very options render parses, over the values preview was started
// with: a value is refused with the message the command line gives, and what renders is
// what that command line renders.
#pragma once

#include "cli/options/RenderOptions.h"
#include "cli/preview/Http.h"

#include <string>
#include <utility>
#include <vector>

namespace Quivara::Cli::Preview {

// Options are named without their "--"; a flag's text is empty.

// A value refused: the option that gave it (without "--"; empty when none is to blame) and
// the tool's own message.
class RefusedValue : public UsageError {
public:
    RefusedValue(std::string option, const std::string& message) : UsageError(message), option_(std::move(option)) {}
    const std::string& Option() const { return option_; }

private:
    std::string option_;
};

// The options a request may set: each registered parameter's, and the host's time,
// time scale, quality and downsampling. The frame's size and depth stay as preview was
// started, since the input is decoded once.
std::vector<std::string> RequestOptions(const std::vector<Standin::RegisteredParam>& params);

// The options of `startup` (preview's own command line, render options only), each
// replaced by the value `request` gives it, then the rest of `request`, parsed and checked
// as render parses and checks them. Throws RefusedValue for a name the request may not set
// and for any value render would refuse.
EffectSettings ParseSettings(const std::vector<Standin::RegisteredParam>& params, const OptionTexts& startup,
                             const OptionTexts& request);

// The render options given on `command` (none of `excluded`), as the texts they were
// given with: what preview passes to each request's parse.
OptionTexts GivenOptions(const CLI::App& command, const std::vector<std::string>& excluded);

}  // namespace Quivara::Cli::Preview

/*
 * Rebuilds a command line from option name and text pairs and lets CLI11 parse it into effect
 * settings. ParseSettings checks the request's names against RequestOptions, lays the request over
 * the startup options with Merged, then parses, resolves and checks the result; usage and parse
 * errors leave it as RefusedValue, with the option read from the message by Blamed. GivenOptions
 * goes the other way, from a parsed command to such pairs. Nothing is kept between calls.
 */
#include "cli/preview/Request.h"

#include "cli/job/Inputs.h"
#include "standin/ParamNames.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace Quivara::Cli::Preview {
namespace {

// The option a message of the tool's names first ("--wave-height \"500\": ..."), or "".
std::string Blamed(const std::string& message) {
    // For `--wave-height "500": ...` the search from index 2 stops at the space at 13, so 11
    // characters, "wave-height", come back.
    if (!message.starts_with("--")) return {};
    const auto end = message.find_first_of(" \"", 2);
    return message.substr(2, end == std::string::npos ? std::string::npos : end - 2);
}

// Replaces in place and appends new names, so {time=1, quality=high} with {time=2, downsample=1/2}
// gives time=2, quality=high, downsample=1/2. A name repeated in the request finds its own earlier
// entry, so its last text wins.
OptionTexts Merged(const OptionTexts& startup, const OptionTexts& request) {
    OptionTexts merged = startup;
    for (const auto& [name, text] : request) {
        const auto same = std::find_if(merged.begin(), merged.end(), [&](const auto& o) { return o.first == name; });
        if (same != merged.end()) {
            same->second = text;
        } else {
            merged.emplace_back(name, text);
        }
    }
    return merged;
}

}  // namespace

std::vector<std::string> RequestOptions(const std::vector<Standin::RegisteredParam>& params) {
    std::vector<std::string> names;
    for (const Standin::RegisteredParam& p : params) names.push_back(Standin::OptionName(p.Name));
    for (const char* host : {"quality", "time", "time-scale", "downsample"}) names.emplace_back(host);
    return names;
}

EffectSettings ParseSettings(const std::vector<Standin::RegisteredParam>& params, const OptionTexts& startup,
                             const OptionTexts& request) {
    const std::vector<std::string> allowed = RequestOptions(params);
    // Only the request's names are checked: the startup options may hold others, which a request
    // cannot change.
    for (const auto& [name, text] : request) {
        if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
            const std::string meant = Standin::DidYouMean(name, allowed, "--");
            throw RefusedValue(name, meant.empty() ? fmt::format("--{}: not an option a preview request sets; those "
                                                                 "are --{}",
                                                                 name, fmt::join(allowed, ", --"))
                                                   : fmt::format("--{}: not an option a preview request sets{}", name,
                                                                 meant));
        }
    }
    // The same options render adds, on an application of their own, for each request:
    // nothing is left over from the one before.
    CLI::App app{"preview request", "preview"};
    RenderOptions options(params, "high", "1920x1080");
    options.AllowCombinedDownsample();
    options.AddTo(app, RenderOptions::Inputs::TestCardOrFiles);
    std::vector<std::string> args;
    for (const auto& [name, text] : Merged(startup, request)) {
        args.push_back("--" + name);
        // A flag takes no value, so only its name goes in; its empty text would be left over as a
        // stray argument.
        const CLI::Option* option = app.get_option_no_throw("--" + name);
        if (option == nullptr || option->get_expected_max() != 0) args.push_back(text);
    }
    std::reverse(args.begin(), args.end());  // CLI11 takes them from the back
    try {
        app.parse(args);
        RefuseEmptyValues(app);
        options.Resolve();
        const EffectSettings settings = options.Settings();
        CheckDownsampling(settings.Frame, settings.DownsampleOptions);
        return settings;
    } catch (const RefusedValue&) {
        // RefusedValue is itself a UsageError. Without this handler ahead of the next, the option
        // it already names would be replaced by one read from the message.
        throw;
    } catch (const UsageError& e) {
        throw RefusedValue(Blamed(e.what()), e.what());
    } catch (const CLI::ParseError& e) {
        throw RefusedValue(Blamed(e.what()), e.what());
    }
}

OptionTexts GivenOptions(const CLI::App& command, const std::vector<std::string>& excluded) {
    OptionTexts given;
    for (const CLI::Option* option : command.get_options()) {
        // An option left at its default has a count of 0 and is skipped, so each request's parse
        // applies the default itself.
        if (option->count() == 0 || !option->nonpositional()) continue;
        const std::string name = option->get_lnames().empty() ? std::string() : option->get_lnames().front();
        if (name.empty() || std::find(excluded.begin(), excluded.end(), name) != excluded.end()) continue;
        const auto& results = option->results();
        // An option given several times is reduced to its last text.
        given.emplace_back(name, option->get_expected_max() == 0 || results.empty() ? std::string() : results.back());
    }
    return given;
}

}  // namespace Quivara::Cli::Preview

// What the preview's page asks of the tool, answered in this process: the picture it starts
// from, renders of the page's values (the newest request first), their equivalent command
// lines, and Save. The page itself and the web server are Http.h's.
#pragma once

#include "cli/preview/Equivalents.h"
#include "cli/preview/Http.h"
#include "cli/preview/NewestRender.h"
#include "cli/preview/Request.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace Quivara::Cli::Preview {

struct SessionSetup {
    std::vector<Standin::RegisteredParam> Params;
    OptionTexts Startup;  // the render options preview was started with
    std::shared_ptr<const Standin::HostImage> Input;  // full resolution, at the render's depth
    Picture Names;  // for the command lines
    int Threads = 0;  // each render's (0: every core)
    // Writes the full render of `settings` next to the input; returns its name.
    std::function<std::string(const EffectSettings& settings)> Save;
};

class Session final : public Service {
public:
    Session(const EffectModule& module, SessionSetup setup, const StopToken& stop);

    // GET /setup: the controls (from the registration), the starting values and the input;
    // GET /input: the input as JPEG; GET /render?seq=N&OPTION=TEXT...: the render as JPEG
    // (204 when a newer request overtook it); GET /commands?...: the equivalent command
    // lines; POST /save?...: the full render written beside the input. A refused value is
    // a 400 with {"option", "message"}.
    Answer Handle(const std::string& method, const std::string& path, const OptionTexts& query) override;

private:
    EffectSettings Parse(const OptionTexts& query) const;
    std::shared_ptr<const Standin::HostImage> InputFor(const EffectSettings& s);
    Answer Setup() const;
    Answer Render(const OptionTexts& query);

    SessionSetup setup_;
    NewestRender renders_;
    std::mutex proxyMutex_;
    std::shared_ptr<const Standin::HostImage> proxy_;  // the input at the last downsampling asked for
    Ratio proxyX_{1, 1}, proxyY_{1, 1};
    std::mutex saveMutex_;
};

}  // namespace Quivara::Cli::Preview

// The preview's web server: one page, the picture it starts from, renders of the page's
// values, their equivalent command lines, and Save. It listens on 127.0.0.1 alone and
// answers only requests addressed to that address (or localhost) and its port, so that no
// other machine, and no web page that renames itself to this address (DNS rebinding),
// reaches it.
#pragma once

#include "cli/preview/Equivalents.h"
#include "cli/preview/Request.h"

#include <functional>
#include <memory>
#include <string>

namespace Quivara::Cli {
class EffectModule;
class StopToken;
}

namespace Quivara::Cli::Preview {

struct ServerSetup {
    std::vector<Standin::RegisteredParam> Params;
    OptionTexts Startup;  // the render options preview was started with
    std::shared_ptr<const Standin::HostImage> Input;  // full resolution, at the render's depth
    Picture Names;  // for the command lines
    int Threads = 0;  // each render's (0: every core)
    // Writes the full render of `settings` next to the input; returns its name.
    std::function<std::string(const EffectSettings& settings)> Save;
};

class Server {
public:
    Server(const EffectModule& module, ServerSetup setup, const StopToken& stop);
    ~Server();

    // Listens on 127.0.0.1 at `port` (0: a free one); returns the port. Throws
    // std::runtime_error when the port cannot be had.
    int Bind(int port);
    // Serves until Stop(), from any thread.
    void Serve();
    void Stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Whether a request's Host header names this server: 127.0.0.1 or localhost at `port`.
bool IsOwnHost(const std::string& host, int port);

}  // namespace Quivara::Cli::Preview

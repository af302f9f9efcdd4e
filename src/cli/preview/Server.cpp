/*
 * Serves the preview page and its requests over HTTP with cpp-httplib. The constructor builds the
 * State, installs a Host check that runs ahead of routing, and registers the routes; Bind must
 * follow, as it sets the port that check compares with, and Serve then blocks until Stop. Handlers
 * turn the query into effect settings, and Render passes these with the scaled input to
 * NewestRender. Requests may run on several threads at once, so the scaled input and saving each
 * have a mutex.
 */
#include "cli/preview/Server.h"

#include "cli/job/EffectModule.h"
#include "cli/job/Inputs.h"
#include "cli/preview/Jpeg.h"
#include "cli/preview/NewestRender.h"
#include "cli/preview/Page.h"
#include "cli/preview/Spellings.h"
#include "cli/run/Stop.h"

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <stdexcept>

namespace Quivara::Cli::Preview {
namespace {

using nlohmann::json;

// Describes one parameter for the page. "kind" tells which further fields to expect, and a type
// without a case of its own goes out as "text". "value" is the value preview starts with, kept
// apart from the parameter's registered "default".
json Control(const Standin::RegisteredParam& p, std::int32_t value) {
    json c;
    c["option"] = OptionOf(p.Name);
    c["name"] = p.Name;
    const ParamValue& v = p.Slot.Value;
    switch (p.Slot.Type) {
    case ParamTypePopup: {
        c["kind"] = "popup";
        json items = json::array();
        const auto list = p.ItemList();
        for (std::size_t k = 0; k < list.size(); ++k) {
            // A "(-" entry gets no item but still counts in the numbering: a list of "A", "(-",
            // "B" gives the numbers 1 and 3, which are the values the parameter takes.
            if (list[k] == "(-") continue;
            items.push_back({{"value", ItemOf(list[k])}, {"text", list[k]}, {"number", k + 1}});
        }
        c["items"] = items;
        // Popup values count from 1 and the list from 0, so value 3 reads list[2]. A value outside
        // the list is sent as its plain number instead of being used as an index.
        c["value"] = value >= 1 && std::size_t(value) <= list.size() ? ItemOf(list[std::size_t(value - 1)])
                                                                      : std::to_string(value);
        c["default"] = ItemOf(list[std::size_t(v.Popup.DefaultItem - 1)]);
        break;
    }
    case ParamTypeFixedSlider:
        c["kind"] = "slider";
        // Slider limits are 16.16 fixed point: a stored 98304 goes out as 1.5. Dividing by a
        // double keeps the fraction.
        c["validMin"] = v.Slider.ValidMin / 65536.0;
        c["validMax"] = v.Slider.ValidMax / 65536.0;
        c["sliderMin"] = v.Slider.SliderMin / 65536.0;
        c["sliderMax"] = v.Slider.SliderMax / 65536.0;
        c["value"] = DecimalOf(value);
        c["default"] = DecimalOf(v.Slider.Default);
        break;
    case ParamTypeAngle:
        c["kind"] = "angle";
        c["value"] = DecimalOf(value);
        c["default"] = DecimalOf(v.Angle.Default);
        break;
    default:
        c["kind"] = "text";
        c["value"] = DecimalOf(value);
        c["default"] = DecimalOf(p.DefaultValue());
        break;
    }
    return c;
}

void Refuse(httplib::Response& res, const RefusedValue& e) {
    res.status = 400;
    res.set_content(json{{"option", e.Option()}, {"message", e.what()}}.dump(), "application/json");
}

// Uses the same two keys as Refuse, with no option to blame, so one reader can handle both kinds
// of error.
void Fail(httplib::Response& res, const std::exception& e) {
    res.status = 500;
    res.set_content(json{{"option", ""}, {"message", e.what()}}.dump(), "application/json");
}

// The options a request gives: every query value but the page's own sequence number.
OptionTexts RequestTexts(const httplib::Request& req) {
    OptionTexts texts;
    for (const auto& [name, value] : req.params) {
        // ParseSettings would refuse "seq" as an option that no request may set.
        if (name != "seq") texts.emplace_back(name, value);
    }
    return texts;
}

}  // namespace

// Compares the whole text: for port 8080 "localhost:8080" passes, while "localhost" without a
// port, or a missing header, does not.
bool IsOwnHost(const std::string& host, int port) {
    return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
}

struct Server::State {
    State(const EffectModule& module, ServerSetup s, const StopToken& stop)
        : Setup(std::move(s)), Renders(module, Setup.Threads, stop) {}

    // Has to stay declared before Renders: members are initialised in this order, and Renders
    // reads Setup.Threads after `s` has been moved from.
    ServerSetup Setup;
    NewestRender Renders;
    httplib::Server Http;
    int Port = 0;
    std::mutex ProxyMutex;
    std::shared_ptr<const Standin::HostImage> Proxy;  // the input at the last downsampling asked for
    Ratio ProxyX{1, 1}, ProxyY{1, 1};
    std::mutex SaveMutex;

    EffectSettings Parse(const httplib::Request& req) const {
        return ParseSettings(Setup.Params, Setup.Startup, RequestTexts(req));
    }

    // The input as a host hands it to a proxy render: scaled once per downsampling.
    std::shared_ptr<const Standin::HostImage> InputFor(const EffectSettings& s) {
        // Held while scaling too, so two requests for the same new downsampling scale the input
        // once and the second waits for it.
        std::lock_guard lock(ProxyMutex);
        const Standin::FrameSettings& f = s.Frame;
        const auto same = [](Ratio a, Ratio b) { return a.Numerator == b.Numerator && a.Denominator == b.Denominator; };
        // The ratios start at 1/1, which a request may ask for, so the null check is what forces
        // the first scaling. Only the last size is kept: going from 1/2 to 1/4 and back scales
        // each time.
        if (!Proxy || !same(ProxyX, f.DownsampleX) || !same(ProxyY, f.DownsampleY)) {
            // Assigned before the ratios: if PrepareInput throws, the old image and its old ratios
            // still belong together.
            Proxy = PrepareInput(Setup.Input, Setup.Input->GetDepth(), f);
            ProxyX = f.DownsampleX;
            ProxyY = f.DownsampleY;
        }
        return Proxy;
    }

    json SetupJson() const {
        // An empty request leaves the startup options alone, so the controls open on the values
        // preview was started with.
        const EffectSettings start = ParseSettings(Setup.Params, Setup.Startup, {});
        json controls = json::array();
        // Values are matched to parameters by index, so both lists must keep the same order.
        for (std::size_t i = 0; i < Setup.Params.size(); ++i) controls.push_back(Control(Setup.Params[i], start.Values[i]));
        const Standin::FrameSettings& f = start.Frame;
        return json{{"controls", controls},
                    {"input", {{"name", Setup.Names.Input},
                               {"width", Setup.Input->Width()},
                               {"height", Setup.Input->Height()}}},
                    {"time", f.Time},
                    {"timeScale", f.TimeScale},
                    {"downsample", fmt::format("{}/{}", f.DownsampleX.Numerator, f.DownsampleX.Denominator)}};
    }

    void Routes() {
        Http.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(PageHtml()), "text/html; charset=utf-8");
        });
        Http.Get("/setup", [this](const httplib::Request&, httplib::Response& res) {
            try {
                res.set_content(SetupJson().dump(), "application/json");
            } catch (const std::exception& e) {
                Fail(res, e);
            }
        });
        Http.Get("/input", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(EncodeJpeg(*Setup.Input), "image/jpeg");
        });
        Http.Get("/render", [this](const httplib::Request& req, httplib::Response& res) { Render(req, res); });
        Http.Get("/commands", [this](const httplib::Request& req, httplib::Response& res) {
            try {
                const Equivalents e = MakeEquivalents(Parse(req), Setup.Names);
                res.set_content(json{{"render", e.Render}, {"frei0r", e.Frei0r}, {"python", e.Python}}.dump(),
                                "application/json");
            } catch (const RefusedValue& e) {
                Refuse(res, e);
            }
        });
        Http.Post("/save", [this](const httplib::Request& req, httplib::Response& res) {
            try {
                const EffectSettings settings = Parse(req);
                // Saves take turns. Parsing comes before the lock, so a refused request need not
                // wait for a running save.
                std::lock_guard lock(SaveMutex);
                res.set_content(json{{"path", Setup.Save(settings)}}.dump(), "application/json");
            } catch (const RefusedValue& e) {
                Refuse(res, e);
            } catch (const std::exception& e) {
                Fail(res, e);
            }
        });
    }

    void Render(const httplib::Request& req, httplib::Response& res) {
        try {
            // A request without "seq" counts as 0. NewestRender starts from -1 and takes only
            // higher numbers, so 0 renders only until a request numbered 0 or above has come.
            const std::int64_t sequence = req.has_param("seq") ? std::stoll(req.get_param_value("seq")) : 0;
            const EffectSettings s = Parse(req);
            // This shared pointer keeps the image alive through the render, even when another
            // request replaces Proxy meanwhile.
            const auto input = InputFor(s);
            std::optional<RenderResult> result = Renders.Render(sequence, *input, s.Values, s.Frame);
            if (!result) {
                res.status = 204;  // a newer request overtook this one
                return;
            }
            res.set_header("X-Render-Ms", fmt::format("{:.1f}", result->Milliseconds));
            // Taken from the rendered pixels before JPEG encoding, so the encoder's losses do not
            // change it.
            res.set_header("X-Checksum", fmt::format("{:016x}", Standin::PixelChecksum(result->Image)));
            res.set_header("X-Quality", s.Frame.Quality == 0 ? "draft" : "final");
            res.set_header("Cache-Control", "no-store");
            res.set_content(EncodeJpeg(result->Image), "image/jpeg");
        } catch (const RefusedValue& e) {
            Refuse(res, e);
        } catch (const std::logic_error& e) {  // a sequence number that is no number
            Refuse(res, RefusedValue("seq", fmt::format("seq \"{}\": expected a whole number", req.get_param_value("seq"))));
        } catch (const std::exception& e) {
            Fail(res, e);
        }
    }
};

Server::Server(const EffectModule& module, ServerSetup setup, const StopToken& stop)
    : state_(std::make_unique<State>(module, std::move(setup), stop)) {
    State& s = *state_;
    // Without it, each request after the first on a kept-alive connection waits for the
    // acknowledgement of the last (about 40 ms).
    s.Http.set_tcp_nodelay(true);
    // Port is read through the reference at each request, so the number Bind stores later is the
    // one compared. Handled ends the request with the 403, before a route sees it; Unhandled lets
    // routing go on.
    s.Http.set_pre_routing_handler([&s](const httplib::Request& req, httplib::Response& res) {
        if (IsOwnHost(req.get_header_value("Host"), s.Port)) return httplib::Server::HandlerResponse::Unhandled;
        res.status = 403;
        res.set_content(fmt::format("quivara preview answers only requests for 127.0.0.1:{} or localhost:{}\n", s.Port,
                                    s.Port),
                        "text/plain");
        return httplib::Server::HandlerResponse::Handled;
    });
    s.Routes();
}

// Defined here because the header only declares State, and unique_ptr needs the complete type to
// delete it.
Server::~Server() = default;

int Server::Bind(int port) {
    State& s = *state_;
    // bind_to_any_port returns the port it got, or a negative number on failure, hence the test
    // for > 0. A port asked for by number is stored only once binding to it has succeeded.
    const bool bound = port == 0 ? (s.Port = s.Http.bind_to_any_port("127.0.0.1")) > 0
                                 : s.Http.bind_to_port("127.0.0.1", port) && (s.Port = port) > 0;
    if (!bound) {
        throw std::runtime_error(port == 0 ? "no free port on 127.0.0.1 to listen on"
                                           : fmt::format("--port {}: 127.0.0.1:{} could not be listened on (in use?)",
                                                         port, port));
    }
    return s.Port;
}

// Needs a successful Bind first, since it listens on the socket bound there.
void Server::Serve() { state_->Http.listen_after_bind(); }

void Server::Stop() { state_->Http.stop(); }

}  // namespace Quivara::Cli::Preview

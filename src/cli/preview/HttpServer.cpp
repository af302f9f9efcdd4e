/*
 * Answers HTTP requests on the loopback address with cpp-httplib. The constructor installs the
 * handlers: a check of the Host header runs before routing, then "/" gets the page and one-word
 * paths go to Service::Handle, whose Answer is copied into the response. Bind must come before
 * Serve, since it opens the socket and sets the port that the Host check compares with.
 */
#include "cli/preview/Http.h"

#include "cli/preview/Page.h"

#include <fmt/format.h>
#include <httplib.h>

#include <stdexcept>

namespace Quivara::Cli::Preview {
namespace {

class Server final : public HttpServer {
public:
    // The handlers hold `this` and read port_ only when a request arrives, so they can be
    // installed before the port is known. `service` is kept by reference and must outlive the
    // server.
    explicit Server(Service& service) : service_(service) {
        // Without it, each request after the first on a kept-alive connection waits for the
        // acknowledgement of the last (about 40 ms).
        http_.set_tcp_nodelay(true);
        // A web page elsewhere can make its own name point at 127.0.0.1 (DNS rebinding);
        // its requests still carry that name, and are refused.
        http_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            // Unhandled lets routing go on; Handled ends the request with the 403 set below.
            if (IsOwnHost(req.get_header_value("Host"), port_)) return httplib::Server::HandlerResponse::Unhandled;
            res.status = 403;
            res.set_content(fmt::format("quivara preview answers only requests for 127.0.0.1:{0} or localhost:{0}\n",
                                        port_),
                            "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        });
        http_.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(PageHtml()), "text/html; charset=utf-8");
        });
        const auto hand = [this](const httplib::Request& req, httplib::Response& res) {
            OptionTexts query;
            for (const auto& [name, value] : req.params) query.emplace_back(name, value);
            Answer a;
            try {
                a = service_.Handle(req.method, req.path, query);
            } catch (const std::exception& e) {
                // Turns a failure into a response, with the exception's message as its body.
                a = Answer{500, "text/plain", e.what(), {}};
            }
            res.status = a.Status;
            for (const auto& [name, value] : a.Headers) res.set_header(name, value);
            if (!a.Type.empty()) res.set_content(std::move(a.Body), a.Type);
        };
        // The whole path must match, so "/render" reaches the service but "/a/b" does not.
        http_.Get(R"(/\w+)", hand);
        http_.Post(R"(/\w+)", hand);
    }

    int Bind(int port) override {
        // With port 0, httplib picks a port and returns it, or a negative number on failure. A
        // given port is stored only once it has been bound.
        const bool bound = port == 0 ? (port_ = http_.bind_to_any_port("127.0.0.1")) > 0
                                     : http_.bind_to_port("127.0.0.1", port) && (port_ = port) > 0;
        if (!bound) {
            throw std::runtime_error(port == 0 ? "no free port on 127.0.0.1 to listen on"
                                               : fmt::format("--port {0}: 127.0.0.1:{0} could not be listened on (in "
                                                             "use?)",
                                                             port));
        }
        return port_;
    }

    // Blocks its thread until the server stops, so Stop has to come from another one.
    void Serve() override { http_.listen_after_bind(); }
    void Stop() override { http_.stop(); }

private:
    Service& service_;
    httplib::Server http_;
    int port_ = 0;
};

}  // namespace

// An exact comparison, port included: "localhost" alone does not match.
bool IsOwnHost(const std::string& host, int port) {
    return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
}

std::unique_ptr<HttpServer> MakeHttpServer(Service& service) { return std::make_unique<Server>(service); }

}  // namespace Quivara::Cli::Preview

// What the preview's web server and the rest of the tool say to each other. The server
// (cpp-httplib, which brings OpenSSL and brotli with it) lives in a module of its own,
// quivara-preview.so, loaded only by quivara preview, so that no other command pays for
// loading those libraries at start-up. It serves the page, refuses requests addressed to
// any host but its own, and hands every other request to the tool's Service.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Quivara::Cli::Preview {

// A request's query values in order, or options without their "--" and their texts.
using OptionTexts = std::vector<std::pair<std::string, std::string>>;

struct Answer {
    int Status = 200;
    std::string Type;  // the content type; empty with no body
    std::string Body;
    std::vector<std::pair<std::string, std::string>> Headers;
};

// The tool's side: everything but the page.
class Service {
public:
    virtual ~Service() = default;
    // `method` "GET" or "POST", `path` like "/render"; called from several threads at once.
    virtual Answer Handle(const std::string& method, const std::string& path, const OptionTexts& query) = 0;
};

class HttpServer {
public:
    virtual ~HttpServer() = default;
    // Listens on 127.0.0.1 at `port` (0: a free one); returns the port. Throws
    // std::runtime_error when the port cannot be had.
    virtual int Bind(int port) = 0;
    // Serves until Stop(), which any thread may call.
    virtual void Serve() = 0;
    virtual void Stop() = 0;
};

// The server of this process's own code (the module's, or a test's that links it).
std::unique_ptr<HttpServer> MakeHttpServer(Service& service);
// The server from quivara-preview.so beside the tool; throws std::runtime_error when the
// module is missing or from another build.
std::unique_ptr<HttpServer> LoadHttpServer(Service& service);

// Whether a request's Host header names the server: 127.0.0.1 or localhost at `port`.
bool IsOwnHost(const std::string& host, int port);

// The module, by the name the tool looks for beside itself, and its one entry point: a
// server for `service`, or null when `fingerprint` is not its own.
inline constexpr const char* HttpModuleFileName = "quivara-preview.so";
inline constexpr const char* HttpModuleEntryName = "QuivaraPreviewServer";
using HttpModuleEntry = HttpServer* (*)(std::uint64_t fingerprint, Service* service);

// What both sides must agree on: the version, and the size of every record that crosses.
inline constexpr std::uint64_t HttpModuleFingerprint() {
    std::uint64_t h = 14695981039346656037ull;
    const auto mix = [&h](std::uint64_t v) {
        for (int i = 0; i < 8; ++i, v >>= 8) h = (h ^ (v & 0xff)) * 1099511628211ull;
    };
    for (const char* c = QUIVARA_VERSION; *c != '\0'; ++c) mix(std::uint64_t(*c));
    for (const std::uint64_t size : {sizeof(Answer), sizeof(OptionTexts), sizeof(std::string)}) mix(size);
    return h;
}

}  // namespace Quivara::Cli::Preview

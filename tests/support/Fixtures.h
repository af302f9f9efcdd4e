// Shared test fixtures: the module under test, an effect opened in it, and small frames
// whose pixels name their own position.
#pragma once

#include "standin/Effect.h"
#include "standin/Image.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Quivara::Testing {

#ifdef QUIVARA_TEST_MODULE
// The module as built, loaded once per test program, as a host loads it.
inline const std::shared_ptr<const Standin::PluginModule>& TestModule() {
    static const auto module = Standin::PluginModule::Load(QUIVARA_TEST_MODULE);
    return module;
}

// An effect registered, set up and with its parameters set up, ready to render.
inline std::unique_ptr<Standin::Effect> OpenTestEffect() {
    auto effect = std::make_unique<Standin::Effect>(TestModule());
    effect->Open();
    return effect;
}
#endif

// A frame whose pixel (x, y) holds red = x, green = y (times 257 at 16 bits), blue 7,
// alpha opaque: any output pixel names the input pixel it came from.
inline Standin::HostImage PositionFrame(std::int32_t width, std::int32_t height, Standin::Depth depth) {
    Standin::HostImage image(width, height, depth);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            if (depth == Standin::Depth::Bits8) {
                image.Row<Pixel8>(y)[x] = Pixel8{std::uint8_t(x), std::uint8_t(y), 7, 255};
            } else {
                image.Row<Pixel16>(y)[x] = Pixel16{std::uint16_t(x * 257), std::uint16_t(y * 257), 7 * 257, 65535};
            }
        }
    }
    return image;
}

// The recorded calls named `op`, in order.
inline std::vector<Standin::HostCall> CallsNamed(const std::vector<Standin::HostCall>& calls, const std::string& op) {
    std::vector<Standin::HostCall> out;
    for (const auto& c : calls) {
        if (c.contains("op") && c["op"] == op) out.push_back(c);
    }
    return out;
}

// The ops of the recorded calls, in order.
inline std::vector<std::string> Ops(const std::vector<Standin::HostCall>& calls) {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.value("op", ""));
    return out;
}

}  // namespace Quivara::Testing

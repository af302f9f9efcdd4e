#include "GeglEffect.h"

#include "BridgePaths.h"
#include "bridges/common/BridgeModule.h"
#include "bridges/common/HostValues.h"
#include "bridges/common/Session.h"
#include "standin/ParamNames.h"
#include "standin/ParamValues.h"
#include "host/Protocol.h"

#include <fmt/format.h>

#include <cmath>
#include <mutex>

using namespace Quivara;
using namespace Quivara::Bridges;

struct QuivaraGeglEffect {
    std::mutex Lock;
    std::unique_ptr<Session> Effect;
    std::string Failure;  // why no effect could be opened
    std::string Error;    // the last render's
    std::string Refusal;  // the last size refused
    bool Opened = false;

    bool Open();
    // The index (from 1) and the value the host stores of the parameter a property sets.
    std::pair<int, std::int32_t> Value(const QuivaraGeglValue& v) const;
};

bool QuivaraGeglEffect::Open() {
    if (Opened) return Effect != nullptr;
    Opened = true;
    std::string error;
    auto module = SharedModuleBeside(reinterpret_cast<const void*>(&quivara_gegl_effect_new),
                                     {QUIVARA_BRIDGE_MODULE_PATHS}, error);
    if (!module) {
        Failure = error;
        return false;
    }
    try {
        Effect = std::make_unique<Session>(module);
    } catch (const std::exception& e) {
        Failure = std::string("cannot open the effect: ") + e.what();
    }
    return Effect != nullptr;
}

// The value the host stores for one property, by the parameter of its keyword: the
// operation was made from a registration, and the module found may be another's.
std::pair<int, std::int32_t> QuivaraGeglEffect::Value(const QuivaraGeglValue& v) const {
    const auto& params = Effect->Params();
    for (std::size_t i = 0; i < params.size(); ++i) {
        const Standin::RegisteredParam& p = params[i];
        if (v.keyword == nullptr || Standin::ParamKeyword(p.Name, '_') != v.keyword) continue;
        const int index = static_cast<int>(i + 1);
        if (p.Slot.Type != ParamTypePopup) return {index, Standin::HeldFromReal(p, v.real)};
        try {
            return {index, Standin::ItemFromSpelling(p, v.item != nullptr ? v.item : "")};
        } catch (const Standin::ValueError& e) {
            throw std::runtime_error(fmt::format("{} \"{}\": {}", v.keyword, v.item ? v.item : "", e.what()));
        }
    }
    throw std::runtime_error(fmt::format("the effect has no parameter \"{}\"", v.keyword ? v.keyword : ""));
}

namespace {

const char* Render(QuivaraGeglEffect& e, const QuivaraGeglSettings& s, const void* in, void* out, int width,
                   int height, int bits16, ptrdiff_t rowBytes) {
    try {
        if (!e.Open()) return e.Failure.c_str();
        Session& effect = *e.Effect;
        // Every parameter from its default, then each property's value onto its own.
        const std::vector<std::int32_t> defaults = Standin::DefaultValues(effect.Params());
        for (std::size_t i = 0; i < defaults.size(); ++i) effect.SetValue(int(i + 1), defaults[i]);
        for (int i = 0; i < s.value_count; ++i) {
            const auto [index, value] = e.Value(s.values[i]);
            effect.SetValue(index, value);
        }

        Standin::FrameSettings frame;
        frame.Quality = s.draft ? 0 : 1;
        // GEGL has no clock: the time is a property, and one that is no time is the start.
        const HostTime t = TimeFromSeconds(s.time).value_or(HostTime{0, 1});
        frame.Time = t.Time;
        frame.TimeScale = t.Scale;
        if (s.level > 0 && s.level < 31) {
            frame.DownsampleX = frame.DownsampleY = Ratio{1, std::uint32_t{1} << s.level};
        }
        HostPixels pixels;
        pixels.Width = width;
        pixels.Height = height;
        pixels.Depth = bits16 ? Standin::Depth::Bits16 : Standin::Depth::Bits8;
        pixels.InRowBytes = pixels.OutRowBytes = rowBytes;
        e.Error = effect.Render(in, out, pixels, frame);
        return e.Error.empty() ? nullptr : e.Error.c_str();
    } catch (const std::exception& x) {
        e.Error = x.what();
        return e.Error.c_str();
    }
}

}  // namespace

extern "C" QuivaraGeglEffect* quivara_gegl_effect_new() {
    try {
        return new QuivaraGeglEffect;
    } catch (...) {
        return nullptr;
    }
}

// Null is allowed. No lock is taken, so no render may still be running on the handle.
extern "C" void quivara_gegl_effect_free(void* effect) { delete static_cast<QuivaraGeglEffect*>(effect); }

extern "C" const char* quivara_gegl_effect_refusal(QuivaraGeglEffect* e, int width, int height) {
    if (WithinSampleReach(width, height)) return nullptr;
    static const char* const TooLarge = "the layer is too large for the effect";
    if (e == nullptr) return TooLarge;
    try {
        std::lock_guard lock(e->Lock);
        e->Refusal = SampleReachRefusal(width, height);
        return e->Refusal.c_str();
    } catch (...) {
        return TooLarge;
    }
}

extern "C" const char* quivara_gegl_effect_render(QuivaraGeglEffect* e, const QuivaraGeglSettings* s, const void* in,
                                                  void* out, int width, int height, int bits16, ptrdiff_t rowBytes) {
    // A constant text needs no allocation and no handle, so it can be returned when either is
    // lacking.
    static const char* const NoMemory = "no memory to render the frame";
    if (e == nullptr) return NoMemory;  // quivara_gegl_effect_new found none
    if (s == nullptr || in == nullptr || out == nullptr) return "no pixels to render";
    try {
        std::lock_guard lock(e->Lock);  // GIMP may render one operation from more than one thread
        return Render(*e, *s, in, out, width, height, bits16, rowBytes);
    } catch (...) {
        return NoMemory;
    }
}

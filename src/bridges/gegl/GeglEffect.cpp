#include "GeglEffect.h"

#include "BridgePaths.h"
#include "bridges/common/BridgeModule.h"
#include "bridges/common/HostValues.h"
#include "bridges/common/Session.h"
#include "standin/ParamNames.h"
#include "standin/ParamValues.h"
#include "host/Protocol.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <mutex>

using namespace Quivara;
using namespace Quivara::Bridges;

namespace {

// The operation's properties in the order of QuivaraGeglSettings' effect fields, by the
// display names the effect registers them under.
constexpr std::array<const char*, 8> EffectParams{"Wave Type", "Wave Height", "Wave Width", "Direction",
                                                  "Wave Speed", "Pinning", "Phase", "Antialiasing (Best Quality)"};

}  // namespace

struct QuivaraGeglEffect {
    std::mutex Lock;
    std::unique_ptr<Session> Effect;
    std::array<int, EffectParams.size()> Index{};
    std::string Failure;  // why no effect could be opened
    std::string Error;    // the last render's
    std::string Refusal;  // the last size refused
    bool Opened = false;

    bool Open();
    std::int32_t Item(std::size_t param, const char* spelling);
    std::int32_t Real(std::size_t param, double value);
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
        auto effect = std::make_unique<Session>(module);
        for (std::size_t i = 0; i < EffectParams.size(); ++i) {
            Index[i] = Standin::FindParam(effect->Params(), EffectParams[i]);
            if (Index[i] == 0) throw std::runtime_error(fmt::format("the effect has no parameter \"{}\"", EffectParams[i]));
        }
        Effect = std::move(effect);
    } catch (const std::exception& e) {
        Failure = std::string("cannot open the effect: ") + e.what();
    }
    return Effect != nullptr;
}

std::int32_t QuivaraGeglEffect::Item(std::size_t param, const char* spelling) {
    const Standin::RegisteredParam& p = Effect->Params()[std::size_t(Index[param] - 1)];
    try {
        return Standin::ItemFromSpelling(p, spelling != nullptr ? spelling : "");
    } catch (const Standin::ValueError& e) {
        throw std::runtime_error(fmt::format("{} \"{}\": {}", Standin::ParamKeyword(p.Name, '-'), spelling ? spelling : "", e.what()));
    }
}

std::int32_t QuivaraGeglEffect::Real(std::size_t param, double value) {
    return Standin::HeldFromReal(Effect->Params()[std::size_t(Index[param] - 1)], value);
}

namespace {

const char* Render(QuivaraGeglEffect& e, const QuivaraGeglSettings& s, const void* in, void* out, int width,
                   int height, int bits16, ptrdiff_t rowBytes) {
    try {
        if (!e.Open()) return e.Failure.c_str();
        Session& effect = *e.Effect;
        effect.SetValue(e.Index[0], e.Item(0, s.wave_type));
        effect.SetValue(e.Index[1], e.Real(1, s.wave_height));
        effect.SetValue(e.Index[2], e.Real(2, s.wave_width));
        effect.SetValue(e.Index[3], e.Real(3, s.direction));
        effect.SetValue(e.Index[4], e.Real(4, s.wave_speed));
        effect.SetValue(e.Index[5], e.Item(5, s.pinning));
        effect.SetValue(e.Index[6], e.Real(6, s.phase));
        effect.SetValue(e.Index[7], e.Item(7, s.antialiasing));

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

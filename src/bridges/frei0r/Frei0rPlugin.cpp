// The frei0r filter "quivara": frei0r's C entry points over one effect per instance.
// Nothing here lets an exception or a crash reach the host: a frame that cannot be
// rendered is the input unchanged, with one line on standard error saying why.
#include "Frei0rParams.h"
#include "HostClock.h"
#include "HostLibrary.h"
#include "BridgePaths.h"
#include "bridges/common/BridgeModule.h"
#include "host/Protocol.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

// The header has no C linkage of its own, and the entry points must leave the library
// although everything else is hidden.
#pragma GCC visibility push(default)
extern "C" {
#include <frei0r.h>
}
#pragma GCC visibility pop

namespace Quivara::Bridges::Frei0r {
namespace {

void Say(const std::string& line) { std::fprintf(stderr, "quivara: %s\n", line.c_str()); }

// Time units per second, the host's (HostLibrary.h) unless $QUIVARA_FREI0R_TIME_UNIT
// (seconds or milliseconds) says otherwise: for a static ffmpeg, say, whose library
// cannot be told.
std::uint32_t TimeUnitsFor(const HostLibrary& host) {
    if (const char* env = std::getenv("QUIVARA_FREI0R_TIME_UNIT"); env != nullptr && *env != '\0') {
        const std::string unit = env;
        if (unit == "seconds" || unit == "s") return 1;
        if (unit == "milliseconds" || unit == "ms") return 1000;
        Say("$QUIVARA_FREI0R_TIME_UNIT \"" + unit + "\": expected seconds or milliseconds; ignored");
    }
    return TimeUnits(host);
}

// The effect's registration as frei0r parameters, read once from the module beside the
// filter: hosts ask for the parameters' names, explanations and defaults before a frame.
// None when the module cannot be opened; its frames then pass unchanged, saying why.
const Mapper* Registered() noexcept {
    static const Mapper* const map = []() -> const Mapper* {
        try {
            std::string error;
            const auto module =
                SharedModuleBeside(reinterpret_cast<const void*>(&Registered), {QUIVARA_BRIDGE_MODULE_PATHS}, error);
            if (!module) return nullptr;
            const Session effect(module);
            return new Mapper(effect.Params());  // for the life of the process, as the host's calls may be
        } catch (...) {
            return nullptr;
        }
    }();
    return map;
}

struct Instance {
    unsigned Width = 0, Height = 0;
    Values Params = Registered() ? Registered()->Defaults() : Values{};
    std::thread::id Constructor = std::this_thread::get_id();

    // A host may call one instance from several threads: MLT's slices, or frames rendered
    // side by side, each with an effect of its own from Effects.
    std::mutex Lock;
    bool Started = false;
    HostKind Host = HostKind::Other;
    HostClock Clock{1};
    std::unique_ptr<SessionPool> Effects;
    std::unique_ptr<Mapper> Map;  // read-only once made
    std::string Failure;  // why this instance renders nothing

    std::size_t RowBytes = 0;  // from one row's start to the next's, in both frames

    // The last frame's buffers and time, to tell slices of one frame.
    std::uintptr_t LastIn = 0, LastOut = 0;
    double LastTime = 0;
    bool Sliced = false;

    // Once for the whole process: MLT makes an instance for each thread and frame size.
    static void SayOnce(const std::string& line) {
        static auto* said = new std::pair<std::mutex, std::set<std::string>>;  // never destroyed: hosts end late
        std::lock_guard lock(said->first);
        if (said->second.insert(line).second) Say(line);
    }
};

constexpr const char* SlicedNote =
    "MLT's threads property cuts each frame into slices and hands them to one instance as "
    "whole frames; the wave needs whole frames (pinning, the centre, the phase down the rows), "
    "so frames pass unchanged: remove threads= from the filter (it renders a frame in one call)";

// Slices of one frame: the same time, and both buffers moved on by the same whole number
// of slices (the instance's frame size). Successive frames of a host that renders whole
// frames have other times, or buffers that swap or move apart.
bool IsNextSlice(Instance& s, std::uintptr_t in, std::uintptr_t out, double time, std::size_t bytes) {
    const auto inStep = static_cast<std::intptr_t>(in - s.LastIn);  // modular, then signed
    const auto outStep = static_cast<std::intptr_t>(out - s.LastOut);
    const std::uintptr_t distance = inStep < 0 ? 0 - std::uintptr_t(inStep) : std::uintptr_t(inStep);
    const bool result = s.Started && bytes > 0 && std::memcmp(&time, &s.LastTime, sizeof time) == 0 &&
                        inStep == outStep && distance != 0 && distance % bytes == 0 && distance / bytes <= 1024;
    s.LastIn = in;
    s.LastOut = out;
    s.LastTime = time;
    return result;
}

// Bytes each row's start is rounded up to: the host's (HostLibrary.h) unless
// $QUIVARA_FREI0R_ROW_ALIGN (1 for packed rows) says otherwise.
std::size_t RowAlignmentFor(const HostLibrary& host) {
    if (const char* env = std::getenv("QUIVARA_FREI0R_ROW_ALIGN"); env != nullptr && *env != '\0') {
        char* end = nullptr;
        const unsigned long align = std::strtoul(env, &end, 10);
        if (*end == '\0' && align >= 1 && align <= 4096) return align;
        Say(std::string("$QUIVARA_FREI0R_ROW_ALIGN \"") + env + "\": expected bytes from 1 to 4096; ignored");
    }
    return RowAlignment(host);
}

// Each row of `in` into `out`: the frame as it came.
void CopyRows(const Instance& s, const std::uint32_t* in, std::uint32_t* out) {
    if (in == out) return;
    const std::size_t rowBytes = std::size_t{s.Width} * 4;
    for (std::size_t y = 0; y < s.Height; ++y) {
        std::memmove(reinterpret_cast<std::uint8_t*>(out) + y * s.RowBytes,
                     reinterpret_cast<const std::uint8_t*>(in) + y * s.RowBytes, rowBytes);
    }
}

// Opens the instance's effects, or says why there are none. Under the instance's lock.
void OpenEffects(Instance& s) {
    if (s.Effects || !s.Failure.empty()) return;
    std::string error;
    if (auto module = SharedModuleBeside(reinterpret_cast<const void*>(&OpenEffects), {QUIVARA_BRIDGE_MODULE_PATHS}, error)) {
        try {
            auto effects = std::make_unique<SessionPool>(module);
            auto first = effects->Take();
            s.Map = std::make_unique<Mapper>(first->Params());
            effects->Give(std::move(first));
            s.Effects = std::move(effects);
        } catch (const std::exception& e) {
            s.Failure = std::string("cannot open the effect: ") + e.what();
        }
    } else {
        s.Failure = error;
    }
    if (!s.Failure.empty()) s.Failure += "; frames pass unchanged";
}

// What one call renders, decided under the instance's lock; `Pass` with the reason (or
// none) when the frame passes as it came.
struct Call {
    bool Pass = false;
    std::string Why;
    Values Params{};
    FrameTime Time;
};

Call Passing(std::string why) {
    Call c;
    c.Pass = true;
    c.Why = std::move(why);
    return c;
}

Call Decide(Instance& s, double time, const std::uint32_t* in, std::uint32_t* out, const void* caller) {
    std::lock_guard lock(s.Lock);
    if (!s.Started) {
        const HostLibrary host = HostOfCaller(caller);
        s.Host = host.Kind;
        s.Clock = HostClock(TimeUnitsFor(host));
        const std::size_t align = RowAlignmentFor(host);
        s.RowBytes = (std::size_t{s.Width} * 4 + align - 1) / align * align;
        // MLT constructs an instance in the thread that then renders its frames, unless
        // it slices them: then the slices run on its pool's threads.
        if (s.Host == HostKind::Mlt && std::this_thread::get_id() != s.Constructor) s.Sliced = true;
    }
    const std::size_t bytes = std::size_t{s.Width} * s.Height * 4;
    if (IsNextSlice(s, reinterpret_cast<std::uintptr_t>(in), reinterpret_cast<std::uintptr_t>(out), time, bytes)) {
        s.Sliced = true;
    }
    s.Started = true;
    if (s.Sliced) return Passing(SlicedNote);
    if (!WithinSampleReach(s.Width, s.Height)) {
        return Passing(SampleReachRefusal(s.Width, s.Height) + "; the frame passes unchanged");
    }
    OpenEffects(s);
    if (!s.Effects) return Passing(s.Failure);

    const FrameTime t = s.Clock.Next(time);
    if (t.Source == TimeSource::Counted) {
        char line[400];
        std::snprintf(line, sizeof line,
                      "the host gave no time for these frames (%g); counting them at %g s each, the host's time "
                      "base (ffmpeg drops the time of the frames it repacks for frei0r; with fps=source_fps "
                      "before frei0r the count is right for any input)",
                      time, t.Tick / s.Clock.UnitsPerSecond());
        s.SayOnce(line);
    } else if (t.Source == TimeSource::Unknown) {
        char line[300];
        std::snprintf(line, sizeof line, "the host's time %g is not a usable time; rendering at time 0%s", time,
                      s.Host == HostKind::Ffmpeg ? " (with fps=source_fps before frei0r, frames can be counted)" : "");
        s.SayOnce(line);
    }
    Call c;
    c.Params = s.Params;
    c.Time = t;
    return c;
}

// Renders with an effect of the instance's own, outside its lock: calls from several
// threads render side by side. Returns why the frame could not be rendered, or nothing.
std::string Render(Instance& s, const Call& call, const std::uint32_t* in, std::uint32_t* out) {
    std::unique_ptr<Session> effect;
    try {
        effect = s.Effects->Take();
    } catch (const std::exception& e) {
        return std::string("cannot open one more effect: ") + e.what();
    }
    for (const auto& v : s.Map->EffectValues(call.Params)) effect->SetValue(v.Index, v.Value);
    Standin::FrameSettings frame = s.Map->Frame(call.Params, static_cast<std::int32_t>(s.Width));
    frame.Time = call.Time.Time.Time;
    frame.TimeScale = call.Time.Time.Scale;
    HostPixels pixels;
    pixels.Width = static_cast<std::int32_t>(s.Width);
    pixels.Height = static_cast<std::int32_t>(s.Height);
    pixels.Depth = Standin::Depth::Bits8;
    pixels.InRowBytes = pixels.OutRowBytes = static_cast<std::ptrdiff_t>(s.RowBytes);
    std::string why = effect->Render(in, out, pixels, frame);
    s.Effects->Give(std::move(effect));
    return why;
}

void Update(Instance* s, double time, const std::uint32_t* in, std::uint32_t* out, const void* caller) noexcept {
    if (s == nullptr || out == nullptr) return;
    try {
        if (in == nullptr) {  // a filter's input; hosts always give one
            std::lock_guard lock(s->Lock);
            for (std::size_t y = 0; y < s->Height; ++y) {
                std::memset(reinterpret_cast<std::uint8_t*>(out) + y * s->RowBytes, 0, std::size_t{s->Width} * 4);
            }
            s->SayOnce("the host gave no input frame; the output is transparent");
            return;
        }
        const Call call = Decide(*s, time, in, out, caller);
        std::string why = call.Pass ? call.Why : Render(*s, call, in, out);
        if (call.Pass || !why.empty()) {
            CopyRows(*s, in, out);
            if (!call.Pass) why += "; the frame passes unchanged";
            std::lock_guard lock(s->Lock);
            if (!why.empty()) s->SayOnce(why);
        }
    } catch (...) {
        // Only a failure to allocate a line of text can land here.
        if (in != nullptr) CopyRows(*s, in, out);
    }
}

}  // namespace
}  // namespace Quivara::Bridges::Frei0r

using namespace Quivara::Bridges::Frei0r;

int f0r_init() { return 1; }

void f0r_deinit() {}

void f0r_get_plugin_info(f0r_plugin_info_t* info) {
    if (info == nullptr) return;
    info->name = "quivara";
    info->author = "Quivara developers";
    info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = QUIVARA_VERSION_MAJOR;
    info->minor_version = QUIVARA_VERSION_MINOR;
    info->num_params = ParamCount;
    info->explanation = "Distorts the frame with a travelling wave of one of nine shapes (the Quivara effect)";
}

void f0r_get_param_info(f0r_param_info_t* info, int index) {
    if (info == nullptr || index < 0 || index >= ParamCount) return;
    try {
        static const std::array<ParamInfo, ParamCount> unbound = [] {
            std::array<ParamInfo, ParamCount> all;
            for (int i = 0; i < ParamCount; ++i) all[std::size_t(i)] = UnboundInfo(i);
            return all;
        }();
        const ParamInfo& p = Registered() ? Registered()->Info(index) : unbound[std::size_t(index)];
        info->name = p.Name.c_str();
        info->type = p.IsSwitch ? F0R_PARAM_BOOL : F0R_PARAM_DOUBLE;
        info->explanation = p.Explanation.c_str();
    } catch (...) {
        // No memory for the names: the host finds the parameter untouched.
    }
}

f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
    try {
        auto* s = new Instance;
        s->Width = width;
        s->Height = height;
        s->RowBytes = std::size_t{width} * 4;
        return s;
    } catch (...) {
        return nullptr;
    }
}

void f0r_destruct(f0r_instance_t instance) { delete static_cast<Instance*>(instance); }

void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
    auto* s = static_cast<Instance*>(instance);
    if (s == nullptr || param == nullptr || index < 0 || index >= ParamCount) return;
    std::lock_guard lock(s->Lock);
    s->Params[std::size_t(index)] = *static_cast<const double*>(param);  // bool and double are both doubles
}

void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
    auto* s = static_cast<Instance*>(instance);
    if (s == nullptr || param == nullptr || index < 0 || index >= ParamCount) return;
    std::lock_guard lock(s->Lock);
    *static_cast<double*>(param) = s->Params[std::size_t(index)];
}

void f0r_update(f0r_instance_t instance, double time, const uint32_t* inframe, uint32_t* outframe) {
    Update(static_cast<Instance*>(instance), time, inframe, outframe, __builtin_return_address(0));
}

// GStreamer calls this one, for filters too.
void f0r_update2(f0r_instance_t instance, double time, const uint32_t* inframe1, const uint32_t*, const uint32_t*,
                 uint32_t* outframe) {
    Update(static_cast<Instance*>(instance), time, inframe1, outframe, __builtin_return_address(0));
}

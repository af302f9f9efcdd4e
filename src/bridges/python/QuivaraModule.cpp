// The Python module "quivara": the effect on numpy arrays of straight RGBA, 8 or 16 bits
// per channel, with its parameters as keyword arguments named and spelled from what the
// effect registers. Renders release the GIL, so frames can render on threads; each
// concurrent render has its own effect (one loaded module, one host per effect).
#include "BridgePaths.h"
#include "bridges/common/BridgeModule.h"
#include "bridges/common/HostValues.h"
#include "bridges/common/Session.h"
#include "standin/ParamNames.h"
#include "standin/ParamValues.h"
#include "host/Protocol.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <limits>
#include <mutex>

namespace py = pybind11;
using namespace Quivara;
using namespace Quivara::Bridges;

namespace {

// The module's effects: one opened first for its registration, and those renders take.
class EffectPool {
public:
    // The module's effect as first opened: its registration and parameters. Throws
    // RuntimeError with the reason the module could not be loaded or opened.
    Session& First() {
        // The lock covers only the opening. The reference returned stays valid after it is
        // released, because first_ is set once and never reset, and Pool() never destroys the
        // pool.
        std::lock_guard lock(lock_);
        Fill();
        return *first_;
    }

    // First() runs before renders_ is used, since that pointer is null until Fill has made it. The
    // caller owns the session until it hands it to Give; one dropped by an exception is destroyed
    // by its unique_ptr and does not come back to the pool.
    std::unique_ptr<Session> Take() {
        First();
        return renders_->Take();
    }

    // Needs an earlier Take: nothing here opens the module, so renders_ must already exist.
    void Give(std::unique_ptr<Session> s) { renders_->Give(std::move(s)); }

    const Standin::PluginModule& Module() {
        First();
        return *module_;
    }

private:
    // Call with lock_ held. A set first_ marks the work as done. When no module is found the throw
    // comes before first_ is set, so a later call looks for it again.
    void Fill() {
        if (first_) return;
        std::string error;
        // TimeFromUnits is not called here: its address, as a plain pointer, is what the module is
        // looked up from, as the GEGL bridge does with its own quivara_gegl_effect_new.
        module_ = SharedModuleBeside(reinterpret_cast<const void*>(&TimeFromUnits), {QUIVARA_BRIDGE_MODULE_PATHS}, error);
        if (!module_) throw std::runtime_error(error);
        first_ = std::make_unique<Session>(module_);
        renders_ = std::make_unique<SessionPool>(module_);
    }

    std::mutex lock_;
    std::shared_ptr<const Standin::PluginModule> module_;
    std::unique_ptr<Session> first_;  // never rendered with: its parameters are the defaults
    std::unique_ptr<SessionPool> renders_;
};

// C++ initialises a function's static once even when threads arrive together, so all callers share
// one pool. Making it loads nothing; the module is opened by the first call of First().
EffectPool& Pool() {
    static EffectPool* pool = new EffectPool;  // never destroyed: threads may render at exit
    return *pool;
}

// Being [[noreturn]] lets KeywordValue end in a call to this without a return value, and lets
// ParseArguments use a checked value straight after it.
[[noreturn]] void Bad(const std::string& text) { throw py::value_error("quivara.render: " + text); }

std::string Repr(const py::handle& v) { return py::repr(v).cast<std::string>(); }

// Whole numbers and reals as Python counts them, numpy's scalars included; not True and
// False, not text.
bool IsInteger(const py::handle& v) { return PyIndex_Check(v.ptr()) && !PyBool_Check(v.ptr()); }
// The __float__ test admits types such as fractions.Fraction and decimal.Decimal; a str has no
// such method and is turned away. Python's bool has both __index__ and __float__, so it has to be
// excluded on each path.
bool IsReal(const py::handle& v) {
    return IsInteger(v) || PyFloat_Check(v.ptr()) ||
           (py::hasattr(v, "__float__") && !PyBool_Check(v.ptr()) && !PyComplex_Check(v.ptr()));
}

// Python integers have no fixed width, so callers compare these against their limits first and
// cast afterwards: 2**40 fails a 32-bit check instead of being cut down to a wrong number.
py::int_ AsInt(const py::handle& v) { return py::int_(py::reinterpret_borrow<py::object>(v)); }

// A parameter's value from a keyword argument: a pop-up's item spelling or number, a
// slider's or an angle's number.
std::int32_t KeywordValue(const Standin::RegisteredParam& p, const std::string& keyword, const py::handle& v) {
    try {
        switch (p.Slot.Type) {
        case ParamTypePopup: {
            if (py::isinstance<py::str>(v)) return Standin::ItemFromSpelling(p, v.cast<std::string>());
            // ItemList keeps separators in their places, so an item's number is its position in
            // the list info() gives, counted from 1. With 9 entries, 1 and 9 pass, while 0 and 10
            // get the list of expected items.
            const auto count = static_cast<std::int64_t>(p.ItemList().size());
            if (IsInteger(v) && AsInt(v) >= py::int_(1) && AsInt(v) <= py::int_(count)) return AsInt(v).cast<std::int32_t>();
            throw Standin::ValueError(Standin::ItemsExpected(p));
        }
        case ParamTypeFixedSlider:
        case ParamTypeAngle:
            if (!IsReal(v)) throw Standin::ValueError("expected a number, " + Standin::RangeText(p));
            return Standin::CheckedFromReal(p, v.cast<double>());
        default: Bad(keyword + ": a parameter of a kind this module cannot set");
        }
    } catch (const Standin::ValueError& e) {
        // The value errors thrown above say only what was expected; the keyword and the value as
        // Python prints it are added here, so every refusal names the argument at fault.
        Bad(fmt::format("{} {}: {}", keyword, Repr(v), e.what()));
    }
}

// A ratio N/D as (N, D), a fractions.Fraction, "N/D" or a whole number; each 1 or more.
Ratio RatioValue(const std::string& keyword, const py::handle& v) {
    // Both stay null when no branch below takes the value. The check at the end tests for that
    // first, so an unsupported type and a number out of range end in the same message.
    py::object n, d;
    if (py::isinstance<py::tuple>(v) && py::len(v) == 2) {
        n = v[py::int_(0)];
        d = v[py::int_(1)];
    } else if (IsInteger(v)) {
        // Tested before the numerator branch, though Python's int has a numerator too. A whole
        // number N is N/1.
        n = py::reinterpret_borrow<py::object>(v);
        d = py::int_(1);
    } else if (py::hasattr(v, "numerator") && py::hasattr(v, "denominator") && !py::isinstance<py::float_>(v)) {
        n = v.attr("numerator");
        d = v.attr("denominator");
    } else if (py::isinstance<py::str>(v)) {
        // "1/2" splits into "1" and "2"; "3" has no slash, so all of it is N and D is 1. Text that
        // int() refuses, such as the "2/3" left of "1/2/3", leaves n or d null, and the caught
        // Python error is dropped in favour of the message below.
        const std::string text = v.cast<std::string>();
        const auto slash = text.find('/');
        try {
            n = py::int_(py::str(text.substr(0, slash)));
            d = slash == std::string::npos ? py::int_(1) : py::int_(py::str(text.substr(slash + 1)));
        } catch (const py::error_already_set&) {
        }
    }
    // The order matters: null and type are tested before AsInt converts anything. N must fit a
    // signed and D an unsigned 32-bit integer, which makes the two casts in the return exact.
    const bool fits = n && d && IsInteger(n) && IsInteger(d) && AsInt(n) >= py::int_(1) && AsInt(d) >= py::int_(1) &&
                      AsInt(n) <= py::int_(std::numeric_limits<std::int32_t>::max()) &&
                      AsInt(d) <= py::int_(std::numeric_limits<std::uint32_t>::max());
    if (!fits) {
        Bad(fmt::format("{} {}: expected a ratio N/D of whole numbers from 1, as (1, 2), \"1/2\" or Fraction(1, 2)",
                        keyword, Repr(v)));
    }
    return Ratio{AsInt(n).cast<std::int32_t>(), AsInt(d).cast<std::uint32_t>()};
}

// The host's values, after the effect's parameters.
constexpr const char* HostKeywords[] = {"time",         "time_scale",   "quality",     "downsample",
                                        "downsample_x", "downsample_y", "pixel_aspect"};

// Built while the GIL is held and read by RenderArray after it is released, so it must hold plain
// C++ values and no Python objects.
struct Request {
    std::vector<std::pair<int, std::int32_t>> Values;  // every parameter, default or given
    Standin::FrameSettings Frame;
};

// Starts from every parameter's default and overwrites those given, so Values stays complete and
// in parameter order, with indices from 1. The effect's keywords are tried before the host's own
// names.
Request ParseArguments(const std::vector<Standin::RegisteredParam>& params, const py::kwargs& kwargs) {
    Request r;
    std::vector<std::string> keywords;
    const std::vector<std::int32_t> defaults = Standin::DefaultValues(params);
    for (std::size_t i = 0; i < params.size(); ++i) {
        keywords.push_back(Standin::ParamKeyword(params[i].Name, '_'));
        r.Values.emplace_back(int(i + 1), defaults[i]);
    }
    // Kept until all keywords are seen, because their order must not matter: time is read
    // differently when time_scale is present, and downsample_x or downsample_y overrides
    // downsample even if it came earlier.
    py::object time, timeScale;
    std::optional<Ratio> both, x, y;
    for (const auto& [key, value] : kwargs) {
        const std::string k = key.cast<std::string>();
        bool known = false;
        for (std::size_t i = 0; i < params.size() && !known; ++i) {
            if (k != keywords[i]) continue;
            known = true;
            r.Values[i].second = KeywordValue(params[i], k, value);
        }
        if (known) continue;
        if (k == "time") {
            time = py::reinterpret_borrow<py::object>(value);
        } else if (k == "time_scale") {
            timeScale = py::reinterpret_borrow<py::object>(value);
        } else if (k == "quality") {
            const std::string q = py::isinstance<py::str>(value) ? value.cast<std::string>() : "";
            if (q != "high" && q != "low") Bad(fmt::format("quality {}: expected \"high\" or \"low\"", Repr(value)));
            r.Frame.Quality = q == "high" ? 1 : 0;
        } else if (k == "downsample") {
            both = RatioValue(k, value);
        } else if (k == "downsample_x") {
            x = RatioValue(k, value);
        } else if (k == "downsample_y") {
            y = RatioValue(k, value);
        } else if (k == "pixel_aspect") {
            r.Frame.PixelAspect = RatioValue(k, value);
        } else {
            std::vector<std::string> known = keywords;
            for (const char* host : HostKeywords) known.emplace_back(host);
            // The host's names were just appended, so the list cannot be empty and taking its last
            // entry for the "or" is valid.
            throw py::type_error(fmt::format("quivara.render: no parameter {}; expected {} or {}{}", Repr(key),
                                             fmt::join(known.begin(), known.end() - 1, ", "), known.back(),
                                             Standin::DidYouMean(k, known)));
        }
    }
    // With downsample=(1, 2) and downsample_x=(1, 4), X becomes 1/4 and Y 1/2; with none of them
    // given, both are 1/1.
    r.Frame.DownsampleX = x.value_or(both.value_or(Ratio{1, 1}));
    r.Frame.DownsampleY = y.value_or(both.value_or(Ratio{1, 1}));
    if (timeScale) {
        // The host's own pair: whole units of 1/time_scale second.
        const bool scaleFits = IsInteger(timeScale) && AsInt(timeScale) >= py::int_(1) &&
                               AsInt(timeScale) <= py::int_(std::numeric_limits<std::uint32_t>::max());
        if (!scaleFits) Bad(fmt::format("time_scale {}: expected a whole number 1 to 4294967295", Repr(timeScale)));
        // A time_scale alone means time 0. With time=3 and time_scale=25 the frame is at 3/25
        // second, passed on as that pair without rounding.
        const py::object t = time ? time : py::int_(0);
        const bool timeFits = IsInteger(t) && AsInt(t) >= py::int_(std::numeric_limits<std::int32_t>::min()) &&
                              AsInt(t) <= py::int_(std::numeric_limits<std::int32_t>::max());
        if (!timeFits) Bad(fmt::format("time {}: with time_scale, expected a whole number in the 32-bit range", Repr(t)));
        r.Frame.Time = AsInt(t).cast<std::int32_t>();
        r.Frame.TimeScale = AsInt(timeScale).cast<std::uint32_t>();
    } else {
        std::optional<HostTime> t = HostTime{0, 1};
        if (time) {
            if (!IsReal(time)) Bad(fmt::format("time {}: expected seconds, a number", Repr(time)));
            t = TimeFromSeconds(time.cast<double>());
            if (!t) Bad(fmt::format("time {}: expected seconds, finite and within the 32-bit time (about 68 years either way)", Repr(time)));
        }
        // t holds a value on every path to here: it starts as 0/1, and a failed conversion ends in
        // Bad.
        r.Frame.Time = t->Time;
        r.Frame.TimeScale = t->Scale;
    }
    return r;
}

template <class Channel>
py::array RenderArray(const py::array& image, const Request& request) {
    // Past the reach of the host's sample positions the render would be transparent there:
    // refused before a strided array is copied into packed rows.
    if (!WithinSampleReach(image.shape(1), image.shape(0))) {
        Bad("image: " + SampleReachRefusal(image.shape(1), image.shape(0)));
    }
    const auto source = py::array_t<Channel, py::array::c_style>::ensure(image);  // rows packed, as given otherwise
    if (!source) throw py::error_already_set();
    const auto height = source.shape(0), width = source.shape(1);
    py::array_t<Channel> result({height, width, py::ssize_t{4}});
    if (height == 0 || width == 0) return result;
    HostPixels pixels;
    // The casts to 32 bits lose nothing, since sides past the host's reach were refused above.
    pixels.Width = static_cast<std::int32_t>(width);
    pixels.Height = static_cast<std::int32_t>(height);
    pixels.Depth = sizeof(Channel) == 1 ? Standin::Depth::Bits8 : Standin::Depth::Bits16;
    // Widened before multiplying. A row of 100 pixels takes 400 bytes at 8 bits and 800 at 16.
    pixels.InRowBytes = pixels.OutRowBytes = std::ptrdiff_t(width) * 4 * std::ptrdiff_t(sizeof(Channel));
    // Both pointers are taken while the GIL is held; source and result keep the arrays alive until
    // the render is over.
    const void* in = source.data();
    void* out = result.mutable_data();
    std::string error;
    {
        // No Python object may be touched in this block. The error leaves it as a std::string and
        // is thrown once the GIL is held again.
        py::gil_scoped_release unlocked;
        std::unique_ptr<Session> effect = Pool().Take();
        // A pooled effect may still carry the values of an earlier render, so every parameter is
        // set, defaults included.
        for (const auto& [index, value] : request.Values) effect->SetValue(index, value);
        error = effect->Render(in, out, pixels, request.Frame);
        Pool().Give(std::move(effect));
    }
    if (!error.empty()) throw std::runtime_error("quivara.render: " + error);
    return result;
}

py::array Render(const py::array& image, const py::kwargs& kwargs) {
    // Compared by identity with numpy's own type objects, so a uint16 array in the other byte
    // order is refused, not misread.
    const bool u8 = image.dtype().is(py::dtype::of<std::uint8_t>());
    const bool u16 = image.dtype().is(py::dtype::of<std::uint16_t>());
    if (!(u8 || u16) || image.ndim() != 3 || image.shape(2) != 4) {
        std::string shape;
        for (py::ssize_t i = 0; i < image.ndim(); ++i) shape += fmt::format("{}{}", i ? ", " : "", image.shape(i));
        throw py::type_error(fmt::format("quivara.render: image: expected a uint8 or uint16 array of shape "
                                         "(height, width, 4), straight RGBA; got {} of shape ({}{})",
                                         py::str(image.dtype()).cast<std::string>(), shape, image.ndim() == 1 ? "," : ""));
    }
    const Request request = ParseArguments(Pool().First().Params(), kwargs);
    return u8 ? RenderArray<std::uint8_t>(image, request) : RenderArray<std::uint16_t>(image, request);
}

std::string AboutText(Session& s) {
    // About() has to come first: the text is read from the message its host holds afterwards.
    s.GetEffect().About();
    return Standin::RenderMarkup(s.GetEffect().GetHost().Message());
}

py::dict Info() {
    Session& s = Pool().First();
    const Standin::Effect& e = s.GetEffect();
    const Standin::Registration& r = e.GetRegistration();
    py::dict d;
    d["name"] = Standin::DisplayText(r.NameKey);
    d["match_name"] = r.MatchName;
    d["category"] = Standin::DisplayText(r.CategoryKey);
    d["name_key"] = r.NameKey;
    d["category_key"] = r.CategoryKey;
    d["entry_point"] = r.EntryPoint;
    const std::uint32_t v = e.Version();
    d["version"] = fmt::format("{}.{}.{}", VersionMajor(v), VersionMinor(v), VersionPatch(v));
    d["version_word"] = v;
    d["module"] = Pool().Module().Path().string();
    d["about"] = AboutText(s);
    py::list params;
    for (std::size_t i = 0; i < s.Params().size(); ++i) {
        const Standin::RegisteredParam& p = s.Params()[i];
        const ParamValue& value = p.Slot.Value;
        py::dict q;
        q["index"] = i + 1;
        q["name"] = p.Name;
        q["keyword"] = Standin::ParamKeyword(p.Name, '_');
        switch (p.Slot.Type) {
        case ParamTypePopup: {
            q["kind"] = "popup";
            py::list items;
            for (const std::string& item : p.ItemList()) {
                items.append(Standin::IsSeparator(item) ? py::object(py::none()) : py::str(Standin::ItemSpelling(item)));
            }
            q["items"] = items;  // by item number from 1; None for a separator
            q["default"] = Standin::ValueText(p, value.Popup.DefaultItem);
            break;
        }
        case ParamTypeFixedSlider:
            q["kind"] = "slider";
            // Sliders and angles are registered in fixed point with 16 fraction bits: 655360 reads
            // as 10.0.
            q["default"] = value.Slider.Default / 65536.0;
            q["min"] = value.Slider.ValidMin / 65536.0;
            q["max"] = value.Slider.ValidMax / 65536.0;
            q["slider_min"] = value.Slider.SliderMin / 65536.0;
            q["slider_max"] = value.Slider.SliderMax / 65536.0;
            break;
        case ParamTypeAngle:
            q["kind"] = "angle";
            q["default"] = value.Angle.Default / 65536.0;
            break;
        // Listed without a default; KeywordValue refuses to set such a parameter, so it keeps its
        // registered value.
        default: q["kind"] = "other"; break;
        }
        params.append(q);
    }
    d["parameters"] = params;
    return d;
}

}  // namespace

PYBIND11_MODULE(quivara, m) {
    m.doc() =
        "The Quivara wave distortion on numpy arrays.\n\n"
        "render(image, **parameters) warps an array of shape (height, width, 4), straight RGBA, uint8 or uint16, "
        "and returns a new one of the same shape and type. info() describes the effect and its parameters.";
    m.attr("__version__") = QUIVARA_VERSION;
    // Only `image` is named to pybind11; the rest arrives as kwargs and is checked by
    // ParseArguments. The signature and defaults below are plain text, so a change in the
    // registration must be repeated here by hand.
    m.def("render", &Render, py::arg("image"),
          "render(image, *, wave_type='sine', wave_height=10, wave_width=40, direction=90, wave_speed=1,\n"
          "       pinning='none', phase=0, antialiasing='low', time=0, time_scale=None, quality='high',\n"
          "       downsample=None, downsample_x=None, downsample_y=None, pixel_aspect=None)\n\n"
          "Warps `image`, an array of shape (height, width, 4) of straight RGBA, uint8 or uint16, and returns\n"
          "a new array of the same shape and type. Parameters left out take the effect's defaults.\n\n"
          "wave_type, pinning, antialiasing: an item name (see info()) or item number from 1.\n"
          "wave_height, wave_width: pixels at full resolution; direction, phase: degrees (256 degrees of phase\n"
          "make one period); wave_speed: periods per second.\n"
          "time: seconds (0.04 is taken as 1/25 s); with time_scale, whole units of 1/time_scale second.\n"
          "quality: 'high' (antialiased, a final render) or 'low' (one sample per pixel).\n"
          "downsample, downsample_x, downsample_y: the image is a proxy at N/D of full resolution,\n"
          "as (N, D), 'N/D' or Fraction; pixel_aspect: the pixels' width over height.\n\n"
          "Raises ValueError naming a bad value or an image over 32767 pixels a side (the host's reach),\n"
          "TypeError for a bad image or an unknown parameter, and RuntimeError when the module cannot be\n"
          "loaded or the effect fails. The GIL is released while rendering, so frames can render on threads.");
    m.def("info", &Info,
          "info() -> dict: the effect's registration (name, match name, category, version), its module file, "
          "its about text, and its parameters with their keywords, kinds, ranges, defaults and items.");
}

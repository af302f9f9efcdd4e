/*
 * Translates between the doubles a frei0r host passes and the values the effect holds, driven by
 * one table. A row's position in that table is its frei0r index, so DraftParam and
 * ReferenceWidthParam must keep matching the last two rows. The Mapper constructor binds the rows
 * that name an effect parameter and works out their choices or scale; EffectValues then applies
 * these on the way to the effect, and HostValueOf inverts them for defaults and HostValue. The two
 * rows without an effect parameter reach the render through Frame instead.
 */
#include "Frei0rParams.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace Quivara::Bridges::Frei0r {

// Wave Height and Wave Speed are centred on 0, so under 0.5 flips the wave or runs it
// backwards; Wave Width and Wave Speed reach twice their sliders, as hosts' previews of
// long or fast waves want.
const std::array<Frei0rParam, ParamCount> Params{{
    {"Wave Type", Mapping::Choice, 0, nullptr, nullptr},
    {"Wave Height", Mapping::Centred, 1, nullptr, nullptr},
    {"Wave Width", Mapping::Scaled, 2, nullptr, nullptr},
    {"Direction", Mapping::Turn, 0, nullptr, nullptr},
    {"Wave Speed", Mapping::Centred, 2, nullptr, nullptr},
    {"Pinning", Mapping::Choice, 0, nullptr, nullptr},
    {"Phase", Mapping::Turn, 0, nullptr, nullptr},
    {"Antialiasing (Best Quality)", Mapping::Choice, 0, nullptr, nullptr},
    {nullptr, Mapping::Switch, 0, "Draft", "one sample per pixel, a quick look (the host's low quality)"},
    {nullptr, Mapping::ReferenceWidth, 10000, "Reference Width",
     "the full-resolution width, value x 10000 pixels: a narrower frame is a proxy and gets the wave scaled to "
     "it (0.192 for 1920); 0, the frame is full resolution"},
}};

namespace {

// The g format keeps six significant digits and drops trailing zeros, so a quarter reads 0.25.
std::string Number(double v) { return fmt::format("{:g}", v); }

// What a host says of the parameter: the effect's own description, and how [0, 1] maps
// onto it, with the value that gives the default.
std::string Explained(const Frei0rParam& p, const Standin::RegisteredParam& r, const std::vector<std::int32_t>& choices,
                      double scale, double def) {
    const std::string what = Standin::NoteOf(r).Description;
    const std::string head = what.empty() ? Standin::ParamTitle(r.Name) : what;
    const std::string effectDefault = Standin::FixedText(r.DefaultValue());
    switch (p.Map) {
    case Mapping::Choice: {
        const auto items = r.ItemList();
        std::string list;
        // Choices hold item numbers from 1, hence the - 1 into items. Five choices are listed at
        // 0, 0.25, 0.5, 0.75 and 1; a lone one sits at 0, which avoids dividing by zero.
        for (std::size_t k = 0; k < choices.size(); ++k) {
            const double at = choices.size() > 1 ? double(k) / double(choices.size() - 1) : 0.0;
            list += fmt::format("{}{} {}", k == 0 ? "" : ", ", Number(at),
                                Standin::ItemSpelling(items[std::size_t(choices[k] - 1)]));
        }
        return fmt::format("{}; {}", head, list);
    }
    case Mapping::Centred:
        return fmt::format("{}; as (value - 0.5) x {}, {} gives {}", head, Number(scale), Number(def), effectDefault);
    case Mapping::Scaled:
        return fmt::format("{}; as value x {}, {} gives {}", head, Number(scale), Number(def), effectDefault);
    case Mapping::Turn:
        return fmt::format("{}; as value x {} degrees, {} gives {}", head, Number(scale), Number(def), effectDefault);
    default: return head;
    }
}

}  // namespace

ParamInfo UnboundInfo(int param) {
    const Frei0rParam& p = Params[std::size_t(param)];
    ParamInfo info;
    info.Name = p.Registered != nullptr ? Standin::ParamTitle(p.Registered) : p.Name;
    info.IsSwitch = p.Map == Mapping::Switch;
    info.Explanation = p.Explanation != nullptr ? p.Explanation : "the effect's " + info.Name;
    return info;
}

// Each row starts from its unbound info, and a host value keeps it, with a default of 0.
Mapper::Mapper(const std::vector<Standin::RegisteredParam>& registered) {
    for (int i = 0; i < ParamCount; ++i) {
        const Frei0rParam& p = Params[std::size_t(i)];
        info_[std::size_t(i)] = UnboundInfo(i);
        if (p.Registered == nullptr) continue;
        // Indices count from 1, so 0 is free to mean not found.
        const int index = Standin::FindParam(registered, p.Registered);
        if (index == 0) throw std::runtime_error(std::string("the effect has no parameter \"") + p.Registered + "\"");
        Bound b{i, index, registered[std::size_t(index - 1)], {}, 0};
        const Standin::RegisteredParam& r = b.Registered;
        switch (p.Map) {
        case Mapping::Choice:
            b.Choices = Standin::ChoiceItems(r);
            if (b.Choices.empty()) throw std::runtime_error(std::string("the effect's \"") + p.Registered + "\" has no items");
            break;
        // Twice the reach, since 0.5 is the middle: a slider maximum of 100.0 with a reach of 2
        // gives a scale of 400, so 0 to 1 spans -200 to 200. Scaled, with the same numbers, spans
        // 0 to 200.
        case Mapping::Centred: b.Scale = 2 * p.Reach * (r.Slot.Value.Slider.SliderMax / 65536.0); break;
        case Mapping::Scaled: b.Scale = p.Reach * (r.Slot.Value.Slider.SliderMax / 65536.0); break;
        case Mapping::Turn: b.Scale = Standin::NoteOf(r).Period; break;
        default: break;
        }
        // HostValueOf divides by the scale, so this check comes before it; written as a negation,
        // it turns away NaN too.
        if (p.Map != Mapping::Choice && !(b.Scale > 0)) {
            throw std::runtime_error(std::string("the effect's \"") + p.Registered + "\" has no range to scale onto");
        }
        const double def = HostValueOf(b, r.DefaultValue());
        info_[std::size_t(i)].Default = def;
        info_[std::size_t(i)].Explanation = Explained(p, r, b.Choices, b.Scale, def);
        // Last, because r refers into b.
        bound_.push_back(std::move(b));
    }
}

// Nothing is clamped here: an effect value past the reach gives a result outside [0, 1]. With a
// centred scale of 400, 100.0 gives 100 / 400 + 0.5 = 0.75.
double Mapper::HostValueOf(const Bound& b, std::int32_t value) {
    switch (Params[std::size_t(b.Param)].Map) {
    case Mapping::Choice: {
        const auto at = std::find(b.Choices.begin(), b.Choices.end(), value);
        // A single choice would divide by zero below.
        if (at == b.Choices.end() || b.Choices.size() < 2) return 0;
        return double(at - b.Choices.begin()) / double(b.Choices.size() - 1);
    }
    case Mapping::Centred: return value / 65536.0 / b.Scale + 0.5;
    case Mapping::Scaled:
    case Mapping::Turn: return value / 65536.0 / b.Scale;
    default: return 0;
    }
}

double Mapper::HostValue(int param, std::int32_t value) const {
    // bound_ leaves out the host values, so it is searched by frei0r index rather than
    // subscripted.
    for (const Bound& b : bound_) {
        if (b.Param == param) return HostValueOf(b, value);
    }
    return 0;
}

Values Mapper::Defaults() const {
    Values v{};
    for (int i = 0; i < ParamCount; ++i) v[std::size_t(i)] = info_[std::size_t(i)].Default;
    return v;
}

std::vector<Mapper::EffectValue> Mapper::EffectValues(const Values& values) const {
    std::vector<EffectValue> out;
    out.reserve(bound_.size());
    for (const Bound& b : bound_) {
        const Frei0rParam& p = Params[std::size_t(b.Param)];
        const double v = values[std::size_t(b.Param)];
        // Stays in place when a choice is NaN: the break below leaves only the switch, and the
        // default is still pushed.
        std::int32_t value = b.Registered.DefaultValue();
        switch (p.Map) {
        case Mapping::Choice: {
            if (std::isnan(v)) break;
            const double last = double(b.Choices.size() - 1);
            // The clamp keeps the index within Choices. With four choices, 0.4 x 3 = 1.2 rounds to
            // 1, the second one.
            const double k = std::round(std::clamp(v, 0.0, 1.0) * last);
            value = b.Choices[std::size_t(k)];
            break;
        }
        // Unlike a choice, a value outside [0, 1] is not clamped first; it scales on past the
        // ends.
        case Mapping::Centred: value = Standin::HeldFromReal(b.Registered, (v - 0.5) * b.Scale); break;
        case Mapping::Scaled:
        case Mapping::Turn: value = Standin::HeldFromReal(b.Registered, v * b.Scale); break;
        default: break;
        }
        out.push_back({b.Index, value});
    }
    return out;
}

// Leaves the time for the caller to fill in.
Standin::FrameSettings Mapper::Frame(const Values& values, std::int32_t frameWidth) const {
    Standin::FrameSettings frame;
    frame.Quality = values[DraftParam] >= 0.5 ? 0 : 1;
    const double reference = values[ReferenceWidthParam] * Params[ReferenceWidthParam].Reach;
    // NaN fails this comparison, so it counts as no reference width, like 0.
    if (reference >= 1.0 && frameWidth >= 1) {
        constexpr double Most = std::numeric_limits<std::int32_t>::max();
        // Capped before the cast, since converting a double too large for the integer, infinity
        // included, is undefined.
        const auto full = static_cast<std::int64_t>(std::round(std::min(reference, Most)));
        // Lowest terms: a 1280 pixel frame with 0.192 (1920) has a divisor of 640 and gives 2/3.
        const std::int64_t g = std::gcd(std::int64_t{frameWidth}, full);
        const Ratio r{static_cast<std::int32_t>(frameWidth / g), static_cast<std::uint32_t>(full / g)};
        // Width alone sets both axes, which takes a proxy to be shrunk evenly.
        frame.DownsampleX = r;
        frame.DownsampleY = r;
    }
    return frame;
}

}  // namespace Quivara::Bridges::Frei0r

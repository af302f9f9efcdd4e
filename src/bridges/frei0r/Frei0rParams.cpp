#include "Frei0rParams.h"

#include <cmath>
#include <limits>
#include <numeric>

namespace Quivara::Bridges::Frei0r {

// Each default is the value the scale takes to the effect's registered default; the
// tests hold the two together.
const std::array<Frei0rParam, ParamCount> Params{{
    {"Wave Type", "Wave Type", false, Mapping::Choice, 0, 0.0,
     "0 sine, 0.125 square, 0.25 triangle, 0.375 sawtooth, 0.5 circle, 0.625 semicircle, 0.75 uncircle, "
     "0.875 noise, 1 smooth noise"},
    {"Wave Height", "Wave Height", false, Mapping::Centred, 200, 0.55,
     "how far pixels are pushed, (value - 0.5) x 200 pixels at full resolution: 0.55 is 10, under 0.5 flips the wave"},
    {"Wave Width", "Wave Width", false, Mapping::Scaled, 200, 0.2,
     "half the wave's period, value x 200 pixels at full resolution (at least 1): 0.2 is 40"},
    {"Direction", "Direction", false, Mapping::Turn, 360, 0.25,
     "the direction of travel, value x 360 degrees: 0.25 (90) runs along the rows and pushes up and down"},
    {"Wave Speed", "Wave Speed", false, Mapping::Centred, 20, 0.55,
     "periods per second, (value - 0.5) x 20: 0.55 is 1, under 0.5 runs backwards"},
    {"Pinning", "Pinning", false, Mapping::Choice, 0, 0.0,
     "hold the picture still at: 0 none, 0.125 all edges, 0.25 center, 0.375 left edge, 0.5 top edge, "
     "0.625 right edge, 0.75 bottom edge, 0.875 horizontal edges, 1 vertical edges"},
    {"Phase", "Phase", false, Mapping::Turn, 256, 0.0, "where the wave starts, in periods: value x 256 degrees of Phase"},
    {"Antialiasing", "Antialiasing (Best Quality)", false, Mapping::Choice, 0, 0.0,
     "samples per pixel on each axis in a final render: 0 low (2), 0.5 medium (3), 1 high (4)"},
    {"Draft", nullptr, true, Mapping::Switch, 0, 0.0, "one sample per pixel, a quick look (the host's low quality)"},
    {"Reference Width", nullptr, false, Mapping::ReferenceWidth, 10000, 0.0,
     "the full-resolution width, value x 10000 pixels: a narrower frame is a proxy and gets the wave scaled to "
     "it (0.192 for 1920); 0, the frame is full resolution"},
}};

Values DefaultValues() {
    Values v{};
    for (int i = 0; i < ParamCount; ++i) v[std::size_t(i)] = Params[std::size_t(i)].Default;
    return v;
}

Mapper::Mapper(const std::vector<Standin::RegisteredParam>& registered) {
    for (int i = 0; i < ParamCount; ++i) {
        const Frei0rParam& p = Params[std::size_t(i)];
        if (p.Registered == nullptr) continue;
        const int index = Standin::FindParam(registered, p.Registered);
        if (index == 0) throw std::runtime_error(std::string("the effect has no parameter \"") + p.Registered + "\"");
        Bound b{i, index, registered[std::size_t(index - 1)], {}};
        if (p.Map == Mapping::Choice) {
            b.Choices = Standin::ChoiceItems(b.Registered);
            if (b.Choices.empty()) throw std::runtime_error(std::string("the effect's \"") + p.Name + "\" has no items");
        }
        bound_.push_back(std::move(b));
    }
}

std::vector<Mapper::EffectValue> Mapper::EffectValues(const Values& values) const {
    std::vector<EffectValue> out;
    out.reserve(bound_.size());
    for (const Bound& b : bound_) {
        const Frei0rParam& p = Params[std::size_t(b.Param)];
        const double v = values[std::size_t(b.Param)];
        const ParamValue& reg = b.Registered.Slot.Value;
        std::int32_t value = b.Registered.DefaultValue();
        switch (p.Map) {
        case Mapping::Choice: {
            if (std::isnan(v)) break;
            const double last = double(b.Choices.size() - 1);
            const double k = std::round(std::clamp(v, 0.0, 1.0) * last);
            value = b.Choices[std::size_t(k)];
            break;
        }
        case Mapping::Centred:
        case Mapping::Scaled: {
            const double real = p.Map == Mapping::Centred ? (v - 0.5) * p.Scale : v * p.Scale;
            value = Standin::FixedFromReal(real, reg.Slider.ValidMin, reg.Slider.ValidMax, reg.Slider.Default);
            break;
        }
        case Mapping::Turn: value = Standin::AngleFromReal(v * p.Scale, p.Scale, reg.Angle.Default); break;
        default: break;
        }
        out.push_back({b.Index, value});
    }
    return out;
}

Standin::FrameSettings Mapper::Frame(const Values& values, std::int32_t frameWidth) const {
    Standin::FrameSettings frame;
    frame.Quality = values[DraftParam] >= 0.5 ? 0 : 1;
    const double reference = values[ReferenceWidthParam] * Params[ReferenceWidthParam].Scale;
    if (reference >= 1.0 && frameWidth >= 1) {
        constexpr double Most = std::numeric_limits<std::int32_t>::max();
        const auto full = static_cast<std::int64_t>(std::round(std::min(reference, Most)));
        const std::int64_t g = std::gcd(std::int64_t{frameWidth}, full);
        const Ratio r{static_cast<std::int32_t>(frameWidth / g), static_cast<std::uint32_t>(full / g)};
        frame.DownsampleX = r;
        frame.DownsampleY = r;
    }
    return frame;
}

}  // namespace Quivara::Bridges::Frei0r

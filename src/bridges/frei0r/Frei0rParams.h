// The effect's parameters as frei0r parameters. frei0r hosts pass doubles, meant to lie in
// [0, 1] (GStreamer refuses others, ffmpeg and MLT pass anything), and switches as doubles
// of 0 or 1; each parameter has a scale onto the effect's own units, made from its
// registration, and two more carry what a frei0r host does not say itself: draft quality
// and the full-resolution width.
#pragma once

#include "bridges/common/HostValues.h"
#include "standin/ParamNames.h"
#include "standin/ParamValues.h"
#include "bridges/common/Session.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quivara::Bridges::Frei0r {

enum class Mapping {
    Choice,          // the items, separators left out, spread evenly over [0, 1]
    Centred,         // (value - 0.5) x Scale
    Scaled,          // value x Scale
    Turn,            // value x one period in degrees; beyond the Fixed range, modulo the period
    Switch,          // on from 0.5
    ReferenceWidth,  // value x Scale pixels; under one pixel, none
};

// What frei0r needs that the registration cannot say: how the [0, 1] a host passes maps
// onto each parameter, and the two host values frei0r hosts do not pass themselves.
struct Frei0rParam {
    const char* Registered;  // the effect parameter's display name, or none for a host value
    Mapping Map;
    // Centred and Scaled: how far the ends reach, in the registration's slider maximum
    // (the slider shows the everyday values; a host's [0, 1] reaches past them).
    // ReferenceWidth: the pixels at 1.
    double Reach;
    const char* Name;         // a host value's; the effect's are named from the registration
    const char* Explanation;  // a host value's
};

inline constexpr int ParamCount = 10;
inline constexpr int DraftParam = 8;
inline constexpr int ReferenceWidthParam = 9;
extern const std::array<Frei0rParam, ParamCount> Params;

using Values = std::array<double, ParamCount>;

// A frei0r parameter as the host lists it.
struct ParamInfo {
    std::string Name;
    bool IsSwitch = false;  // F0R_PARAM_BOOL, else F0R_PARAM_DOUBLE
    std::string Explanation;
    double Default = 0;  // the value that gives the effect's default
};

// A parameter's name and kind without the registration: the effect parameter's label.
ParamInfo UnboundInfo(int param);

// The frei0r parameters bound to the parameters an effect registered, by name.
class Mapper {
public:
    // Throws std::runtime_error when the effect lacks one of the parameters.
    explicit Mapper(const std::vector<Standin::RegisteredParam>& registered);

    const ParamInfo& Info(int param) const { return info_[std::size_t(param)]; }
    Values Defaults() const;

    // The value the host stores for each effect parameter (index from 1, in `Index`).
    struct EffectValue {
        int Index;
        std::int32_t Value;
    };
    std::vector<EffectValue> EffectValues(const Values& values) const;

    // The other way: the value frei0r parameter `param` takes to give the effect's
    // parameter `value` as the host stores it (within a Fixed's resolution), as a command
    // line for a frei0r host would write it; 0 for a host value or an item it cannot give.
    double HostValue(int param, std::int32_t value) const;

    // The host's values but the time: quality from Draft, downsampling from the frame's
    // width over the Reference Width.
    Standin::FrameSettings Frame(const Values& values, std::int32_t frameWidth) const;

private:
    struct Bound {
        int Param;  // into Params
        int Index;  // the effect's
        Standin::RegisteredParam Registered;
        std::vector<std::int32_t> Choices;
        double Scale = 0;  // Centred, Scaled: from the slider's range; Turn: the period
    };
    static double HostValueOf(const Bound& b, std::int32_t value);

    std::vector<Bound> bound_;
    std::array<ParamInfo, ParamCount> info_;
};

}  // namespace Quivara::Bridges::Frei0r

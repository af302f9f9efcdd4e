// The effect's parameters as frei0r parameters. frei0r hosts pass doubles, meant to lie in
// [0, 1] (GStreamer refuses others, ffmpeg and MLT pass anything), and switches as doubles
// of 0 or 1; each parameter has a scale onto the effect's own units, and two more carry
// what a frei0r host does not say itself: draft quality and the full-resolution width.
#pragma once

#include "bridges/common/HostValues.h"
#include "standin/ParamNames.h"
#include "standin/ParamValues.h"
#include "bridges/common/Session.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace Quivara::Bridges::Frei0r {

enum class Mapping {
    Choice,          // the items, separators left out, spread evenly over [0, 1]
    Centred,         // (value - 0.5) x Scale
    Scaled,          // value x Scale
    Turn,            // value x Scale degrees; beyond the Fixed range, modulo Scale
    Switch,          // on from 0.5
    ReferenceWidth,  // value x Scale pixels; under one pixel, none
};

struct Frei0rParam {
    const char* Name;
    const char* Registered;  // the effect parameter's display name, or none for a host value
    bool IsSwitch;           // F0R_PARAM_BOOL, else F0R_PARAM_DOUBLE
    Mapping Map;
    double Scale;
    double Default;          // the value that gives the effect's default
    const char* Explanation;
};

inline constexpr int ParamCount = 10;
inline constexpr int DraftParam = 8;
inline constexpr int ReferenceWidthParam = 9;
extern const std::array<Frei0rParam, ParamCount> Params;

using Values = std::array<double, ParamCount>;
Values DefaultValues();

// The frei0r parameters bound to the parameters an effect registered, by name.
class Mapper {
public:
    // Throws std::runtime_error when the effect lacks one of the parameters.
    explicit Mapper(const std::vector<Standin::RegisteredParam>& registered);

    // The value the host stores for each effect parameter (index from 1, in `Index`).
    struct EffectValue {
        int Index;
        std::int32_t Value;
    };
    std::vector<EffectValue> EffectValues(const Values& values) const;

    // The host's values but the time: quality from Draft, downsampling from the frame's
    // width over the Reference Width.
    Standin::FrameSettings Frame(const Values& values, std::int32_t frameWidth) const;

private:
    struct Bound {
        int Param;  // into Params
        int Index;  // the effect's
        Standin::RegisteredParam Registered;
        std::vector<std::int32_t> Choices;
    };
    std::vector<Bound> bound_;
};

}  // namespace Quivara::Bridges::Frei0r

// The parameter set: indices, types, ranges, defaults and item numbers, in one place.
#pragma once

#include "host/HostApi.h"

#include <cstdint>

namespace Quivara {

// Position in the host's parameter list; 0 is the input layer, which the host supplies.
enum ParamIndex : std::int32_t {
    ParamInput = 0,
    ParamWaveType = 1,
    ParamWaveHeight = 2,
    ParamWaveWidth = 3,
    ParamDirection = 4,
    ParamWaveSpeed = 5,
    ParamPinning = 6,
    ParamPhase = 7,
    ParamAntialiasing = 8,
    ParamCount = 9,  // counts the input layer
};

// The pop-ups' item numbers, from 1 in the order of their item lists. The render command
// decodes them into the engine's request (Render.cpp).
enum WaveTypeItem : std::int32_t {
    WaveTypeSine = 1,
    WaveTypeSquare,
    WaveTypeTriangle,
    WaveTypeSawtooth,
    WaveTypeCircle,
    WaveTypeSemicircle,
    WaveTypeUncircle,
    WaveTypeNoise,
    WaveTypeSmoothNoise,
};

enum PinningItem : std::int32_t {
    PinningNone = 1,
    PinningAllEdges = 2,
    PinningCenter = 3,
    PinningSeparator1 = 4,  // the pop-up's separator: pins nothing
    PinningLeftEdge = 5,
    PinningTopEdge = 6,
    PinningRightEdge = 7,
    PinningBottomEdge = 8,
    PinningSeparator2 = 9,
    PinningHorizontalEdges = 10,
    PinningVerticalEdges = 11,
};

enum AntialiasingItem : std::int32_t {
    AntialiasingLow = 1,  // 2 samples per axis
    AntialiasingMedium = 2,
    AntialiasingHigh = 3,  // 4 samples per axis
};

// Values are read by index; the slot layouts are the host's (see HostApi.h).
inline std::int32_t PopupAt(ParamSlot* const* params, ParamIndex i) { return params[i]->Value.Popup.Value; }
inline Fixed FixedAt(ParamSlot* const* params, ParamIndex i) { return params[i]->Value.Slider.Value; }
inline Fixed AngleAt(ParamSlot* const* params, ParamIndex i) { return params[i]->Value.Angle.Value; }
inline const ImageBuffer& InputLayer(ParamSlot* const* params) { return params[ParamInput]->Value.Layer; }

// Registers the eight controls through the host's AddParam, in index order.
std::int32_t SetupParams(HostInput* in, HostOutput* out);

}  // namespace Quivara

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

enum WaveType : std::int32_t {
    WaveSine = 1,
    WaveSquare,
    WaveTriangle,
    WaveSawtooth,
    WaveCircle,
    WaveSemicircle,
    WaveUncircle,
    WaveNoise,
    WaveSmoothNoise,
};

enum Pinning : std::int32_t {
    PinNone = 1,
    PinAllEdges = 2,
    PinCenter = 3,
    PinSeparator1 = 4,  // the pop-up's separator: pins nothing
    PinLeftEdge = 5,
    PinTopEdge = 6,
    PinRightEdge = 7,
    PinBottomEdge = 8,
    PinSeparator2 = 9,
    PinHorizontalEdges = 10,
    PinVerticalEdges = 11,
};

enum Antialiasing : std::int32_t {
    AntialiasLow = 1,  // 2 samples per axis
    AntialiasMedium = 2,
    AntialiasHigh = 3,  // 4 samples per axis
};

// Values are read by index; the slot layouts are the host's (see HostApi.h).
inline std::int32_t PopupAt(ParamSlot* const* params, ParamIndex i) { return params[i]->Value.Popup.Value; }
inline Fixed FixedAt(ParamSlot* const* params, ParamIndex i) { return params[i]->Value.Slider.Value; }
inline Fixed AngleAt(ParamSlot* const* params, ParamIndex i) { return params[i]->Value.Angle.Value; }
inline const ImageBuffer& InputLayer(ParamSlot* const* params) { return params[ParamInput]->Value.Layer; }

// Registers the eight controls through the host's AddParam, in index order.
std::int32_t SetupParams(HostInput* in, HostOutput* out);

}  // namespace Quivara

// Registers the eight controls. One parameter record is shared by all eight AddParam
// calls and cleared only once, so whatever a parameter does not write carries over from
// the one before: hosts see exactly that record, and it is kept so on purpose.
#include "Params.h"
#include "StringTable.h"
#include "Text.h"

#include <cstring>

namespace Quivara {
namespace {

constexpr Fixed FixedFromInt(std::int32_t v) { return v * 65536; }

struct PopupSpec {
    std::int16_t ItemCount;
    StringIndex Items;
};

struct SliderSpec {
    Fixed ValidMin, ValidMax, SliderMin, SliderMax, Default;
    std::int16_t Precision;
};

// How one parameter fills the shared record. Only the fields named here are written.
struct ParamSpec {
    std::int32_t Type;
    bool WritesFlags;
    std::uint32_t Flags;
    PopupSpec Popup;    // ParamTypePopup
    SliderSpec Slider;  // ParamTypeFixedSlider
    Fixed Angle;        // ParamTypeAngle: value and default
};

constexpr ParamSpec Specs[ParamCount] = {
    {},  // the input layer, supplied by the host
    {ParamTypePopup, false, 0, {9, StrWaveTypeItems}, {}, 0},
    {ParamTypeFixedSlider, false, 0, {}, {FixedFromInt(-32000), FixedFromInt(32000), 0, FixedFromInt(100), FixedFromInt(10), 0}, 0},
    {ParamTypeFixedSlider, false, 0, {}, {FixedFromInt(1), FixedFromInt(32000), FixedFromInt(1), FixedFromInt(100), FixedFromInt(40), 0}, 0},
    {ParamTypeAngle, false, 0, {}, {}, FixedFromInt(90)},
    // Wave Speed is the one parameter with a flag: its value changes the output over time.
    {ParamTypeFixedSlider, true, 4, {}, {FixedFromInt(-100), FixedFromInt(100), 0, FixedFromInt(5), FixedFromInt(1), 1}, 0},
    {ParamTypePopup, true, 0, {11, StrPinningItems}, {}, 0},
    {ParamTypeAngle, false, 0, {}, {}, 0},
    {ParamTypePopup, false, 0, {3, StrAntialiasingItems}, {}, 0},
};

}  // namespace

std::int32_t SetupParams(HostInput* in, HostOutput* out) {
    // The item lists are fetched before the names; the host keeps earlier texts valid.
    const char* items[ParamCount] = {};
    items[ParamWaveType] = GetString(in, StrWaveTypeItems);
    items[ParamAntialiasing] = GetString(in, StrAntialiasingItems);
    items[ParamPinning] = GetString(in, StrPinningItems);

    ParamSlot slot;
    std::memset(&slot, 0, sizeof slot);
    for (std::int32_t i = ParamWaveType; i < ParamCount; ++i) {
        const ParamSpec& spec = Specs[i];
        slot.Type = spec.Type;
        CopyTextInto(*in->Utilities, slot.Name, GetString(in, static_cast<StringIndex>(i)));
        if (spec.WritesFlags) slot.Flags = spec.Flags;
        switch (spec.Type) {
        case ParamTypePopup:
            slot.Value.Popup.Value = 1;
            slot.Value.Popup.ItemCount = spec.Popup.ItemCount;
            slot.Value.Popup.DefaultItem = 1;
            slot.Value.Popup.Items = items[i];
            break;
        case ParamTypeFixedSlider: {
            FixedSliderValue& s = slot.Value.Slider;
            s.ValidMin = spec.Slider.ValidMin;
            s.ValidMax = spec.Slider.ValidMax;
            s.SliderMin = spec.Slider.SliderMin;
            s.SliderMax = spec.Slider.SliderMax;
            s.Default = spec.Slider.Default;
            s.Value = spec.Slider.Default;
            s.Precision = spec.Slider.Precision;
            s.DisplayFlags = 0;
            break;
        }
        case ParamTypeAngle:
            slot.Value.Angle.Value = spec.Angle;
            slot.Value.Angle.Default = spec.Angle;
            break;
        }
        if (const std::int32_t rc = in->AddParam(in->Effect, -1, &slot); rc != 0) return rc;
    }
    out->ParamCount = ParamCount;
    return 0;
}

}  // namespace Quivara

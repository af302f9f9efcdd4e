// The effect's localized texts. The host looks them up: the module hands it the table
// once, at global set-up, and then asks for texts by index.
#pragma once

#include "host/HostApi.h"

#include <cstdint>

namespace Quivara {

enum StringIndex : std::int32_t {
    StrAbout = 0,  // a format: two "%ld" for the version numbers
    StrWaveType = 1,
    StrWaveHeight,
    StrWaveWidth,
    StrDirection,
    StrWaveSpeed,
    StrPinning,
    StrPhase,
    StrAntialiasing,
    StrWaveTypeItems = 9,
    StrAntialiasingItems = 10,
    StrPinningItems = 11,
    StrNoMemory = 12,
};

// The module-level descriptor address; set-up copies it, so it never changes.
extern StringTableDescriptor* const StringTable;

// The table handle lives in the one word of the GlobalData block. It is read afresh
// for every lookup, reaching the block through the handle the host hands back.
inline void* StringTableHandle(const HostInput* in) { return *static_cast<void**>(*in->GlobalHandle); }

inline const char* GetString(const HostInput* in, StringIndex index) {
    return in->GetString(StringTableHandle(in), index, 0, 0);
}

}  // namespace Quivara

// Named host suites, acquired and released with the effect's own failure messages, and the
// one suite read: the Phase at full precision through the angle suite.
#pragma once

#include "host/HostApi.h"

#include <cstdint>

namespace Quivara {

// Both report a failure by message: ShowMessage and a text in MessageText. The result is
// 0 or 516.
std::int32_t AcquireHostSuite(HostInput* in, HostOutput* out, const char* name, std::int32_t version,
                              const void** suite);
std::int32_t ReleaseHostSuite(HostInput* in, HostOutput* out, const char* name, std::int32_t version);

// Acquires the angle suite, asks it for the value of `phase` into *degrees, and releases it
// whatever happened. Returns the first failure: the acquisition's 516, AngleValue's own
// code, or the release's 516.
std::int32_t ReadAngleThroughSuite(HostInput* in, HostOutput* out, const ParamSlot* phase, double* degrees);

}  // namespace Quivara

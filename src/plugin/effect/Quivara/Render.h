// The render command: the parameters and the host's values read into one request, the
// request checked, and the engine's outcome turned into the effect's messages.
#pragma once

#include "engine/Request.h"
#include "host/HostApi.h"

#include <cstdint>

namespace Quivara {

// Reads the request; no host call. A pop-up value that is not one of its items decodes to
// what pins or displaces nothing, or, for Antialiasing, to SamplesPerAxis 0.
RenderRequest ReadRequest(const HostInput& in, ParamSlot* const* params, const ImageBuffer& output);

// Wave Height 0 is a plain copy of the layer: nothing else is computed.
inline bool IsPlainCopy(const RenderRequest& request) { return request.WaveHeight == 0; }

// The text that refuses a request the engine cannot draw, or null.
const char* RefusalOf(const RenderRequest& request);

// CmdRender: copies, refuses or renders, and returns the result for FilterMain.
std::int32_t Render(HostInput* in, HostOutput* out, ParamSlot** params, ImageBuffer* output);

}  // namespace Quivara

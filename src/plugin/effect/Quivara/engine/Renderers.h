// The four render paths: direct (low quality) and supersampled (high quality), each for
// 8 and 16 bits per channel, and the choice between them.
#pragma once

#include "Request.h"

namespace Quivara {

// The path the request asks for: supersampled or not, at the output's depth.
RenderOutcome RenderWarp(const RenderRequest& request, const HostPort& port);

RenderOutcome RenderDirect8(const RenderRequest& request, const HostPort& port);
RenderOutcome RenderDirect16(const RenderRequest& request, const HostPort& port);
// SamplesPerAxis must be 2, 3 or 4.
RenderOutcome RenderSupersampled8(const RenderRequest& request, const HostPort& port);
RenderOutcome RenderSupersampled16(const RenderRequest& request, const HostPort& port);

}  // namespace Quivara

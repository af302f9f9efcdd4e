// The four render paths: direct (low quality) and supersampled (high quality), each for
// 8 and 16 bits per channel. Each returns the render's error code.
#pragma once

#include "host/HostApi.h"

#include <cstdint>

namespace Quivara {

std::int32_t RenderDirect8(HostInput* in, HostOutput* out, ParamSlot** params, ImageBuffer* output);
std::int32_t RenderDirect16(HostInput* in, HostOutput* out, ParamSlot** params, ImageBuffer* output);
std::int32_t RenderSupersampled8(HostInput* in, HostOutput* out, ParamSlot** params, ImageBuffer* output);
std::int32_t RenderSupersampled16(HostInput* in, HostOutput* out, ParamSlot** params, ImageBuffer* output);

}  // namespace Quivara

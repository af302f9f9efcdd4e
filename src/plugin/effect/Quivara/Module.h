// The module's two exported entry points; everything else in it is hidden.
#pragma once

#include "host/HostApi.h"

#ifdef _WIN32
#  define QUIVARA_EXPORT extern "C" __declspec(dllexport)
#else
#  define QUIVARA_EXPORT extern "C" __attribute__((visibility("default")))
#endif

QUIVARA_EXPORT std::int32_t FilterMain(std::int32_t cmd, HostInput* in, HostOutput* out,
                                       ParamSlot** params, ImageBuffer* output, void* reserved) noexcept;

QUIVARA_EXPORT std::int32_t PluginDataEntryFunction(void* hostRef, RegisterEffectFn registerEffect) noexcept;

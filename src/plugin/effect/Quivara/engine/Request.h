// What the warp engine is given: the render asked for, decoded from the parameters and the
// host's records by the module, and the port through which it reaches the host. The engine
// knows neither the parameter list nor the module's texts: it returns what failed, and the
// module says it.
#pragma once

#include "HostApi.h"

#include <cstdint>

namespace Quivara {

enum WaveShape : std::int32_t {
    WaveNone = 0,  // no shape: the table is left as the caller gave it
    WaveSine,
    WaveSquare,
    WaveTriangle,
    WaveSawtooth,
    WaveCircle,
    WaveSemicircle,
    WaveUncircle,
    WaveNoise,
    WaveSmoothNoise,
};

// The edges (or the centre) where the displacement is held still.
struct PinEdges {
    bool Left = false, Right = false, Top = false, Bottom = false, Center = false;
};

struct RenderRequest {
    WaveShape Shape = WaveNone;
    Fixed WaveHeight = 0;  // pixels at full resolution; never 0 here (that is a plain copy)
    Fixed WaveWidth = 0;   // pixels at full resolution, half a period
    Fixed Direction = 0;   // degrees
    Fixed WaveSpeed = 0;   // periods per second
    PinEdges Pins;
    // Supersampled (high quality) renders SamplesPerAxis x SamplesPerAxis samples a pixel,
    // 2 to 4; the direct renderer one.
    bool Supersampled = false;
    std::int32_t SamplesPerAxis = 1;
    // The frame, as the host gives it.
    std::int32_t CurrentTime = 0;  // in 1 / TimeScale seconds
    std::uint32_t TimeScale = 1;
    Ratio DownsampleX{1, 1};
    Ratio DownsampleY{1, 1};
    Ratio PixelAspect{1, 1};
    bool Output16Bit = false;  // the output buffer's depth, which picks the renderer's
};

// The host operations the engine calls, with their first argument where they take one.
// Plain function pointers and a context: nothing here costs more than the host's own call.
struct HostPort {
    EffectRef Effect;
    const ImageBuffer* Input;  // the layer that is sampled
    ImageBuffer* Output;
    SamplePixel8Fn SamplePixel8;
    SamplePixel16Fn SamplePixel16;
    GetCallbackAddressFn GetCallbackAddress;
    CopyImageFn CopyImage;
    NewHandleFn NewHandle;
    LockHandleFn LockHandle;
    DisposeHandleFn DisposeHandle;
    MathFn Sine;
    MathFn Cosine;
    MathFn SquareRoot;
    ProgressFn Progress;
    // Reads the Phase, in degrees, into *degrees; called once per render, after the
    // direction's trigonometry and before the wave table. A non-zero result ends the render
    // (once the table is built) and is returned; any message is the callee's to write.
    std::int32_t (*ReadPhase)(void* context, double* degrees);
    void* Context;  // ReadPhase's
};

// What a render ended with. Code is the render's result. A failure the user should be told
// about is named, so that the module can write its message; the engine writes none.
enum class RenderFailure {
    None,        // Code is 0 or a host operation's own code
    StripFailed, // the supersampling strip could not be made (Code 516 or -108)
};

struct RenderOutcome {
    std::int32_t Code;
    RenderFailure Failure;
};

}  // namespace Quivara

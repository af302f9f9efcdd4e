// What a bridge's test expects the effect to be given, and the effect rendered with exactly
// that through a session of its own: a bridge is right when its output is this one's.
#pragma once

#include "bridges/common/HostValues.h"
#include "bridges/common/Session.h"
#include "standin/ParamNames.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace Quivara::Bridges::Testing {

// The effect's values as the host stores them, and the host's.
struct Expect {
    std::int32_t WaveType = 1, Height = 10 << 16, Width = 40 << 16, Direction = 90 << 16, Speed = 1 << 16;
    std::int32_t Pinning = 1, Phase = 0, Antialiasing = 1, Quality = 1;
    Ratio Downsample{1, 1};
    std::int32_t Time = 0;
    std::uint32_t TimeScale = 1;
};

// Renders `in` into `out` (laid out as `pixels` says) with the values of `e`.
inline void RenderDirectly(Session& session, const void* in, void* out, const HostPixels& pixels, const Expect& e) {
    const auto index = [&](const char* name) { return Standin::FindParam(session.Params(), name); };
    session.SetValue(index("Wave Type"), e.WaveType);
    session.SetValue(index("Wave Height"), e.Height);
    session.SetValue(index("Wave Width"), e.Width);
    session.SetValue(index("Direction"), e.Direction);
    session.SetValue(index("Wave Speed"), e.Speed);
    session.SetValue(index("Pinning"), e.Pinning);
    session.SetValue(index("Phase"), e.Phase);
    session.SetValue(index("Antialiasing (Best Quality)"), e.Antialiasing);
    Standin::FrameSettings frame;
    frame.Quality = e.Quality;
    frame.DownsampleX = frame.DownsampleY = e.Downsample;
    frame.Time = e.Time;
    frame.TimeScale = e.TimeScale;
    EXPECT_EQ(session.Render(in, out, pixels, frame), "");
}

}  // namespace Quivara::Bridges::Testing

// What a render tells the module: its code, and whether the strip failed (the one failure
// the module turns into its memory message), on every way a render ends.
#include "FakeHost.h"
#include "Renderers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Quivara::Testing {
namespace {

struct OutcomeCase {
    const char* Name;
    bool Supersampled;
    std::int32_t Width;
    void (*Arrange)(FakeHost&);
    std::int32_t Code;
    RenderFailure Failure;
    bool PhaseRead;  // the set-up ran
    bool StripAsked;
};

const OutcomeCase kOutcomes[] = {
    {"DirectDone", false, 5, [](FakeHost&) {}, 0, RenderFailure::None, true, false},
    {"SupersampledDone", true, 5, [](FakeHost&) {}, 0, RenderFailure::None, true, true},
    {"DirectPhaseFails", false, 5, [](FakeHost& h) { h.PhaseResult = 516; }, 516, RenderFailure::None, true, false},
    {"SupersampledPhaseFails", true, 5, [](FakeHost& h) { h.PhaseResult = -1717; }, -1717, RenderFailure::None,
     true, false},
    {"NoMemoryForTheStrip", true, 5, [](FakeHost& h) { h.FailNewHandleAt = 1; }, -108, RenderFailure::StripFailed,
     true, true},
    // A zero-width final render has no strip to make: the same failure, with the strip's 516.
    {"ZeroWidthStrip", true, 0, [](FakeHost&) {}, 516, RenderFailure::StripFailed, true, false},
    // A fine grid past 32 bits is refused before the set-up, without asking for memory.
    {"FineGridPast32Bits", true, 600000000, [](FakeHost&) {}, -108, RenderFailure::StripFailed, false, false},
    {"ProgressStopsDirect", false, 5,
     [](FakeHost& h) {
         h.StopProgressAt = 2;
         h.StopCode = 42;
     },
     42, RenderFailure::None, true, false},
    {"ProgressStopsSupersampled", true, 5,
     [](FakeHost& h) {
         h.StopProgressAt = 1;
         h.StopCode = -1;
     },
     -1, RenderFailure::None, true, true},
    {"CopyFails", true, 5, [](FakeHost& h) { h.CopyResult = -77; }, -77, RenderFailure::None, true, true},
};

TEST(RenderOutcome, CodeAndFailureOfEveryEnding) {
    for (const OutcomeCase& c : kOutcomes) {
        for (const bool deep : {false, true}) {
            SCOPED_TRACE(std::string(c.Name) + (deep ? " 16-bit" : " 8-bit"));
            FakeHost host;
            c.Arrange(host);
            // The output's pixels are never read or written when the width is only claimed.
            std::vector<std::uint64_t> pixels(5 * 3);
            ImageBuffer input{}, output{};
            output.Flags = deep ? std::uint32_t{ImageFlag16Bit} : 0u;
            output.PixelData = pixels.data();
            output.RowBytes = 5 * 8;
            output.Width = c.Width;
            output.Height = 3;
            RenderRequest request;
            request.Shape = WaveSine;
            request.WaveHeight = 10 << 16;
            request.WaveWidth = 40 << 16;
            request.Direction = 90 << 16;
            request.Supersampled = c.Supersampled;
            request.SamplesPerAxis = c.Supersampled ? 4 : 1;
            request.Output16Bit = deep;

            const RenderOutcome got = RenderWarp(request, host.Port(&input, &output));
            EXPECT_EQ(got.Code, c.Code);
            EXPECT_EQ(got.Failure, c.Failure);
            EXPECT_EQ(host.Named("ReadPhase").size(), c.PhaseRead ? 1u : 0u);
            EXPECT_EQ(host.Named("NewHandle").size(), c.StripAsked ? 1u : 0u);
            EXPECT_EQ(host.LiveHandles(), 0);  // a strip made is freed on every path
            if (c.Failure == RenderFailure::StripFailed) {
                // The module writes its message next: nothing may come after the failure.
                EXPECT_TRUE(host.Named("Progress").empty());
                const std::string last = host.Ops().back();
                EXPECT_TRUE(last == (c.StripAsked ? "NewHandle" : c.PhaseRead ? "Sine" : "GetCallbackAddress"))
                    << last;
            }
        }
    }
}

}  // namespace
}  // namespace Quivara::Testing

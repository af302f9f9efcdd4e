/*
 * Renders a small 8-bit frame at quality 0 and checks, from the host's recorded calls, where the
 * effect sampled its input.
 */
#include "support/Fixtures.h"

namespace Quivara::Testing {
namespace {

TEST(Smoke, LowQualityPixelSamplesItsDisplacedPosition) {
    auto effect = OpenTestEffect();
    const auto input = PositionFrame(4, 2, Standin::Depth::Bits8);
    Standin::HostImage output(4, 2, Standin::Depth::Bits8);
    Standin::FrameSettings frame;
    frame.Quality = 0;
    effect->GetHost().Recording().Start();
    ASSERT_EQ(effect->Render(input, output, frame), 0);
    const auto samples = CallsNamed(effect->GetHost().Recording().Calls(), "SamplePixel8");
    // 4 x 2 pixels at one sample each give 8; a mismatch ends the test before the indexing below.
    ASSERT_EQ(samples.size(), 8u);
    EXPECT_EQ(samples[0]["x"], 0);
    EXPECT_EQ(samples[0]["y"], -48210);
    EXPECT_EQ(samples[1]["y"], -96160);
}

}  // namespace
}  // namespace Quivara::Testing

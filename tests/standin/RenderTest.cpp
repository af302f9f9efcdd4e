// Whole renders through the module as a host loads it: the position of every sample, the
// order and arguments of the host calls, and every way a render can end early.
#include "support/Fixtures.h"
#include "support/WaveModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace Quivara::Testing {
namespace {

using Standin::Depth;
using Standin::FrameSettings;
using Standin::HostCall;
using Standin::HostImage;
using Standin::HostOp;

// The effect's eight values as the host stores them: pop-up items and Fixed numbers.
struct Values {
    std::int32_t WaveType = 1;
    Fixed Height = 10 << 16;
    Fixed Width = 40 << 16;
    Fixed Direction = 90 << 16;
    Fixed Speed = 1 << 16;
    std::int32_t Pinning = 1;
    Fixed Phase = 0;
    std::int32_t Antialiasing = 1;
};

void Apply(Standin::Effect& e, const Values& v) {
    e.SetValue(1, v.WaveType);
    e.SetValue(2, v.Height);
    e.SetValue(3, v.Width);
    e.SetValue(4, v.Direction);
    e.SetValue(5, v.Speed);
    e.SetValue(6, v.Pinning);
    e.SetValue(7, v.Phase);
    e.SetValue(8, v.Antialiasing);
}

FrameSettings Low() {
    FrameSettings f;
    f.Quality = 0;
    return f;
}

FrameSettings High() {
    FrameSettings f;
    f.Quality = 1;
    return f;
}

struct Position {
    std::int32_t X, Y;
    bool operator==(const Position&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Position& p) { return os << "(" << p.X << ", " << p.Y << ")"; }

// ---- An independent model of where a render samples -----------------------------------
//
// Written from the warp's definition, one double operation at a time, sharing no code with
// the module: it is what the recorded positions are held to. The wave shapes are the
// shared model's.

std::int32_t Wrap(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

std::int32_t T(double v) {
    if (!(v > -2147483649.0 && v < 2147483648.0)) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

std::int32_t R(double v) { return T(v * 65536.0 + (v < 0 ? -0.5 : 0.5)); }

// Every sample of a render in call order: one per output pixel in low quality, s x s per
// output pixel in high quality.
std::vector<Position> ModelSamples(const Values& v, const FrameSettings& f, std::int32_t width, std::int32_t height) {
    const std::int32_t s = f.Quality == 0 ? 1 : v.Antialiasing + 1;
    const ModelTable table = ModelWaveTable(v.WaveType);  // pop-up items number the shapes alike
    const double phasePerPixel = 128.0 / (v.Width / 65536.0);
    const double theta = (Wrap(std::int64_t{v.Direction} - 90 * 65536) / 65536.0) * 0.017453292519943295;
    const double dirCos = std::cos(theta);
    const double dirSin = std::sin(theta);
    const Ratio dsx = f.DownsampleX, dsy = f.DownsampleY, aspect = f.PixelAspect;
    const std::int32_t scaledSin = R((dsx.Numerator * dirSin) / dsx.Denominator);
    const std::int32_t scaledCos = R((dirCos * dsy.Numerator) / dsy.Denominator);
    const std::int32_t displaceX = T((double(scaledSin) * v.Height) / 65536.0);
    const std::int32_t displaceY = T((double(Wrap(-std::int64_t{scaledCos})) * v.Height) / 65536.0);
    // The direct renderer's steps have no division; dividing by 1 changes nothing.
    const std::int32_t rowStep = R((((dsy.Denominator * phasePerPixel) * dirSin) / dsy.Numerator) / s);
    const std::int32_t columnBase = R((((dsx.Denominator * phasePerPixel) * dirCos) / dsx.Numerator) / s);
    const std::int32_t columnStep = T((double(aspect.Numerator) / double(aspect.Denominator)) * columnBase);
    const double start =
        v.Phase / 65536.0 + ((double(f.Time) / double(f.TimeScale)) * -256.0) * (v.Speed / 65536.0);

    const std::int32_t gw = width * s, gh = height * s;
    const std::int32_t p = v.Pinning;
    const bool left = p == 2 || p == 5 || p == 11, right = p == 2 || p == 7 || p == 11;
    const bool top = p == 2 || p == 6 || p == 10, bottom = p == 2 || p == 8 || p == 10, center = p == 3;
    const std::int32_t halfW = gw >> 1, halfH = gh >> 1, pinW = gw / 4, pinH = gh / 4;
    const std::int64_t radiusSq = std::int64_t{pinW} * pinW;
    const std::int32_t step = 65536 / s;
    const std::int32_t offset = s == 1 ? 0 : 32767;

    std::vector<Position> out;
    std::int32_t rowPhase = 0, ypos = 0;
    for (std::int32_t r = 0; r < gh; ++r) {
        std::int32_t rowFactor = 65536;
        if (top && r < pinH) {
            rowFactor = T((double(r) / pinH) * 65536.0);
        } else if (bottom && pinH >= 1 && r >= gh - pinH - 1) {
            rowFactor = T((double(gh - r - 1) / pinH) * 65536.0);
        }
        std::int32_t columnPhase = rowPhase, xpos = 0;
        for (std::int32_t c = 0; c < gw; ++c) {
            columnPhase = Wrap(std::int64_t{columnPhase} + columnStep);
            const std::int32_t w = table[static_cast<std::uint32_t>(T(columnPhase / 65536.0 + start)) & 0xFF];
            std::int32_t columnFactor = 65536;
            if (center) {
                const std::int64_t dx = c - halfW, dy = r - halfH, d2 = dx * dx + dy * dy;
                if (d2 < radiusSq) columnFactor = T((double(d2) / double(radiusSq)) * 65536.0);
            } else if (left && c < pinW) {
                columnFactor = T((double(c) / pinW) * 65536.0);
            } else if (right && pinW >= 1 && c >= gw - pinW - 1) {
                columnFactor = T((double(gw - c - 1) / pinW) * 65536.0);
            }
            const auto weaken = [&](std::int32_t d) {
                const std::int32_t a = T((double(d) * w) / 65536.0);
                const std::int32_t b = T((double(a) * columnFactor) / 65536.0);
                return T((double(b) * rowFactor) / 65536.0);
            };
            out.push_back({Wrap(std::int64_t{xpos} + weaken(displaceX) - offset),
                           Wrap(std::int64_t{ypos} + weaken(displaceY) - offset)});
            xpos = Wrap(std::int64_t{xpos} + step);
        }
        ypos = Wrap(std::int64_t{ypos} + step);
        rowPhase = Wrap(std::int64_t{rowPhase} + rowStep);
    }
    return out;
}

// ---- Rendering with the recording host ---------------------------------------------------

const char* SampleOp(const FrameSettings& f, Depth d) {
    if (f.Quality == 0) return d == Depth::Bits8 ? "SamplePixel8" : "SamplePixel16";
    return d == Depth::Bits8 ? "SampleCallback8" : "SampleCallback16";
}

std::vector<Position> Positions(const std::vector<HostCall>& calls, const std::string& op) {
    std::vector<Position> out;
    for (const HostCall& c : CallsNamed(calls, op)) out.push_back({c["x"].get<std::int32_t>(), c["y"].get<std::int32_t>()});
    return out;
}

::testing::AssertionResult SamePositions(const std::vector<Position>& got, const std::vector<Position>& want,
                                         std::int32_t rowLength) {
    if (got.size() != want.size()) {
        return ::testing::AssertionFailure() << got.size() << " samples, expected " << want.size();
    }
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] != want[i]) {
            return ::testing::AssertionFailure()
                   << "sample (" << i % std::size_t(rowLength) << ", " << i / std::size_t(rowLength) << ") at "
                   << got[i] << ", expected " << want[i];
        }
    }
    return ::testing::AssertionSuccess();
}

// A colour no sample can produce: the position frame's blue is always 7 (or 0 outside).
constexpr Pixel16 Untouched{200 * 257, 201 * 257, 202 * 257, 203 * 257};

bool PixelIsUntouched(const HostImage& image, std::int32_t x, std::int32_t y) {
    if (image.GetDepth() == Depth::Bits8) {
        const Pixel8 p = image.Row<Pixel8>(y)[x];
        return p.Red == 200 && p.Green == 201 && p.Blue == 202 && p.Alpha == 203;
    }
    const Pixel16 p = image.Row<Pixel16>(y)[x];
    return p.Red == Untouched.Red && p.Green == Untouched.Green && p.Blue == Untouched.Blue &&
           p.Alpha == Untouched.Alpha;
}

// Which rows the render wrote: every pixel changed, or every pixel as the host gave it.
::testing::AssertionResult RowsWritten(const HostImage& image, std::int32_t rows) {
    for (std::int32_t y = 0; y < image.Height(); ++y) {
        for (std::int32_t x = 0; x < image.Width(); ++x) {
            if (PixelIsUntouched(image, x, y) != (y >= rows)) {
                return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is "
                                                     << (y >= rows ? "written" : "untouched")
                                                     << "; expected rows 0 to " << rows - 1 << " written";
            }
        }
    }
    return ::testing::AssertionSuccess();
}

bool SameImage(const HostImage& a, const HostImage& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.GetDepth() != b.GetDepth()) return false;
    const std::size_t rowBytes = std::size_t(PixelSize(a.GetDepth())) * std::size_t(a.Width());
    for (std::int32_t y = 0; y < a.Height(); ++y) {
        if (std::memcmp(a.Row<std::uint8_t>(y), b.Row<std::uint8_t>(y), rowBytes) != 0) return false;
    }
    return true;
}

// A render as a host makes it, except that OutFlags and MessageText start as given rather
// than cleared, so that what the effect adds, replaces or leaves is visible.
std::int32_t RenderFrom(Standin::Effect& e, const HostImage& input, HostImage& output, const FrameSettings& f,
                        std::uint32_t presetFlags) {
    HostOutput& out = e.GetHost().Output();
    out.OutFlags = presetFlags;
    std::memset(out.MessageText, 0, sizeof out.MessageText);
    return e.Render(input, output, f, /*keepOutput=*/true);
}

struct Recorded {
    std::int32_t Result;
    std::vector<HostCall> Calls;
};

Recorded RenderRecorded(const Values& v, const FrameSettings& f, std::int32_t width, std::int32_t height, Depth depth) {
    auto effect = OpenTestEffect();
    Apply(*effect, v);
    const HostImage input = PositionFrame(width, height, depth);
    HostImage output(width, height, depth);
    const int handles = effect->GetHost().LiveHandles();  // the effect's GlobalData
    effect->GetHost().Recording().Start();
    Recorded r{effect->Render(input, output, f), effect->GetHost().Recording().Calls()};
    EXPECT_EQ(effect->GetHost().LiveHandles(), handles);
    EXPECT_EQ(effect->GetHost().HeldSuites(), 0);
    return r;
}

constexpr Depth kDepths[] = {Depth::Bits8, Depth::Bits16};
const char* DepthName(Depth d) { return d == Depth::Bits8 ? "8-bit" : "16-bit"; }

// ---- Named samples ---------------------------------------------------------------------------

struct NamedSample {
    const char* Name;
    Values V;
    std::int32_t Quality;
    std::int32_t Width, Height;
    std::int32_t Column, Row;  // of the grid rendered: output pixels, or fine samples
    Position Want;
};

const NamedSample kNamed[] = {
    // Low quality, sine, Wave Height 10, Wave Width 40, Direction 90: ColumnStep 209715.
    {"LowFirstPixel", {}, 0, 20, 2, 0, 0, {0, -48210}},
    {"LowSecondPixel", {}, 0, 20, 2, 1, 0, {65536, -96160}},
    {"LowNearCrest", {}, 0, 20, 2, 19, 0, {1245184, -655160}},
    {"LowAllEdgesRowZeroIsPinned", {.Pinning = 2}, 0, 64, 48, 20, 0, {20 * 65536, 0}},
    {"LowAllEdgesLastRowIsPinned", {.Pinning = 2}, 0, 64, 48, 20, 47, {20 * 65536, 47 * 65536}},
    {"LowAllEdgesCornerWeakenedTwice", {.Pinning = 2}, 0, 64, 48, 1, 1, {65536, 65036}},
    {"LowCenterPixelIsItself", {.Pinning = 3}, 0, 64, 48, 32, 24, {2097152, 1572864}},
    {"LowCenterQuarterStrength", {.Pinning = 3}, 0, 64, 48, 40, 24, {2621440, 1584916}},
    {"LowCenterRimIsFull", {.Pinning = 3}, 0, 64, 48, 48, 24, {3145728, 1988624}},
    // High quality: fine samples sit 32767 before their fine-grid position on both axes.
    {"AntialiasLowFirst", {}, 1, 10, 3, 0, 0, {-32767, -48847}},
    {"AntialiasLowSecond", {}, 1, 10, 3, 1, 0, {1, -80977}},
    {"AntialiasLowThird", {}, 1, 10, 3, 2, 0, {32769, -97007}},
    {"MediumSecond", {.Antialiasing = 2}, 1, 4, 2, 1, 0, {-10922, -64927}},
    {"MediumOutputRowOneStartsOneShort", {.Antialiasing = 2}, 1, 4, 2, 0, 3, {-32767, 16688}},
    {"HighFirst", {.Antialiasing = 3}, 1, 4, 2, 0, 0, {-32767, -32767}},
    {"HighThird", {.Antialiasing = 3}, 1, 4, 2, 2, 0, {1, -64927}},
    {"DirectionZeroSecondRow", {.Direction = 0}, 1, 10, 3, 0, 1, {-16687, 1}},
    {"AllEdgesFineCorner", {.Pinning = 2}, 1, 64, 48, 0, 0, {-32767, -32767}},
    {"AllEdgesFineOneIn", {.Pinning = 2}, 1, 64, 48, 1, 1, {1, -61}},
    {"CenterFineIsItself", {.Pinning = 3}, 1, 64, 48, 64, 48, {2064385, 1540097}},
    {"CenterFineQuarterStrength", {.Pinning = 3}, 1, 64, 48, 80, 48, {2588673, 1544117}},
};

TEST(Render, NamedSamplesLandWhereTheyShouldAtBothDepths) {
    for (const NamedSample& n : kNamed) {
        for (const Depth depth : kDepths) {
            SCOPED_TRACE(std::string(n.Name) + " " + DepthName(depth));
            const FrameSettings f = n.Quality == 0 ? Low() : High();
            const Recorded r = RenderRecorded(n.V, f, n.Width, n.Height, depth);
            ASSERT_EQ(r.Result, 0);
            const std::int32_t s = n.Quality == 0 ? 1 : n.V.Antialiasing + 1;
            const auto samples = Positions(r.Calls, SampleOp(f, depth));
            ASSERT_EQ(samples.size(), std::size_t(n.Width * s) * std::size_t(n.Height * s));
            EXPECT_EQ(samples[std::size_t(n.Row) * std::size_t(n.Width * s) + std::size_t(n.Column)], n.Want);
        }
    }
}

// ---- Every sample of whole frames --------------------------------------------------------------

struct FrameCase {
    std::string Name;
    Values V;
    FrameSettings F;
    std::int32_t Width, Height;
};

FrameSettings Frame(std::int32_t quality, std::int32_t time = 0, std::uint32_t timeScale = 30, Ratio dsx = {1, 1},
                    Ratio dsy = {1, 1}, Ratio aspect = {1, 1}) {
    FrameSettings f;
    f.Quality = quality;
    f.Time = time;
    f.TimeScale = timeScale;
    f.DownsampleX = dsx;
    f.DownsampleY = dsy;
    f.PixelAspect = aspect;
    return f;
}

std::vector<FrameCase> FrameCases() {
    std::vector<FrameCase> cases = {
        {"SineLow", {}, Frame(0), 7, 5},
        {"SineLowAntialias", {}, Frame(1), 7, 5},
        {"SineMedium", {.Antialiasing = 2}, Frame(1), 7, 5},
        {"SineHigh", {.Antialiasing = 3}, Frame(1), 7, 5},
        {"Direction0", {.Direction = 0}, Frame(0), 6, 6},
        {"Direction45", {.Direction = 45 << 16}, Frame(1), 6, 6},
        {"Direction200High", {.Direction = 200 << 16, .Antialiasing = 3}, Frame(1), 5, 4},
        {"DirectionNegative", {.Direction = -(30 << 16) - 12345}, Frame(0), 6, 6},
        {"TimeAndSpeed", {.Speed = 163840, .Phase = 45 << 16}, Frame(0, 15, 30), 6, 3},
        {"BackwardsInTime", {.Speed = -(1 << 16), .Phase = 300 << 16}, Frame(1, -7, 24), 6, 3},
        {"HalfResolution", {.Direction = 60 << 16}, Frame(0, 0, 30, {1, 2}, {1, 2}), 6, 4},
        {"UnevenDownsampling", {.Direction = 30 << 16, .Antialiasing = 2}, Frame(1, 0, 30, {2, 3}, {3, 2}), 5, 4},
        {"PixelAspect", {.Direction = 120 << 16}, Frame(0, 0, 30, {1, 1}, {1, 1}, {10, 11}), 6, 4},
        {"PixelAspectFine", {.Direction = 120 << 16}, Frame(1, 0, 30, {1, 1}, {1, 1}, {4, 3}), 6, 4},
        {"NegativeHeight", {.Height = -(25 << 16), .Direction = 10 << 16}, Frame(0), 6, 4},
        {"FractionalHeightAndWidth", {.Height = 163840 + 777, .Width = 655360 + 12345}, Frame(1), 6, 4},
        // A Wave Width of one pixel: 128 table steps a column, so the phase wraps in 32 bits.
        {"PhaseWrapsAround", {.Width = 1 << 16, .Direction = 80 << 16}, Frame(0), 300, 1},
        // A sample 32000 pixels away, on row 768 and below, passes 2^31 and wraps.
        {"PositionsWrapAround", {.WaveType = 2, .Height = -(32000 << 16), .Direction = 270 << 16}, Frame(0), 1, 800},
        {"CenterFineMedium", {.Pinning = 3, .Antialiasing = 2}, Frame(1), 16, 12},
        // Under four pixels (or fine samples) on an axis there is no ramp on it.
        {"AllEdgesTinyLow", {.Direction = 30 << 16, .Pinning = 2}, Frame(0), 3, 2},
        {"AllEdgesTinyFine", {.Direction = 30 << 16, .Pinning = 2}, Frame(1), 1, 1},
        {"CenterTinyLow", {.Direction = 30 << 16, .Pinning = 3}, Frame(0), 3, 5},
        // A zero downsampling numerator makes the column step INT32_MIN.
        {"ZeroDownsampling", {.Direction = 30 << 16}, Frame(0, 0, 30, {0, 1}, {1, 1}), 5, 3},
    };
    // Each pinning, in both qualities, on a frame with ramps on both axes.
    static const char* const pinNames[] = {"",       "None",  "AllEdges", "Center",     "Separator4", "Left",
                                           "Top",    "Right", "Bottom",   "Separator9", "Horizontal", "Vertical"};
    for (std::int32_t pinning = 1; pinning <= 11; ++pinning) {
        const std::string name = std::string("Pin") + pinNames[pinning];
        cases.push_back({name + "Low", {.Direction = 30 << 16, .Pinning = pinning}, Frame(0), 12, 9});
        cases.push_back({name + "High", {.Direction = 30 << 16, .Pinning = pinning}, Frame(1), 12, 9});
    }
    // Each shape, in both qualities.
    for (std::int32_t type = 1; type <= 9; ++type) {
        const Values v{.WaveType = type, .Height = 7 << 16, .Width = 9 << 16, .Direction = 30 << 16, .Phase = 45 << 16};
        Values medium = v;
        medium.Antialiasing = 2;
        cases.push_back({"Shape" + std::to_string(type) + "Low", v, Frame(0), 9, 3});
        cases.push_back({"Shape" + std::to_string(type) + "Medium", medium, Frame(1), 9, 3});
    }
    return cases;
}

TEST(Render, EverySampleOfWholeFramesMatchesTheModel) {
    for (const FrameCase& c : FrameCases()) {
        for (const Depth depth : kDepths) {
            SCOPED_TRACE(c.Name + " " + DepthName(depth));
            const Recorded r = RenderRecorded(c.V, c.F, c.Width, c.Height, depth);
            ASSERT_EQ(r.Result, 0);
            const std::int32_t s = c.F.Quality == 0 ? 1 : c.V.Antialiasing + 1;
            EXPECT_TRUE(SamePositions(Positions(r.Calls, SampleOp(c.F, depth)),
                                      ModelSamples(c.V, c.F, c.Width, c.Height), c.Width * s));
        }
    }
}

// Nothing of one render reaches the next: the same frame gives the same calls again.
TEST(Render, ConsecutiveRendersAreIdentical) {
    auto effect = OpenTestEffect();
    Apply(*effect, {.WaveType = 8, .Direction = 30 << 16, .Pinning = 2, .Antialiasing = 2});
    const HostImage input = PositionFrame(6, 4, Depth::Bits8);
    std::vector<HostCall> first;
    for (int i = 0; i < 2; ++i) {
        HostImage output(6, 4, Depth::Bits8);
        auto& recording = effect->GetHost().Recording();
        recording.Clear();
        recording.Start();
        ASSERT_EQ(effect->Render(input, output, High()), 0);
        if (i == 0) {
            first = recording.Calls();
        } else {
            EXPECT_EQ(recording.Calls(), first);
        }
    }
}

// ---- Call order and arguments --------------------------------------------------------------

// The set-up's calls and the sine table's 256, as every render with these values makes them.
std::vector<std::string> PreludeOps() {
    std::vector<std::string> ops = {"Cosine", "Sine", "SuiteAcquire", "AngleValue", "SuiteRelease"};
    ops.insert(ops.end(), 256, "Sine");
    return ops;
}

void ExpectPreludeArguments(const std::vector<HostCall>& calls, std::size_t at) {
    EXPECT_EQ(calls[at]["arg"].get<double>(), 0.0);       // Direction 90: no angle
    EXPECT_EQ(calls[at + 1]["arg"].get<double>(), 0.0);
    EXPECT_EQ(calls[at + 2]["name"], "PF AngleParamSuite");
    EXPECT_EQ(calls[at + 2]["version"], 1);
    EXPECT_EQ(calls[at + 3]["param"], 7);  // the Phase slot itself
    EXPECT_EQ(calls[at + 4]["name"], "PF AngleParamSuite");
    EXPECT_EQ(calls[at + 4]["version"], 1);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(calls[at + 5 + std::size_t(i)]["arg"].get<double>(), (i * 6.283185307179586) * (1.0 / 256));
    }
}

TEST(Render, LowQualityCallOrder) {
    for (const Depth depth : kDepths) {
        SCOPED_TRACE(DepthName(depth));
        const Recorded r = RenderRecorded({}, Low(), 4, 3, depth);
        ASSERT_EQ(r.Result, 0);
        std::vector<std::string> want = PreludeOps();
        for (int y = 0; y < 3; ++y) {
            want.insert(want.end(), 4, SampleOp(Low(), depth));
            want.push_back("Progress");
        }
        ASSERT_EQ(Ops(r.Calls), want);
        ExpectPreludeArguments(r.Calls, 0);
        const auto progress = CallsNamed(r.Calls, "Progress");
        for (int y = 0; y < 3; ++y) {
            EXPECT_EQ(progress[std::size_t(y)]["done"], y + 1);
            EXPECT_EQ(progress[std::size_t(y)]["total"], 3);
        }
    }
}

TEST(Render, HighQualityCallOrder) {
    struct Variant {
        Depth D;
        std::int32_t CallbackId;
        std::uint64_t StripBytes;  // (2 x 10 + 1) pixels a row, two rows
    };
    for (const Variant v : {Variant{Depth::Bits8, 2, 168}, Variant{Depth::Bits16, 31, 336}}) {
        SCOPED_TRACE(DepthName(v.D));
        const Recorded r = RenderRecorded({}, High(), 10, 3, v.D);
        ASSERT_EQ(r.Result, 0);
        std::vector<std::string> want = {"GetCallbackAddress"};
        const auto prelude = PreludeOps();
        want.insert(want.end(), prelude.begin(), prelude.end());
        want.push_back("NewHandle");
        want.push_back("LockHandle");
        for (int r6 = 0; r6 < 6; ++r6) {
            want.insert(want.end(), 20, SampleOp(High(), v.D));
            if (r6 % 2 == 1) want.push_back("CopyImage");  // each output row before its Progress
            want.push_back("Progress");
        }
        want.push_back("DisposeHandle");
        ASSERT_EQ(Ops(r.Calls), want);
        EXPECT_EQ(r.Calls[0]["id"], v.CallbackId);
        EXPECT_FALSE(r.Calls[0].contains("quality"));  // both passed as 0
        EXPECT_FALSE(r.Calls[0].contains("flags"));
        ExpectPreludeArguments(r.Calls, 1);
        EXPECT_EQ(CallsNamed(r.Calls, "NewHandle")[0]["size"].get<std::uint64_t>(), v.StripBytes);
    }
}

TEST(Render, ProgressCountsFineRowsAndEachStripIsCopiedOntoItsRow) {
    struct Case {
        const char* Name;
        std::int32_t Antialiasing, Width, Height;
    };
    for (const Case c : {Case{"10x3Low", 1, 10, 3}, Case{"4x2Medium", 2, 4, 2}, Case{"3x2High", 3, 3, 2}}) {
        for (const Depth depth : kDepths) {
            SCOPED_TRACE(std::string(c.Name) + " " + DepthName(depth));
            const std::int32_t s = c.Antialiasing + 1;
            const Recorded r = RenderRecorded({.Antialiasing = c.Antialiasing}, High(), c.Width, c.Height, depth);
            ASSERT_EQ(r.Result, 0);
            std::vector<HostCall> want;
            for (std::int32_t fine = 0; fine < s * c.Height; ++fine) {
                if (fine % s == s - 1) {
                    const std::int32_t j = fine / s;
                    want.push_back({{"op", "CopyImage"},
                                    {"src", {0, 0, s * c.Width, s}},  // the whole strip, always
                                    {"dst", {0, j, c.Width, j + 1}}});
                }
                want.push_back({{"op", "Progress"}, {"done", fine + 1}, {"total", s * c.Height}});
            }
            std::vector<HostCall> got;
            for (const HostCall& call : r.Calls) {
                if (call["op"] == "CopyImage" || call["op"] == "Progress") got.push_back(call);
            }
            EXPECT_EQ(got, want);
        }
    }
}

TEST(Render, EmptyFrames) {
    for (const Depth depth : kDepths) {
        SCOPED_TRACE(DepthName(depth));
        {
            SCOPED_TRACE("low quality, no columns");
            const Recorded r = RenderRecorded({}, Low(), 0, 3, depth);
            EXPECT_EQ(r.Result, 0);
            EXPECT_TRUE(CallsNamed(r.Calls, SampleOp(Low(), depth)).empty());
            const auto progress = CallsNamed(r.Calls, "Progress");
            ASSERT_EQ(progress.size(), 3u);
            for (int y = 0; y < 3; ++y) {
                EXPECT_EQ(progress[std::size_t(y)]["done"], y + 1);
                EXPECT_EQ(progress[std::size_t(y)]["total"], 3);
            }
        }
        {
            SCOPED_TRACE("low quality, no rows");
            const Recorded r = RenderRecorded({}, Low(), 5, 0, depth);
            EXPECT_EQ(r.Result, 0);
            EXPECT_TRUE(CallsNamed(r.Calls, "Progress").empty());
        }
        {
            SCOPED_TRACE("high quality, no rows: the strip is allocated and freed");
            const Recorded r = RenderRecorded({}, High(), 5, 0, depth);
            EXPECT_EQ(r.Result, 0);
            const auto ops = Ops(r.Calls);
            const std::vector<std::string> tail(ops.end() - 3, ops.end());
            EXPECT_EQ(tail, (std::vector<std::string>{"NewHandle", "LockHandle", "DisposeHandle"}));
            EXPECT_TRUE(CallsNamed(r.Calls, "Progress").empty());
            EXPECT_TRUE(CallsNamed(r.Calls, "CopyImage").empty());
        }
    }
}

// The strip carries the output's depth: a 16-bit strip read as 8-bit would reach the
// output as the bytes of its channels, not as the layer's colour.
TEST(Render, StripIsCopiedAtTheOutputsDepth) {
    for (const Depth depth : kDepths) {
        for (const std::int32_t aa : {1, 2, 3}) {
            SCOPED_TRACE(std::string(DepthName(depth)) + " antialiasing " + std::to_string(aa));
            auto effect = OpenTestEffect();
            Apply(*effect, {.Height = 1 << 16, .Direction = 30 << 16, .Antialiasing = aa});
            HostImage input(8, 6, depth);
            input.Fill(Pixel16{40000, 1234, 65535, 65535});
            HostImage output(8, 6, depth);
            ASSERT_EQ(effect->Render(input, output, High()), 0);
            const HostImage want = [&] {
                HostImage one(1, 1, depth);
                one.Fill(Pixel16{40000, 1234, 65535, 65535});
                return one;
            }();
            int opaque = 0;
            for (std::int32_t y = 0; y < 6; ++y) {
                for (std::int32_t x = 0; x < 8; ++x) {
                    if (depth == Depth::Bits8) {
                        const Pixel8 p = output.Row<Pixel8>(y)[x], w = want.Row<Pixel8>(0)[0];
                        ASSERT_TRUE(p.Red == w.Red && p.Green == w.Green && p.Blue == w.Blue) << x << ", " << y;
                        opaque += p.Alpha == 255;
                    } else {
                        const Pixel16 p = output.Row<Pixel16>(y)[x];
                        ASSERT_TRUE(p.Red == 40000 && p.Green == 1234 && p.Blue == 65535) << x << ", " << y;
                        opaque += p.Alpha == 65535;
                    }
                }
            }
            EXPECT_GT(opaque, 0);
        }
    }
}

// ---- Failure paths ---------------------------------------------------------------------------

constexpr std::uint32_t HostsOwnFlag = 0x4;  // set by the host before the render
constexpr char AcquireMessage[] = "Not able to acquire KVFX Suite.";
constexpr char ReleaseMessage[] = "Not able to release KVFX Suite.";
constexpr char MemoryMessage[] = "insufficient memory for Quivara.";

struct RenderFault {
    const char* Name;
    std::int32_t Quality;
    std::int32_t Width, Height;
    void (*Arrange)(Standin::Host&);
    std::int32_t Want;
    const char* Message;
    std::uint32_t WantFlags;  // OutFlags afterwards, from HostsOwnFlag
    std::int32_t RowsWritten;
    int Samples, Progress, Copies;
    bool Strip;  // a strip was allocated, so it must have been freed
};

const RenderFault kFaults[] = {
    // The suite failures OR ShowMessage in; with no provider the release's message stands.
    {"NoSuiteProviderLow", 0, 10, 3, [](Standin::Host& h) { h.SetSuiteMode(Standin::SuiteMode::NoProvider); },
     516, ReleaseMessage, 0x104, 0, 0, 0, 0, false},
    {"NoSuiteProviderHigh", 1, 10, 3, [](Standin::Host& h) { h.SetSuiteMode(Standin::SuiteMode::NoProvider); },
     516, ReleaseMessage, 0x104, 0, 0, 0, 0, false},
    {"ProviderStoresNothingLow", 0, 10, 3,
     [](Standin::Host& h) { h.SetSuiteMode(Standin::SuiteMode::StoresNothing); }, 516, AcquireMessage, 0x104, 0, 0,
     0, 0, false},
    {"ProviderStoresNothingHigh", 1, 10, 3,
     [](Standin::Host& h) { h.SetSuiteMode(Standin::SuiteMode::StoresNothing); }, 516, AcquireMessage, 0x104, 0, 0,
     0, 0, false},
    // AngleValue's own code, and no message of the effect's.
    {"AngleValueFailsLow", 0, 10, 3, [](Standin::Host& h) { h.Recording().FailAt({HostOp::AngleValue, 1, -1701}); },
     -1701, "", HostsOwnFlag, 0, 0, 0, 0, false},
    {"AngleValueFailsHigh", 1, 10, 3, [](Standin::Host& h) { h.Recording().FailAt({HostOp::AngleValue, 1, -1701}); },
     -1701, "", HostsOwnFlag, 0, 0, 0, 0, false},
    // The memory failure replaces OutFlags with ShowMessage alone.
    {"NoMemoryForTheStrip", 1, 10, 3, [](Standin::Host& h) { h.Recording().FailAt({HostOp::NewHandle, 1}); }, -108,
     MemoryMessage, 0x100, 0, 0, 0, 0, false},
    // Kept on purpose: a final render of width 0 has no strip to make, and the effect has
    // always answered it with 516 and the memory message. Hosts expect exactly that; the
    // tool is the place to explain it to its users, not the module.
    {"ZeroWidthOutput", 1, 0, 3, [](Standin::Host&) {}, 516, MemoryMessage, 0x100, 0, 0, 0, 0, false},
    // Copies: rows before the failed one are complete; no message.
    {"FirstCopyFails", 1, 10, 3, [](Standin::Host& h) { h.Recording().FailAt({HostOp::CopyImage, 1, -77}); }, -77,
     "", HostsOwnFlag, 0, 40, 1, 1, true},
    {"SecondCopyFails", 1, 10, 3, [](Standin::Host& h) { h.Recording().FailAt({HostOp::CopyImage, 2, -77}); }, -77,
     "", HostsOwnFlag, 1, 80, 3, 2, true},
    // Progress: the code at once; fine rows since the last copy are dropped.
    {"StopAtFirstFineRow", 1, 10, 3,
     [](Standin::Host& h) { h.SetProgress([](std::int32_t done, std::int32_t) { return done == 1 ? -1 : 0; }); }, -1,
     "", HostsOwnFlag, 0, 20, 1, 0, true},
    {"StopAfterFineRowTwo", 1, 10, 3,
     [](Standin::Host& h) { h.SetProgress([](std::int32_t done, std::int32_t) { return done == 3 ? 42 : 0; }); }, 42,
     "", HostsOwnFlag, 1, 60, 3, 1, true},
    {"StopAfterTheLastFineRow", 1, 10, 3,
     [](Standin::Host& h) { h.SetProgress([](std::int32_t done, std::int32_t) { return done == 6 ? 42 : 0; }); }, 42,
     "", HostsOwnFlag, 3, 120, 6, 3, true},
    {"StopAfterRowFiveLow", 0, 10, 8,
     [](Standin::Host& h) { h.SetProgress([](std::int32_t done, std::int32_t) { return done == 6 ? 42 : 0; }); }, 42,
     "", HostsOwnFlag, 6, 60, 6, 0, false},
    {"StopAfterFirstRowLow", 0, 10, 8,
     [](Standin::Host& h) { h.Recording().FailAt({HostOp::Progress, 1, 9}); }, 9, "", HostsOwnFlag, 1, 10, 1, 0,
     false},
};

class RenderFails : public ::testing::TestWithParam<std::tuple<RenderFault, Depth>> {};

TEST_P(RenderFails, WithItsCodeMessageAndFlagsAndFreesEverything) {
    const auto& [c, depth] = GetParam();
    auto effect = OpenTestEffect();
    Standin::Host& host = effect->GetHost();
    c.Arrange(host);
    const HostImage input = PositionFrame(c.Width, c.Height, depth);
    HostImage output(c.Width, c.Height, depth);
    output.Fill(Untouched);
    const int handles = host.LiveHandles();  // the effect's GlobalData
    host.Recording().Start();
    const FrameSettings f = c.Quality == 0 ? Low() : High();

    EXPECT_EQ(RenderFrom(*effect, input, output, f, HostsOwnFlag), c.Want);
    EXPECT_EQ(host.Message(), c.Message);
    EXPECT_EQ(host.Output().OutFlags, c.WantFlags);
    EXPECT_TRUE(RowsWritten(output, c.RowsWritten));
    EXPECT_EQ(host.LiveHandles(), handles);
    EXPECT_EQ(host.HeldSuites(), 0);

    const auto& calls = host.Recording().Calls();
    EXPECT_EQ(CallsNamed(calls, SampleOp(f, depth)).size(), std::size_t(c.Samples));
    EXPECT_EQ(CallsNamed(calls, "Progress").size(), std::size_t(c.Progress));
    EXPECT_EQ(CallsNamed(calls, "CopyImage").size(), std::size_t(c.Copies));
    EXPECT_EQ(CallsNamed(calls, "DisposeHandle").size(), c.Strip ? 1u : 0u);
    if (c.Strip) {
        EXPECT_EQ(Ops(calls).back(), "DisposeHandle");  // freed last, after whatever ended the loop
    }
    // The memory message is string 12 of the effect's table.
    const auto strings = CallsNamed(calls, "GetString");
    if (std::string(c.Message) == MemoryMessage) {
        ASSERT_EQ(strings.size(), 1u);
        EXPECT_EQ(strings[0]["index"], 12);
    } else {
        EXPECT_TRUE(strings.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(AllPaths, RenderFails, ::testing::Combine(::testing::ValuesIn(kFaults), ::testing::ValuesIn(kDepths)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).Name) +
                                    (std::get<1>(info.param) == Depth::Bits8 ? "_8" : "_16");
                         });

// A host that translates the memory message shows its own text.
TEST(Render, MemoryMessageIsTheLocalizedString) {
    auto effect = std::make_unique<Standin::Effect>(TestModule());
    effect->GetHost().OverrideString(12, "Nicht genug Speicher für Quivara.");
    effect->Open();
    effect->GetHost().Recording().FailAt({HostOp::NewHandle, 1});
    const HostImage input = PositionFrame(4, 2, Depth::Bits8);
    HostImage output(4, 2, Depth::Bits8);
    EXPECT_EQ(effect->Render(input, output, High()), -108);
    EXPECT_EQ(effect->GetHost().Message(), "Nicht genug Speicher für Quivara.");
}

// A fine grid or a strip beyond what the host's records can describe is refused as a memory
// failure, and the host is never asked for the block.
TEST(Render, FramesTooWideForAStripAreRefusedWithoutAskingForMemory) {
    struct Wide {
        const char* Name;
        Depth D;
        std::int32_t Antialiasing;
        std::int32_t Width;
        bool Asked;            // the strip fits in 31 bits and the host is asked (and refuses)
        std::uint64_t Bytes;
    };
    const Wide cases[] = {
        {"FineWidthPast32Bits", Depth::Bits8, 3, 600000000, false, 0},
        {"StripPast31Bits8", Depth::Bits8, 3, 33554432, false, 0},
        {"LargestStrip8", Depth::Bits8, 3, 33554431, true, 2147483600},
        {"StripPast31Bits16", Depth::Bits16, 3, 16777216, false, 0},
        {"LargestStrip16", Depth::Bits16, 3, 16777215, true, 2147483552},
        {"StripPast31BitsMedium16", Depth::Bits16, 2, 29826162, false, 0},
    };
    for (const Wide& w : cases) {
        SCOPED_TRACE(w.Name);
        auto effect = OpenTestEffect();
        Standin::Host& host = effect->GetHost();
        Apply(*effect, {.Antialiasing = w.Antialiasing});
        // Should the module ask for a block this large anyway, the host has none.
        host.Recording().FailAt({HostOp::NewHandle, 1, 0, true});
        const int handles = host.LiveHandles();
        host.Recording().Start();
        const HostImage input = PositionFrame(1, 1, w.D);
        HostImage output(1, 1, w.D);
        // Only the record claims the width: no pixel of it may be reached before the refusal.
        output.Buffer().Width = w.Width;
        output.Buffer().Extent.Right = w.Width;
        const std::int32_t rc = RenderFrom(*effect, input, output, High(), HostsOwnFlag);
        output.Buffer().Width = 1;
        output.Buffer().Extent.Right = 1;
        EXPECT_EQ(rc, -108);
        EXPECT_EQ(host.Message(), MemoryMessage);
        EXPECT_EQ(host.Output().OutFlags, 0x100u);
        const auto asked = CallsNamed(host.Recording().Calls(), "NewHandle");
        if (w.Asked) {
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0]["size"].get<std::uint64_t>(), w.Bytes);
        } else {
            EXPECT_TRUE(asked.empty());
        }
        EXPECT_EQ(host.LiveHandles(), handles);
        EXPECT_EQ(host.HeldSuites(), 0);
        EXPECT_TRUE(CallsNamed(host.Recording().Calls(), SampleOp(High(), w.D)).empty());
    }
}

// ---- Deliberate behaviour for values the host should never send ----------------------------

// Output records with no pixels whatever else they claim: a zero width with row bytes but
// no pixel memory, and sizes so negative that s times them passes 32 bits. Each renders as
// the empty output of its axis does (both were found by fuzzing: an address formed from no
// memory, and a fine-grid size that overflowed).
TEST(Render, OutputsWithoutPixelsRenderLikeEmptyOnes) {
    struct Empty {
        const char* Name;
        FrameSettings F;
        std::int32_t Antialiasing;
        std::int32_t Width, Height;  // of the record; it has no pixel memory
        std::int32_t LikeWidth, LikeHeight;  // the host image it renders like
        std::int32_t Want;
    };
    const Empty cases[] = {
        {"LowNoColumnsNoMemory", Low(), 1, 0, 3, 0, 3, 0},
        {"HighMostNegativeWidthLow", High(), 1, INT32_MIN, 2, 0, 2, 516},
        {"HighMostNegativeWidthMedium", High(), 2, INT32_MIN, 2, 0, 2, 516},
        {"HighMostNegativeWidthHigh", High(), 3, INT32_MIN / 3, 2, 0, 2, 516},
        {"HighMostNegativeHeight", High(), 2, 3, INT32_MIN, 3, 0, 0},
    };
    const auto record = [](const Values& v, const FrameSettings& f, ImageBuffer output, Depth depth) {
        auto effect = OpenTestEffect();
        Apply(*effect, v);
        const HostImage input = PositionFrame(4, 4, depth);
        const int handles = effect->GetHost().LiveHandles();
        effect->GetHost().Recording().Start();
        Recorded r{effect->Render(input.Buffer(), output, f), effect->GetHost().Recording().Calls()};
        EXPECT_EQ(effect->GetHost().LiveHandles(), handles);
        EXPECT_EQ(effect->GetHost().HeldSuites(), 0);
        return r;
    };
    for (const Empty& c : cases) {
        for (const Depth depth : kDepths) {
            SCOPED_TRACE(std::string(c.Name) + " " + DepthName(depth));
            const Values v{.Antialiasing = c.Antialiasing};
            ImageBuffer output{};
            output.Flags = depth == Depth::Bits16 ? std::uint32_t{ImageFlag16Bit} : 0u;
            output.Width = c.Width;
            output.Height = c.Height;
            output.RowBytes = 32;
            const Recorded got = record(v, c.F, output, depth);
            HostImage empty(c.LikeWidth, c.LikeHeight, depth);
            const Recorded like = record(v, c.F, empty.Buffer(), depth);
            EXPECT_EQ(got.Result, c.Want);
            EXPECT_EQ(like.Result, c.Want);
            EXPECT_EQ(got.Calls, like.Calls);
        }
    }
}

// A render's table starts zeroed, so a Wave Type that is no shape displaces nothing.
TEST(Render, WaveTypeOutsideTheShapesRendersTheLayerUndisplaced) {
    for (const std::int32_t type : {0, 10, -1}) {
        for (const Depth depth : kDepths) {
            SCOPED_TRACE(std::to_string(type) + " " + DepthName(depth));
            {
                auto effect = OpenTestEffect();
                Apply(*effect, {.WaveType = type, .Direction = 30 << 16});
                const HostImage input = PositionFrame(6, 4, depth);
                HostImage output(6, 4, depth);
                effect->GetHost().Recording().Start();
                ASSERT_EQ(effect->Render(input, output, Low()), 0);
                const auto& calls = effect->GetHost().Recording().Calls();
                std::vector<Position> own;
                for (std::int32_t y = 0; y < 4; ++y) {
                    for (std::int32_t x = 0; x < 6; ++x) own.push_back({x * 65536, y * 65536});
                }
                EXPECT_TRUE(SamePositions(Positions(calls, SampleOp(Low(), depth)), own, 6));
                EXPECT_EQ(CallsNamed(calls, "Sine").size(), 1u);  // the direction's only
                EXPECT_TRUE(CallsNamed(calls, "SquareRoot").empty());
                // Each pixel sampled at its own centre is the layer's pixel, row padding and all.
                EXPECT_TRUE(SameImage(output, input));
            }
            {
                const Recorded r =
                    RenderRecorded({.WaveType = type, .Direction = 30 << 16, .Antialiasing = 2}, High(), 4, 2, depth);
                ASSERT_EQ(r.Result, 0);
                std::vector<Position> own;
                for (std::int32_t y = 0; y < 6; ++y) {
                    for (std::int32_t x = 0; x < 12; ++x) own.push_back({x * 21845 - 32767, y * 21845 - 32767});
                }
                EXPECT_TRUE(SamePositions(Positions(r.Calls, SampleOp(High(), depth)), own, 12));
            }
        }
    }
}

// Output rows start at whole pixels, (row bytes / pixel size) rounded down apart, whatever
// the row bytes' sign; the direct renderer writes the output through those addresses.
TEST(Render, DirectRendererStepsOutputRowsByWholePixels) {
    constexpr std::int32_t W = 5, H = 3;
    struct Stride {
        const char* Name;
        std::int32_t ExtraBytes;  // added to the image's own row bytes, before the sign
        bool BottomUp;            // rows run towards lower addresses
        std::int32_t PixelsApart;  // between row starts, in pixels of the image's own layout
    };
    const std::int32_t own = W + HostImage::RowPadPixels;
    const Stride strides[] = {
        {"Padded", 0, false, own},
        {"NotAMultipleOfThePixel", -1, false, own - 1},
        {"BottomUp", 0, true, -own},
        {"BottomUpNotAMultiple", -1, true, -own},  // -(own * size) + 1 rounds down to -own
    };
    for (const Depth depth : kDepths) {
        for (const Stride& st : strides) {
            SCOPED_TRACE(std::string(st.Name) + " " + DepthName(depth));
            const std::int32_t size = PixelSize(depth);
            auto effect = OpenTestEffect();
            Apply(*effect, {.WaveType = 0});  // every pixel samples its own centre
            const HostImage input = PositionFrame(W, H, depth);
            HostImage output(W, H, depth);
            output.Fill(Untouched);
            auto* first = output.Row<std::uint8_t>(0);
            ImageBuffer& b = output.Buffer();
            const std::int32_t rowBytes = b.RowBytes + st.ExtraBytes;
            b.RowBytes = st.BottomUp ? -rowBytes : rowBytes;
            std::uint8_t* top = st.BottomUp ? first + std::ptrdiff_t{H - 1} * own * size : first;
            b.PixelData = top;
            const std::int32_t rc = effect->Render(input, output, Low());
            b.RowBytes = own * size;
            b.PixelData = first;
            ASSERT_EQ(rc, 0);
            for (std::int32_t y = 0; y < H; ++y) {
                const std::uint8_t* row = top + std::ptrdiff_t{y} * st.PixelsApart * size;
                EXPECT_EQ(std::memcmp(row, input.Row<std::uint8_t>(y), std::size_t(W * size)), 0) << "row " << y;
            }
        }
    }
}

// A factor of 0 or less, or an unbounded one, has no strip: refused before any host call
// but the message's own.
TEST(Render, AntialiasingOutsideLowToHighIsRefusedFirst) {
    for (const std::int32_t aa : {0, 4, -1, std::numeric_limits<std::int32_t>::min(),
                                  std::numeric_limits<std::int32_t>::max()}) {
        for (const Depth depth : kDepths) {
            SCOPED_TRACE(std::to_string(aa) + " " + DepthName(depth));
            auto effect = OpenTestEffect();
            Standin::Host& host = effect->GetHost();
            Apply(*effect, {.Antialiasing = aa});
            const HostImage input = PositionFrame(5, 3, depth);
            HostImage output(5, 3, depth);
            output.Fill(Untouched);
            const int handles = host.LiveHandles();
            host.Recording().Start();
            EXPECT_EQ(RenderFrom(*effect, input, output, High(), HostsOwnFlag), 516);
            EXPECT_NE(host.Output().OutFlags & 0x100u, 0u);
            EXPECT_NE(host.Message().find("Antialiasing"), std::string::npos) << host.Message();
            const auto ops = Ops(host.Recording().Calls());
            ASSERT_FALSE(ops.empty());
            for (const std::string& op : ops) EXPECT_TRUE(op == "CopyText" || op == "FormatText") << op;
            EXPECT_TRUE(RowsWritten(output, 0));
            EXPECT_EQ(host.LiveHandles(), handles);
            EXPECT_EQ(host.HeldSuites(), 0);
        }
    }
    // Low quality never reads the parameter.
    const Recorded r = RenderRecorded({.Antialiasing = 0}, Low(), 5, 3, Depth::Bits8);
    EXPECT_EQ(r.Result, 0);
    EXPECT_EQ(CallsNamed(r.Calls, "SamplePixel8").size(), 15u);
}

// A host that hands out no sampling callback still has its plain sampler; the render is
// the same, sample for sample and pixel for pixel.
TEST(Render, WithoutSamplingCallbacksTheSupersampledRendererUsesThePlainSampler) {
    for (const Depth depth : kDepths) {
        for (const std::int32_t aa : {1, 3}) {
            SCOPED_TRACE(std::string(DepthName(depth)) + " antialiasing " + std::to_string(aa));
            const Values v{.Direction = 30 << 16, .Pinning = 2, .Antialiasing = aa};
            const HostImage input = PositionFrame(7, 5, depth);

            auto normal = OpenTestEffect();
            Apply(*normal, v);
            HostImage want(7, 5, depth);
            normal->GetHost().Recording().Start();
            ASSERT_EQ(normal->Render(input, want, High()), 0);

            auto bare = OpenTestEffect();
            Apply(*bare, v);
            bare->GetHost().SetNoSampleCallbacks(true);
            HostImage got(7, 5, depth);
            const int handles = bare->GetHost().LiveHandles();
            bare->GetHost().Recording().Start();
            ASSERT_EQ(bare->Render(input, got, High()), 0);

            const auto& calls = bare->GetHost().Recording().Calls();
            const char* plain = depth == Depth::Bits8 ? "SamplePixel8" : "SamplePixel16";
            EXPECT_TRUE(CallsNamed(calls, SampleOp(High(), depth)).empty());
            EXPECT_TRUE(SamePositions(Positions(calls, plain),
                                      Positions(normal->GetHost().Recording().Calls(), SampleOp(High(), depth)),
                                      7 * (aa + 1)));
            EXPECT_EQ(CallsNamed(calls, "CopyImage").size(), 5u);
            EXPECT_TRUE(SameImage(got, want));
            EXPECT_EQ(bare->GetHost().LiveHandles(), handles);
        }
    }
}

}  // namespace
}  // namespace Quivara::Testing

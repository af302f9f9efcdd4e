// The per-render set-up: the quantities it derives from the request, the pin geometry and
// factors, and where in it the host is called.
#include "FakeHost.h"
#include "WarpSetup.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace Quivara::Testing {
namespace {

constexpr std::int32_t Int32Min = std::numeric_limits<std::int32_t>::min();
constexpr Fixed Deg(double degrees) { return static_cast<Fixed>(degrees * 65536); }

constexpr PinEdges NoPins{};
constexpr PinEdges AllEdges{.Left = true, .Right = true, .Top = true, .Bottom = true};
constexpr PinEdges Center{.Center = true};

// A request at the effect's defaults and a host, ready for one set-up.
struct Scene {
    FakeHost Host;
    RenderRequest Request;
    WarpSetup Setup{};
    WaveTable Table{};

    Scene() {
        Request.Shape = WaveSine;
        Request.WaveHeight = 10 << 16;
        Request.WaveWidth = 40 << 16;
        Request.Direction = 90 << 16;
        Request.WaveSpeed = 1 << 16;
        Request.TimeScale = 30;
    }

    std::int32_t Prepare(std::int32_t width, std::int32_t height, std::int32_t samples = 1) {
        return PrepareWarp(Request, Host.Port(), width, height, samples, Setup, Table);
    }
};

struct SetupCase {
    const char* Name;
    // What differs from the defaults.
    Fixed Direction = 90 << 16;
    Fixed Height = 10 << 16;
    Fixed Width = 40 << 16;
    Fixed Speed = 1 << 16;
    Fixed Phase = 0;
    std::int32_t Time = 0;
    std::uint32_t TimeScale = 30;
    Ratio DownsampleX{1, 1};
    Ratio DownsampleY{1, 1};
    Ratio Aspect{1, 1};
    std::int32_t Samples = 1;
    // What it must give.
    Fixed ScaledSin, ScaledCos, DisplaceX, DisplaceY, RowStep, ColumnStepBase, ColumnStep;
    double TimeTerm = 0, StartPhase = 0;
};

const SetupCase kSetups[] = {
    {.Name = "Defaults",
     .ScaledSin = 0, .ScaledCos = 65536, .DisplaceX = 0, .DisplaceY = -655360,
     .RowStep = 0, .ColumnStepBase = 209715, .ColumnStep = 209715},
    {.Name = "HalfResolution", .DownsampleX = {1, 2}, .DownsampleY = {1, 2},
     .ScaledSin = 0, .ScaledCos = 32768, .DisplaceX = 0, .DisplaceY = -327680,
     .RowStep = 0, .ColumnStepBase = 419430, .ColumnStep = 419430},
    // The pixel aspect scales the column step only.
    {.Name = "PixelAspect10Over11", .Aspect = {10, 11},
     .ScaledSin = 0, .ScaledCos = 65536, .DisplaceX = 0, .DisplaceY = -655360,
     .RowStep = 0, .ColumnStepBase = 209715, .ColumnStep = 190650},
    // cos(-90 degrees) is a tiny non-zero number that rounding removes.
    {.Name = "DirectionZero", .Direction = 0,
     .ScaledSin = -65536, .ScaledCos = 0, .DisplaceX = -655360, .DisplaceY = 0,
     .RowStep = -209715, .ColumnStepBase = 0, .ColumnStep = 0},
    {.Name = "Direction45HalfASecondInPhase30", .Direction = 45 << 16, .Phase = 30 << 16, .Time = 15,
     .ScaledSin = -46341, .ScaledCos = 46341, .DisplaceX = -463410, .DisplaceY = -463410,
     .RowStep = -148291, .ColumnStepBase = 148291, .ColumnStep = 148291, .TimeTerm = -128, .StartPhase = -98},
    {.Name = "NegativeHeight", .Height = -(10 << 16),
     .ScaledSin = 0, .ScaledCos = 65536, .DisplaceX = 0, .DisplaceY = 655360,
     .RowStep = 0, .ColumnStepBase = 209715, .ColumnStep = 209715},
    // One degree of Phase is one table step; the time term runs backwards at Wave Speed.
    {.Name = "SpeedTimeAndNegativePhase", .Speed = 163840, .Phase = -819200, .Time = 45,
     .ScaledSin = 0, .ScaledCos = 65536, .DisplaceX = 0, .DisplaceY = -655360,
     .RowStep = 0, .ColumnStepBase = 209715, .ColumnStep = 209715, .TimeTerm = -960, .StartPhase = -972.5},
    {.Name = "UnequalDownsampling", .Direction = 45 << 16, .DownsampleX = {1, 2}, .DownsampleY = {1, 3},
     .ScaledSin = -23170, .ScaledCos = 15447, .DisplaceX = -231700, .DisplaceY = -154470,
     .RowStep = -444873, .ColumnStepBase = 296582, .ColumnStep = 296582},
    // On a fine grid the step is divided before rounding; the displacement stays in output pixels.
    {.Name = "FineGridLow", .Samples = 2,
     .ScaledSin = 0, .ScaledCos = 65536, .DisplaceX = 0, .DisplaceY = -655360,
     .RowStep = 0, .ColumnStepBase = 104858, .ColumnStep = 104858},
    {.Name = "FineGridMedium", .Samples = 3,
     .ScaledSin = 0, .ScaledCos = 65536, .DisplaceX = 0, .DisplaceY = -655360,
     .RowStep = 0, .ColumnStepBase = 69905, .ColumnStep = 69905},
    {.Name = "FineGridHigh", .Samples = 4,
     .ScaledSin = 0, .ScaledCos = 65536, .DisplaceX = 0, .DisplaceY = -655360,
     .RowStep = 0, .ColumnStepBase = 52429, .ColumnStep = 52429},
    {.Name = "FineGridDirectionZero", .Direction = 0, .Samples = 2,
     .ScaledSin = -65536, .ScaledCos = 0, .DisplaceX = -655360, .DisplaceY = 0,
     .RowStep = -104858, .ColumnStepBase = 0, .ColumnStep = 0},
    {.Name = "FineGridEverythingAtOnce", .Direction = 45 << 16, .DownsampleX = {1, 2}, .DownsampleY = {1, 3},
     .Aspect = {3, 2}, .Samples = 3,
     .ScaledSin = -23170, .ScaledCos = 15447, .DisplaceX = -231700, .DisplaceY = -154470,
     .RowStep = -148291, .ColumnStepBase = 98861, .ColumnStep = 148291},
    // Degenerate host values: an infinite or not-a-number step becomes INT32_MIN.
    {.Name = "ZeroHorizontalDownsampling", .DownsampleX = {0, 1},
     .ScaledSin = 0, .ScaledCos = 65536, .DisplaceX = 0, .DisplaceY = -655360,
     .RowStep = 0, .ColumnStepBase = Int32Min, .ColumnStep = Int32Min},
    {.Name = "ZeroVerticalDownsampling", .DownsampleY = {0, 1},
     .ScaledSin = 0, .ScaledCos = 0, .DisplaceX = 0, .DisplaceY = 0,
     .RowStep = Int32Min, .ColumnStepBase = 209715, .ColumnStep = 209715},
    {.Name = "StepBeyond32Bits", .Width = 1,
     .ScaledSin = 0, .ScaledCos = 65536, .DisplaceX = 0, .DisplaceY = -655360,
     .RowStep = 0, .ColumnStepBase = Int32Min, .ColumnStep = Int32Min},
};

TEST(WarpSetup, QuantitiesOfEachCase) {
    for (const SetupCase& c : kSetups) {
        SCOPED_TRACE(c.Name);
        Scene scene;
        RenderRequest& r = scene.Request;
        r.Direction = c.Direction;
        r.WaveHeight = c.Height;
        r.WaveWidth = c.Width;
        r.WaveSpeed = c.Speed;
        scene.Host.Phase = c.Phase / 65536.0;
        r.CurrentTime = c.Time;
        r.TimeScale = c.TimeScale;
        r.DownsampleX = c.DownsampleX;
        r.DownsampleY = c.DownsampleY;
        r.PixelAspect = c.Aspect;
        ASSERT_EQ(scene.Prepare(8, 6, c.Samples), 0);
        const WarpSetup& w = scene.Setup;
        EXPECT_EQ(w.ScaledSin, c.ScaledSin);
        EXPECT_EQ(w.ScaledCos, c.ScaledCos);
        EXPECT_EQ(w.DisplaceX, c.DisplaceX);
        EXPECT_EQ(w.DisplaceY, c.DisplaceY);
        EXPECT_EQ(w.RowStep, c.RowStep);
        EXPECT_EQ(w.ColumnStepBase, c.ColumnStepBase);
        EXPECT_EQ(w.ColumnStep, c.ColumnStep);
        EXPECT_DOUBLE_EQ(w.TimeTerm, c.TimeTerm);
        EXPECT_DOUBLE_EQ(w.StartPhase, c.StartPhase);
        EXPECT_DOUBLE_EQ(w.PhaseAngle, c.Phase / 65536.0);
    }
}

TEST(WarpSetup, DefaultsGiveTheDocumentedDirectionAndPhaseRate) {
    Scene scene;
    ASSERT_EQ(scene.Prepare(8, 6), 0);
    EXPECT_DOUBLE_EQ(scene.Setup.PhasePerPixel, 3.2);  // a period spans twice the Wave Width
    EXPECT_EQ(scene.Setup.DirCos, 1.0);
    EXPECT_EQ(scene.Setup.DirSin, 0.0);
}

// Direction loses its 90 degrees in 32-bit Fixed arithmetic, wrapping, before it becomes
// a double; Cosine comes before Sine, both with that angle, and the Phase is read after them.
TEST(WarpSetup, AngleReachesTheHostAfterAFixedSubtraction) {
    struct Angle {
        Fixed Direction;
        double Theta;
    };
    const Angle angles[] = {
        {90 << 16, 0.0},
        {0, -90.0 * 0.017453292519943295},
        {45 << 16, -45.0 * 0.017453292519943295},
        // INT32_MIN - 90 degrees wraps to 2141585408, not to -2153381888.
        {Int32Min, (2141585408 / 65536.0) * 0.017453292519943295},
    };
    for (const Angle& a : angles) {
        SCOPED_TRACE(a.Direction);
        Scene scene;
        scene.Request.Direction = a.Direction;
        scene.Request.Shape = WaveSquare;  // no table calls to sift through
        ASSERT_EQ(scene.Prepare(4, 4), 0);
        const auto& calls = scene.Host.Calls;
        ASSERT_EQ(scene.Host.Ops(), (std::vector<std::string>{"Cosine", "Sine", "ReadPhase"}));
        EXPECT_EQ(calls[0].Arg, a.Theta);
        EXPECT_EQ(calls[1].Arg, a.Theta);
    }
}

struct GeometryCase {
    const char* Name;
    std::int32_t Width, Height, Samples;
    std::int32_t HalfWidth, HalfHeight, PinWidth, PinHeight;
    std::int64_t CenterRadiusSq;
};

const GeometryCase kGeometry[] = {
    {"Frame640x480", 640, 480, 1, 320, 240, 160, 120, 25600},
    {"OddSizesShiftDown", 7, 5, 1, 3, 2, 1, 1, 1},
    {"UnderFourWide", 3, 9, 1, 1, 4, 0, 2, 0},
    {"Empty", 0, 0, 1, 0, 0, 0, 0, 0},
    // The fine grid's geometry: s times the output in each direction.
    {"FineGrid64x48Low", 64, 48, 2, 64, 48, 32, 24, 1024},
    {"FineGrid5x3Medium", 5, 3, 3, 7, 4, 3, 2, 9},
    {"FineGrid3x1High", 3, 1, 4, 6, 2, 3, 1, 9},
};

TEST(WarpSetup, PinGeometryFollowsTheGrid) {
    for (const GeometryCase& c : kGeometry) {
        SCOPED_TRACE(c.Name);
        Scene scene;
        scene.Request.Pins = Center;
        ASSERT_EQ(scene.Prepare(c.Width, c.Height, c.Samples), 0);
        const WarpSetup& w = scene.Setup;
        EXPECT_EQ(w.GridWidth, c.Width * c.Samples);
        EXPECT_EQ(w.GridHeight, c.Height * c.Samples);
        EXPECT_EQ(w.HalfWidth, c.HalfWidth);
        EXPECT_EQ(w.HalfHeight, c.HalfHeight);
        EXPECT_EQ(w.PinWidth, c.PinWidth);
        EXPECT_EQ(w.PinHeight, c.PinHeight);
        // The centre circle follows the width alone.
        EXPECT_EQ(w.CenterRadiusSq, c.CenterRadiusSq);
    }
}

// The Phase reader's result is the set-up's, and the table is built whatever it is; its
// angle is added to the start phase unchanged.
TEST(WarpSetup, PhaseReadersResultAndAngle) {
    for (const std::int32_t code : {0, 516, -1717}) {
        SCOPED_TRACE(code);
        Scene scene;
        scene.Request.Shape = WaveSquare;
        scene.Host.Phase = 30;
        scene.Host.PhaseResult = code;
        std::fill(std::begin(scene.Table.Entry), std::end(scene.Table.Entry), 7);
        EXPECT_EQ(scene.Prepare(8, 6), code);
        EXPECT_EQ(scene.Host.Named("ReadPhase").size(), 1u);
        EXPECT_EQ(scene.Table.Entry[0], 65536);
        EXPECT_EQ(scene.Table.Entry[255], -65536);
        EXPECT_DOUBLE_EQ(scene.Setup.StartPhase, code == 0 ? 30.0 : 0.0);
    }
}

// ---- Pin factors ------------------------------------------------------------------------

struct FactorAt {
    std::int32_t At;  // row for row factors, column for column factors
    Fixed Want;
};

WarpSetup SetupFor(PinEdges pins, std::int32_t width, std::int32_t height, std::int32_t samples = 1) {
    Scene scene;
    scene.Request.Pins = pins;
    EXPECT_EQ(scene.Prepare(width, height, samples), 0);
    return scene.Setup;
}

TEST(PinFactor, EdgeRampsOfA64x48Frame) {
    // PinWidth 16, PinHeight 12. The far ramps start one row (column) early, at full strength.
    const WarpSetup w = SetupFor(AllEdges, 64, 48);
    const FactorAt rows[] = {{0, 0},      {1, 5461},      {11, 60074},   {12, 65536}, {24, 65536},
                             {35, 65536}, {36, 60074},    {46, 5461},    {47, 0}};
    for (const FactorAt& r : rows) EXPECT_EQ(RowPinFactor(w, r.At), r.Want) << "row " << r.At;
    const FactorAt columns[] = {{0, 0},      {1, 4096},  {15, 61440}, {16, 65536}, {32, 65536},
                                {47, 65536}, {48, 61440}, {62, 4096}, {63, 0}};
    for (const FactorAt& c : columns) {
        EXPECT_EQ(ColumnPinFactor(w, c.At, 20), c.Want) << "column " << c.At;
        // The column factor does not depend on the row except for the centre pin.
        EXPECT_EQ(ColumnPinFactor(w, c.At, 0), c.Want) << "column " << c.At;
    }
}

TEST(PinFactor, EachEdgeAloneRampsOnlyItsOwnSide) {
    struct Probe {
        const char* Name;
        PinEdges Pins;
        // Row factors at rows 0, 36, 47; column factors at columns 0, 48, 63.
        Fixed Row0, Row36, Row47, Col0, Col48, Col63;
    };
    const Probe probes[] = {
        {"None", NoPins, 65536, 65536, 65536, 65536, 65536, 65536},
        {"Left", {.Left = true}, 65536, 65536, 65536, 0, 65536, 65536},
        {"Top", {.Top = true}, 0, 65536, 65536, 65536, 65536, 65536},
        {"Right", {.Right = true}, 65536, 65536, 65536, 65536, 61440, 0},
        {"Bottom", {.Bottom = true}, 65536, 60074, 0, 65536, 65536, 65536},
        {"Horizontal", {.Top = true, .Bottom = true}, 0, 60074, 0, 65536, 65536, 65536},
        {"Vertical", {.Left = true, .Right = true}, 65536, 65536, 65536, 0, 61440, 0},
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.Name);
        const WarpSetup w = SetupFor(p.Pins, 64, 48);
        EXPECT_EQ(RowPinFactor(w, 0), p.Row0);
        EXPECT_EQ(RowPinFactor(w, 36), p.Row36);
        EXPECT_EQ(RowPinFactor(w, 47), p.Row47);
        EXPECT_EQ(ColumnPinFactor(w, 0, 10), p.Col0);
        EXPECT_EQ(ColumnPinFactor(w, 48, 10), p.Col48);
        EXPECT_EQ(ColumnPinFactor(w, 63, 10), p.Col63);
    }
}

TEST(PinFactor, GridsUnderFourPixelsHaveNoRampOnThatAxis) {
    const WarpSetup narrow = SetupFor(AllEdges, 3, 3);
    for (std::int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(RowPinFactor(narrow, i), 65536) << "row " << i;
        EXPECT_EQ(ColumnPinFactor(narrow, i, 1), 65536) << "column " << i;
    }
    // Four pixels: a ramp of one, and the far ramp's full-strength pixel just before its end.
    const WarpSetup four = SetupFor(AllEdges, 4, 4);
    const FactorAt ramp[] = {{0, 0}, {1, 65536}, {2, 65536}, {3, 0}};
    for (const FactorAt& f : ramp) {
        EXPECT_EQ(RowPinFactor(four, f.At), f.Want) << "row " << f.At;
        EXPECT_EQ(ColumnPinFactor(four, f.At, 1), f.Want) << "column " << f.At;
    }
}

TEST(PinFactor, FineGridRampsOfA64x48FrameAtTwoSamples) {
    // A 128 x 96 fine grid: PinWidth 32, PinHeight 24.
    const WarpSetup w = SetupFor(AllEdges, 64, 48, 2);
    EXPECT_EQ(RowPinFactor(w, 0), 0);
    EXPECT_EQ(RowPinFactor(w, 1), 2730);
    EXPECT_EQ(RowPinFactor(w, 71), 65536);
    EXPECT_EQ(RowPinFactor(w, 95), 0);
    const FactorAt columns[] = {{0, 0}, {1, 2048}, {94, 65536}, {95, 65536}, {96, 63488}, {127, 0}};
    for (const FactorAt& c : columns) EXPECT_EQ(ColumnPinFactor(w, c.At, 5), c.Want) << "column " << c.At;
}

TEST(PinFactor, CentrePinGrowsWithTheSquaredDistance) {
    struct Point {
        std::int32_t X, Y;
        Fixed Want;
    };
    // 64 x 48: radius 16 around (32, 24).
    const WarpSetup w = SetupFor(Center, 64, 48);
    const Point points[] = {
        {32, 24, 0},       // the centre is fully pinned
        {40, 24, 16384},   // distance 8: a quarter, not a half
        {36, 27, 6400},    // 25 / 256
        {48, 24, 65536},   // distance 16 is outside
        {32, 40, 65536},   // the radius follows the width, also vertically
        {32, 9, 57600},    // 225 / 256 (15 rows up)
        {0, 0, 65536},
    };
    for (const Point& p : points) {
        EXPECT_EQ(ColumnPinFactor(w, p.X, p.Y), p.Want) << "(" << p.X << ", " << p.Y << ")";
    }
    for (std::int32_t y = 0; y < 48; ++y) EXPECT_EQ(RowPinFactor(w, y), 65536) << "row " << y;

    // The fine grid of the same frame at two samples: radius 32 around (64, 48).
    const WarpSetup fine = SetupFor(Center, 64, 48, 2);
    EXPECT_EQ(ColumnPinFactor(fine, 64, 48), 0);
    EXPECT_EQ(ColumnPinFactor(fine, 80, 48), 16384);
}

// Distances on a very wide grid pass 32 bits; they must not wrap into the circle.
TEST(PinFactor, CentrePinDistancesBeyond32Bits) {
    const WarpSetup w = SetupFor(Center, 200000, 2);  // radius 50000 around (100000, 1)
    EXPECT_EQ(w.CenterRadiusSq, std::int64_t{2500000000});
    // d2 = 10^10; in 32 bits it would wrap to 1410065408, inside the circle.
    EXPECT_EQ(ColumnPinFactor(w, 0, 1), 65536);
    // d2 = 1.6e9 of 2.5e9: 0.64 of full strength.
    EXPECT_EQ(ColumnPinFactor(w, 60000, 1), 41943);
    EXPECT_EQ(ColumnPinFactor(w, 100000, 1), 0);
}

}  // namespace
}  // namespace Quivara::Testing

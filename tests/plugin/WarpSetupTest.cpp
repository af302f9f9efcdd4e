// The per-render set-up: the quantities it derives from the parameters and the host's
// values, the pin geometry and factors, and the angle suite's paths.
#include "Params.h"
#include "engine/WarpSetup.h"
#include "standin/Host.h"
#include "support/Fixtures.h"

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

// A host and a parameter list at the effect's defaults, ready for one set-up.
struct Scene {
    // Host is declared first and so destroyed last: Slots and List, which the host may be pointed
    // at through SetRenderParams, go before it.
    Standin::Host Host;
    std::array<ParamSlot, ParamCount> Slots{};
    std::array<ParamSlot*, ParamCount> List{};
    WarpSetup Setup{};
    WaveTable Table{};

    // List is filled with addresses inside this object's own Slots, so a copied Scene would still
    // point at the original's slots. The tests build a Scene in place for each case and copy out
    // at most its Setup.
    Scene() {
        for (std::size_t i = 0; i < Slots.size(); ++i) List[i] = &Slots[i];
        Set(ParamWaveType, WaveSine);
        Set(ParamWaveHeight, 10 << 16);
        Set(ParamWaveWidth, 40 << 16);
        Set(ParamDirection, 90 << 16);
        Set(ParamWaveSpeed, 1 << 16);
        Set(ParamPinning, PinNone);
        Set(ParamPhase, 0);
        Set(ParamAntialiasing, AntialiasLow);
    }
    // Every value part starts with its value, whatever the parameter's type.
    void Set(ParamIndex i, std::int32_t raw) { Slots[i].Value.Popup.Value = raw; }

    // The call scope lasts just for the PrepareWarp call. The return value is PrepareWarp's own
    // code, and the results stay in Setup and Table for the test to read. Width and height are
    // output pixels; samples multiplies them into the grid that is worked on.
    std::int32_t Prepare(std::int32_t width, std::int32_t height, std::int32_t samples = 1) {
        Standin::Host::CallScope scope(Host);
        return PrepareWarp(&Host.Input(), &Host.Output(), List.data(), width, height, samples, Setup, Table);
    }
};

// The rows use designated initializers, so fields must be named in the order declared here. An
// omitted input takes the default written beside it, which matches Scene's. An omitted expected
// value becomes zero, so a row that forgets one silently expects 0.
struct SetupCase {
    const char* Name;
    // What differs from the defaults.
    Fixed Direction = 90 << 16;
    Fixed Height = 10 << 16;
    Fixed Width = 40 << 16;
    Fixed Speed = 1 << 16;
    Fixed Phase = 0;
    // Time counts units of 1/TimeScale second: 15 at the default scale of 30 is half a second.
    std::int32_t Time = 0;
    std::uint32_t TimeScale = 30;
    Ratio DownsampleX{1, 1};
    Ratio DownsampleY{1, 1};
    Ratio Aspect{1, 1};
    std::int32_t Samples = 1;
    // What it must give.
    Fixed ScaledSin, ScaledCos, DisplaceX, DisplaceY, RowStep, ColumnStepBase, ColumnStep;
    // Both are in wave table steps, 256 to a period. At Wave Speed 1, half a second gives -1 * 0.5
    // * 256 = -128, and a Phase of 30 degrees adds 30 to make a StartPhase of -98.
    double TimeTerm = 0, StartPhase = 0;
};

// A Wave Width of 40 makes a period of 80 pixels, so one pixel advances 256 / 80 = 3.2 table
// steps, or 209715 in 16.16 Fixed. The sine of Direction less 90 degrees drives RowStep and the
// cosine drives ColumnStepBase. Downsampling divides the steps but multiplies the scaled sine and
// cosine: at half resolution the step doubles to 419430 while ScaledCos halves to 32768.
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
        // A fresh Scene for each case keeps one row's host values and slots from leaking into the
        // next.
        Scene scene;
        scene.Set(ParamDirection, c.Direction);
        scene.Set(ParamWaveHeight, c.Height);
        scene.Set(ParamWaveWidth, c.Width);
        scene.Set(ParamWaveSpeed, c.Speed);
        scene.Set(ParamPhase, c.Phase);
        HostInput& in = scene.Host.Input();
        in.CurrentTime = c.Time;
        in.TimeScale = c.TimeScale;
        in.DownsampleX = c.DownsampleX;
        in.DownsampleY = c.DownsampleY;
        in.PixelAspect = c.Aspect;
        // A failed set-up ends the whole test here, because the fields compared below would mean
        // nothing.
        ASSERT_EQ(scene.Prepare(8, 6, c.Samples), 0);
        const WarpSetup& w = scene.Setup;
        // The two factors use different axes. With downsampling of 1/2 across and 1/3 down at 45
        // degrees, 46340.95 becomes 23170 for the sine and 15447 for the cosine.
        EXPECT_EQ(w.ScaledSin, c.ScaledSin);
        EXPECT_EQ(w.ScaledCos, c.ScaledCos);
        // The displacement is Wave Height times the already rounded factor: -23170 * 10 = -231700,
        // where the unrounded product would give -231705. The vertical one has its sign flipped,
        // so a positive ScaledCos displaces by a negative amount.
        EXPECT_EQ(w.DisplaceX, c.DisplaceX);
        EXPECT_EQ(w.DisplaceY, c.DisplaceY);
        // Steps are rounded once, at the end. For two samples 209715.2 / 2 = 104857.6 rounds to
        // 104858, while halving the rounded 209715 and dropping the remainder would give 104857.
        EXPECT_EQ(w.RowStep, c.RowStep);
        EXPECT_EQ(w.ColumnStepBase, c.ColumnStepBase);
        // This is the base step times the pixel aspect, taken before rounding: 209715.2 * 10 / 11
        // gives 190650. In the last fine-grid case 98860.7 * 1.5 gives 148291, while the rounded
        // base of 98861 would give 148291.5.
        EXPECT_EQ(w.ColumnStep, c.ColumnStep);
        EXPECT_DOUBLE_EQ(w.TimeTerm, c.TimeTerm);
        EXPECT_DOUBLE_EQ(w.StartPhase, c.StartPhase);
        // The angle comes back in degrees with its fraction kept: a raw Phase of -819200 is -12.5.
        EXPECT_DOUBLE_EQ(w.PhaseAngle, c.Phase / 65536.0);
    }
}

TEST(WarpSetup, DefaultsGiveTheDocumentedDirectionAndPhaseRate) {
    Scene scene;
    ASSERT_EQ(scene.Prepare(8, 6), 0);
    EXPECT_DOUBLE_EQ(scene.Setup.PhasePerPixel, 3.2);  // a period spans twice the Wave Width
    // Exact comparison is sound here because the default Direction of 90 less 90 is exactly 0,
    // whose cosine and sine are exactly 1 and 0.
    EXPECT_EQ(scene.Setup.DirCos, 1.0);
    EXPECT_EQ(scene.Setup.DirSin, 0.0);
}

// Direction loses its 90 degrees in 32-bit Fixed arithmetic, wrapping, before it becomes
// a double; Cosine comes before Sine, both with that angle.
TEST(WarpSetup, AngleReachesTheHostAfterAFixedSubtraction) {
    struct Angle {
        Fixed Direction;
        double Theta;
    };
    // Theta is compared bit for bit, so the expected values are built as degrees first, then times
    // pi / 180; another grouping could differ in the last bit. In the wrapping case 2141585408 /
    // 65536 is 32678 degrees.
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
        scene.Set(ParamDirection, a.Direction);
        scene.Set(ParamWaveType, WaveSquare);  // no table calls to sift through
        // Recording starts after the slots are set and just before Prepare, so the first two
        // entries are the first two host calls of the set-up.
        scene.Host.Recording().Start();
        ASSERT_EQ(scene.Prepare(4, 4), 0);
        const auto& calls = scene.Host.Recording().Calls();
        // This guards the indexing below: with fewer than two recorded calls, reading calls[1]
        // would run past the end.
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[0]["op"], "Cosine");
        EXPECT_EQ(calls[0]["arg"].get<double>(), a.Theta);
        EXPECT_EQ(calls[1]["op"], "Sine");
        EXPECT_EQ(calls[1]["arg"].get<double>(), a.Theta);
    }
}

// The inputs are the output size and the samples; the expected values are measured on the grid
// they multiply out to.
struct GeometryCase {
    const char* Name;
    std::int32_t Width, Height, Samples;
    std::int32_t HalfWidth, HalfHeight, PinWidth, PinHeight;
    std::int64_t CenterRadiusSq;
};

// Halves and quarters are taken of the grid, rounding down, after multiplying by the samples. For
// 5x3 at three samples the grid is 15x9, so HalfWidth is 7; halving 5 first and then tripling
// would give 6. CenterRadiusSq is PinWidth squared, here 3 * 3 = 9.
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
        scene.Set(ParamPinning, PinCenter);
        // The 0x0 case goes through here too: an empty grid must be prepared without an error and
        // give zero for each size.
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

TEST(WarpSetup, PinningItemsSelectTheirEdges) {
    struct Flags {
        std::int32_t Pinning;
        bool Left, Right, Top, Bottom, Center;
    };
    // The columns after the item number are Left, Right, Top, Bottom and Center. Items 4 and 9 are
    // the pop-up's separators and pin nothing. The item for all edges leaves the centre flag off,
    // so edge pins and the centre pin do not combine.
    const Flags table[] = {
        {1, false, false, false, false, false}, {2, true, true, true, true, false},
        {3, false, false, false, false, true},  {4, false, false, false, false, false},
        {5, true, false, false, false, false},  {6, false, false, true, false, false},
        {7, false, true, false, false, false},  {8, false, false, false, true, false},
        {9, false, false, false, false, false}, {10, false, false, true, true, false},
        {11, true, true, false, false, false},
        // Values the pop-up cannot deliver pin nothing.
        {0, false, false, false, false, false}, {12, false, false, false, false, false},
        {-1, false, false, false, false, false},
    };
    // The raw numbers are written straight into the slot, so the order of the pop-up's items is
    // tested as well as the flags.
    for (const Flags& f : table) {
        SCOPED_TRACE(f.Pinning);
        Scene scene;
        scene.Set(ParamPinning, f.Pinning);
        ASSERT_EQ(scene.Prepare(16, 16), 0);
        EXPECT_EQ(scene.Setup.PinLeft, f.Left);
        EXPECT_EQ(scene.Setup.PinRight, f.Right);
        EXPECT_EQ(scene.Setup.PinTop, f.Top);
        EXPECT_EQ(scene.Setup.PinBottom, f.Bottom);
        EXPECT_EQ(scene.Setup.PinCenter, f.Center);
    }
}

// ---- Pin factors ------------------------------------------------------------------------

struct FactorAt {
    std::int32_t At;  // row for row factors, column for column factors
    Fixed Want;
};

// The Scene, with its host and table, is gone when this returns; just the Setup is copied out,
// which is all that the pin factor functions take besides coordinates. EXPECT_EQ is used because
// ASSERT_EQ needs a function returning void, so a failed set-up is reported but the caller still
// gets a Setup.
WarpSetup SetupFor(std::int32_t pinning, std::int32_t width, std::int32_t height, std::int32_t samples = 1) {
    Scene scene;
    scene.Set(ParamPinning, pinning);
    EXPECT_EQ(scene.Prepare(width, height, samples), 0);
    return scene.Setup;
}

TEST(PinFactor, EdgeRampsOfA64x48Frame) {
    // PinWidth 16, PinHeight 12. The far ramps start one row (column) early, at full strength.
    const WarpSetup w = SetupFor(PinAllEdges, 64, 48);
    // The near ramp is row / 12 and the far one (47 - row) / 12, in Fixed with the fraction
    // dropped: 11 / 12 of 65536 is 60074.67, expected as 60074. Row 35 gives 12 / 12, still full
    // strength, and row 36 is the first weakened one.
    const FactorAt rows[] = {{0, 0},      {1, 5461},      {11, 60074},   {12, 65536}, {24, 65536},
                             {35, 65536}, {36, 60074},    {46, 5461},    {47, 0}};
    for (const FactorAt& r : rows) EXPECT_EQ(RowPinFactor(w, r.At), r.Want) << "row " << r.At;
    // The same rule with a ramp of 16: column 1 gives 65536 / 16 = 4096, and column 48 gives (63 -
    // 48) / 16 of full strength, 61440.
    const FactorAt columns[] = {{0, 0},      {1, 4096},  {15, 61440}, {16, 65536}, {32, 65536},
                                {47, 65536}, {48, 61440}, {62, 4096}, {63, 0}};
    for (const FactorAt& c : columns) {
        EXPECT_EQ(ColumnPinFactor(w, c.At, 20), c.Want) << "column " << c.At;
        // The column factor does not depend on the row except for the centre pin.
        EXPECT_EQ(ColumnPinFactor(w, c.At, 0), c.Want) << "column " << c.At;
    }
}

TEST(PinFactor, EachEdgeAloneRampsOnlyItsOwnSide) {
    // The probes sit at both borders, where a pinned side gives 0, and at row 36 and column 48,
    // the first weakened positions of the far ramps. A ramp on the wrong side, or on the wrong
    // axis, would show up as a value other than 65536.
    struct Probe {
        const char* Name;
        std::int32_t Pinning;
        // Row factors at rows 0, 36, 47; column factors at columns 0, 48, 63.
        Fixed Row0, Row36, Row47, Col0, Col48, Col63;
    };
    const Probe probes[] = {
        {"None", PinNone, 65536, 65536, 65536, 65536, 65536, 65536},
        {"Separator4", PinSeparator1, 65536, 65536, 65536, 65536, 65536, 65536},
        {"Separator9", PinSeparator2, 65536, 65536, 65536, 65536, 65536, 65536},
        {"Left", PinLeftEdge, 65536, 65536, 65536, 0, 65536, 65536},
        {"Top", PinTopEdge, 0, 65536, 65536, 65536, 65536, 65536},
        {"Right", PinRightEdge, 65536, 65536, 65536, 65536, 61440, 0},
        {"Bottom", PinBottomEdge, 65536, 60074, 0, 65536, 65536, 65536},
        {"Horizontal", PinHorizontalEdges, 0, 60074, 0, 65536, 65536, 65536},
        {"Vertical", PinVerticalEdges, 65536, 65536, 65536, 0, 61440, 0},
    };
    // Row 10 is passed to each column probe; it has no effect here, as the centre pin is off in
    // these cases.
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.Name);
        const WarpSetup w = SetupFor(p.Pinning, 64, 48);
        EXPECT_EQ(RowPinFactor(w, 0), p.Row0);
        EXPECT_EQ(RowPinFactor(w, 36), p.Row36);
        EXPECT_EQ(RowPinFactor(w, 47), p.Row47);
        EXPECT_EQ(ColumnPinFactor(w, 0, 10), p.Col0);
        EXPECT_EQ(ColumnPinFactor(w, 48, 10), p.Col48);
        EXPECT_EQ(ColumnPinFactor(w, 63, 10), p.Col63);
    }
}

TEST(PinFactor, GridsUnderFourPixelsHaveNoRampOnThatAxis) {
    // 3 / 4 rounds down to a ramp length of 0, so although all edges are selected there is nothing
    // to ramp over, and even the border pixels keep full strength.
    const WarpSetup narrow = SetupFor(PinAllEdges, 3, 3);
    for (std::int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(RowPinFactor(narrow, i), 65536) << "row " << i;
        EXPECT_EQ(ColumnPinFactor(narrow, i, 1), 65536) << "column " << i;
    }
    // Four pixels: a ramp of one, and the far ramp's full-strength pixel just before its end.
    const WarpSetup four = SetupFor(PinAllEdges, 4, 4);
    // With a ramp length of 1 the near side gives 0 / 1 and 1 / 1, and the far side (3 - 2) / 1
    // and 0 / 1, so just the border pixels are held.
    const FactorAt ramp[] = {{0, 0}, {1, 65536}, {2, 65536}, {3, 0}};
    for (const FactorAt& f : ramp) {
        EXPECT_EQ(RowPinFactor(four, f.At), f.Want) << "row " << f.At;
        EXPECT_EQ(ColumnPinFactor(four, f.At, 1), f.Want) << "column " << f.At;
    }
}

TEST(PinFactor, FineGridRampsOfA64x48FrameAtTwoSamples) {
    // A 128 x 96 fine grid: PinWidth 32, PinHeight 24.
    const WarpSetup w = SetupFor(PinAllEdges, 64, 48, 2);
    // Coordinates here are fine-grid ones, 0 to 95 down and 0 to 127 across. Row 1 gives 65536 /
    // 24 = 2730 with the fraction dropped, and row 71 gives (95 - 71) / 24, full strength.
    EXPECT_EQ(RowPinFactor(w, 0), 0);
    EXPECT_EQ(RowPinFactor(w, 1), 2730);
    EXPECT_EQ(RowPinFactor(w, 71), 65536);
    EXPECT_EQ(RowPinFactor(w, 95), 0);
    // Column 95 gives (127 - 95) / 32 = 1, and column 96 is the first below it with 31 / 32, or
    // 63488.
    const FactorAt columns[] = {{0, 0}, {1, 2048}, {94, 65536}, {95, 65536}, {96, 63488}, {127, 0}};
    for (const FactorAt& c : columns) EXPECT_EQ(ColumnPinFactor(w, c.At, 5), c.Want) << "column " << c.At;
}

TEST(PinFactor, CentrePinGrowsWithTheSquaredDistance) {
    struct Point {
        std::int32_t X, Y;
        Fixed Want;
    };
    // 64 x 48: radius 16 around (32, 24).
    const WarpSetup w = SetupFor(PinCenter, 64, 48);
    // The factor is the squared distance over the squared radius of 256, in Fixed. For (36, 27)
    // that is 4 * 4 + 3 * 3 = 25, and 25 * 65536 / 256 = 6400. From the radius outwards it stays
    // at 65536.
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
    // The centre pin is carried by the column factor alone, which is why that function takes the
    // row as well; the row factor must stay at full strength or the pin would be applied twice.
    for (std::int32_t y = 0; y < 48; ++y) EXPECT_EQ(RowPinFactor(w, y), 65536) << "row " << y;

    // The fine grid of the same frame at two samples: radius 32 around (64, 48).
    const WarpSetup fine = SetupFor(PinCenter, 64, 48, 2);
    // The factor belongs to the picture and not to the sampling: fine position (80, 48) is output
    // position (40, 24), and both give 16384, as 256 / 1024 equals 64 / 256.
    EXPECT_EQ(ColumnPinFactor(fine, 64, 48), 0);
    EXPECT_EQ(ColumnPinFactor(fine, 80, 48), 16384);
}

// Distances on a very wide grid pass 32 bits; they must not wrap into the circle.
TEST(PinFactor, CentrePinDistancesBeyond32Bits) {
    const WarpSetup w = SetupFor(PinCenter, 200000, 2);  // radius 50000 around (100000, 1)
    // 50000 squared is already above the 32-bit signed maximum of 2147483647, so the stored radius
    // needs 64 bits as much as the distances do.
    EXPECT_EQ(w.CenterRadiusSq, std::int64_t{2500000000});
    // d2 = 10^10; in 32 bits it would wrap to 1410065408, inside the circle.
    EXPECT_EQ(ColumnPinFactor(w, 0, 1), 65536);
    // d2 = 1.6e9 of 2.5e9: 0.64 of full strength.
    EXPECT_EQ(ColumnPinFactor(w, 60000, 1), 41943);
    EXPECT_EQ(ColumnPinFactor(w, 100000, 1), 0);
}

// ---- The angle suite ---------------------------------------------------------------------

struct SuitePath {
    const char* Name;
    Standin::SuiteMode Mode = Standin::SuiteMode::Normal;
    bool FailAngleValue = false;
    bool FailAcquire = false;  // the provider's acquire itself fails on cue
    bool FailRelease = false;
    std::int32_t Want;
    const char* Message;       // "" for none
    std::uint32_t WantFlags;   // from a preset 0x4
    int Acquires, Releases, AngleValues;
};

// The value differs from 516 and from the codes used for the failing acquire and release, so a
// result equal to it shows that the angle call's own error was passed on unchanged.
constexpr std::int32_t AngleCode = -1717;

// A failed acquire gives 516 and a message, and release is still attempted. Without a provider the
// release fails too and its message replaces the first. A failing angle call returns its code with
// no message, but the suite is still released. The message flag is added to the flags already
// there: 0x4 becomes 0x104.
const SuitePath kSuitePaths[] = {
    {.Name = "Normal", .Want = 0, .Message = "", .WantFlags = 0x4, .Acquires = 1, .Releases = 1, .AngleValues = 1},
    // The release's message is the one left standing.
    {.Name = "NoProvider", .Mode = Standin::SuiteMode::NoProvider, .Want = 516,
     .Message = "Not able to release KVFX Suite.", .WantFlags = 0x104, .Acquires = 0, .Releases = 0,
     .AngleValues = 0},
    {.Name = "ProviderStoresNothing", .Mode = Standin::SuiteMode::StoresNothing, .Want = 516,
     .Message = "Not able to acquire KVFX Suite.", .WantFlags = 0x104, .Acquires = 1, .Releases = 1,
     .AngleValues = 0},
    {.Name = "AcquireFails", .FailAcquire = true, .Want = 516, .Message = "Not able to acquire KVFX Suite.",
     .WantFlags = 0x104, .Acquires = 1, .Releases = 1, .AngleValues = 0},
    {.Name = "AngleValueFails", .FailAngleValue = true, .Want = AngleCode, .Message = "", .WantFlags = 0x4,
     .Acquires = 1, .Releases = 1, .AngleValues = 1},
    // The release's own result is not examined.
    {.Name = "ReleaseFails", .FailRelease = true, .Want = 0, .Message = "", .WantFlags = 0x4, .Acquires = 1,
     .Releases = 1, .AngleValues = 1},
};

TEST(WarpSetup, AngleSuitePaths) {
    for (const SuitePath& p : kSuitePaths) {
        SCOPED_TRACE(p.Name);
        Scene scene;
        scene.Set(ParamPhase, 30 << 16);
        // A square wave's table needs no sine calls from the host and has known values at both
        // ends, checked last.
        scene.Set(ParamWaveType, WaveSquare);
        Standin::Host& host = scene.Host;
        host.SetSuiteMode(p.Mode);
        if (p.FailAngleValue) host.Recording().FailAt({Standin::HostOp::AngleValue, 1, AngleCode});
        if (p.FailAcquire) host.Recording().FailAt({Standin::HostOp::SuiteAcquire, 1, -3});
        if (p.FailRelease) host.Recording().FailAt({Standin::HostOp::SuiteRelease, 1, -4});
        // The preset flag shows whether the set-up adds to the host's flags or overwrites them.
        host.Output().OutFlags = 0x4;
        host.Recording().Start();
        // The filler 7 is not a value expected of a square wave, so the table checks below cannot
        // pass on leftover contents.
        std::fill(std::begin(scene.Table.Entry), std::end(scene.Table.Entry), 7);

        // EXPECT_EQ lets the message, flags and call counts be checked even when the code is
        // wrong, which helps to see which path was taken.
        EXPECT_EQ(scene.Prepare(8, 6), p.Want);
        EXPECT_EQ(host.Message(), p.Message);
        EXPECT_EQ(host.Output().OutFlags, p.WantFlags);
        const auto& calls = host.Recording().Calls();
        EXPECT_EQ(CallsNamed(calls, "SuiteAcquire").size(), std::size_t(p.Acquires));
        EXPECT_EQ(CallsNamed(calls, "SuiteRelease").size(), std::size_t(p.Releases));
        EXPECT_EQ(CallsNamed(calls, "AngleValue").size(), std::size_t(p.AngleValues));
        // The angle is checked just for the successful paths; on an error its value is not part of
        // what is expected.
        if (p.Want == 0) {
            EXPECT_DOUBLE_EQ(scene.Setup.PhaseAngle, 30.0);
        }
        if (!p.FailRelease) {
            EXPECT_EQ(host.HeldSuites(), 0);  // a failed release is the host's own imbalance
        }
        // The table is built whatever the suite did.
        EXPECT_EQ(scene.Table.Entry[0], 65536);
        EXPECT_EQ(scene.Table.Entry[255], -65536);
    }
}

// The suite is asked for by name and version, and the Phase slot itself is handed to it.
TEST(WarpSetup, AngleSuiteCallsAndTheirArguments) {
    Scene scene;
    scene.Set(ParamWaveType, WaveSquare);
    // The host gets the same list that Prepare passes on, before the call whose recorded parameter
    // is compared with ParamPhase below.
    scene.Host.SetRenderParams(scene.List.data(), ParamCount);
    scene.Host.Recording().Start();
    ASSERT_EQ(scene.Prepare(8, 6), 0);
    const auto& calls = scene.Host.Recording().Calls();
    // The whole sequence is compared, so an extra, missing or reordered host call fails the test.
    // ASSERT_EQ also makes the indexes used below valid.
    ASSERT_EQ(Ops(calls), (std::vector<std::string>{"Cosine", "Sine", "SuiteAcquire", "AngleValue", "SuiteRelease"}));
    EXPECT_EQ(calls[2]["name"], "PF AngleParamSuite");
    EXPECT_EQ(calls[2]["version"], 1);
    EXPECT_EQ(calls[3]["param"], ParamPhase);
    EXPECT_EQ(calls[4]["name"], "PF AngleParamSuite");
    EXPECT_EQ(calls[4]["version"], 1);
    // The host is told to forget the list, which is destroyed before the host when the Scene goes.
    scene.Host.SetRenderParams(nullptr, 0);
}

TEST(HostSuite, AcquireStoresTheSuiteAndReleaseBalancesIt) {
    Standin::Host host;
    // These tests call the suite helpers directly instead of through Scene::Prepare, so they open
    // the call scope themselves and keep it for the whole test.
    Standin::Host::CallScope scope(host);
    const void* suite = nullptr;
    EXPECT_EQ(AcquireHostSuite(&host.Input(), &host.Output(), AngleParamSuiteName, AngleParamSuiteVersion, &suite), 0);
    EXPECT_NE(suite, nullptr);
    EXPECT_EQ(host.HeldSuites(), 1);
    EXPECT_EQ(ReleaseHostSuite(&host.Input(), &host.Output(), AngleParamSuiteName, AngleParamSuiteVersion), 0);
    EXPECT_EQ(host.HeldSuites(), 0);
    // Success must leave no trace in the output: no flag set and no message.
    EXPECT_EQ(host.Output().OutFlags, 0u);
    EXPECT_EQ(host.Message(), "");
}

TEST(HostSuite, EachFailureShowsItsOwnMessage) {
    Standin::Host host;
    host.SetSuiteMode(Standin::SuiteMode::NoProvider);
    Standin::Host::CallScope scope(host);
    const void* suite = nullptr;
    // Here the acquire's message can be seen, because no release has followed yet; in the full
    // set-up without a provider the release's message covers it.
    EXPECT_EQ(AcquireHostSuite(&host.Input(), &host.Output(), AngleParamSuiteName, AngleParamSuiteVersion, &suite), 516);
    EXPECT_EQ(suite, nullptr);
    EXPECT_EQ(host.Message(), "Not able to acquire KVFX Suite.");
    EXPECT_EQ(host.Output().OutFlags, OutFlagShowMessage);
    EXPECT_EQ(ReleaseHostSuite(&host.Input(), &host.Output(), AngleParamSuiteName, AngleParamSuiteVersion), 516);
    EXPECT_EQ(host.Message(), "Not able to release KVFX Suite.");
    // Setting the message flag a second time leaves it as the one flag set.
    EXPECT_EQ(host.Output().OutFlags, OutFlagShowMessage);
}

}  // namespace
}  // namespace Quivara::Testing

// The frei0r filter as a host drives it: loaded from its file, its parameters set as
// doubles, frames updated. Expected frames are the effect's own renders through the
// stand-in host with the values each scale gives, worked out by hand.
#include "bridges/common/HostValues.h"
#include "bridges/common/Session.h"
#include "DirectRender.h"
#include "bridges/frei0r/Frei0rParams.h"
#include "bridges/frei0r/HostClock.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

extern "C" {
#include <frei0r.h>
}

namespace Quivara::Bridges::Frei0r {
namespace {

// Compares the buffers the loaded filter writes, pixel for pixel, with what a shared Session
// renders from the same plate and the values of an Expect. Filter holds the entry points looked up
// in the library, Instance ties a constructed filter to a scope, and Plate makes the input for
// both sides. HostClock and Mapper are tested by direct calls, without going through the library.
// The fixture opens the library and then loads the session before its first test; Rendered and the
// tests that build a Mapper read that session, so they depend on this order.
constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// Equals -2^63, a power of two, so the double holds it exactly and the products below carry no
// error from the constant itself.
constexpr double NoTime = -9223372036854775808.0;  // ffmpeg's unset time stamp

// ---- Host times ------------------------------------------------------------------------

TEST(HostClock, ReadsEachHostsUnitAndCountsFramesFfmpegLeftWithoutATime) {
    // Passed and Want run in parallel: the time at position i must come back as the fraction at
    // position i. Source must hold for the whole case.
    struct Case {
        const char* Name;
        std::uint32_t Units;
        std::vector<double> Passed;
        std::vector<std::pair<std::int32_t, std::uint32_t>> Want;
        TimeSource Source;
    };
    // Units is how many of the host's time units make a second: 40 at 1000 is 0.04 s, or 1/25. A
    // missing time still carries the frame's duration as a factor: NoTime x 0.04 x 1000 divided by
    // NoTime x 1000 gives 0.04, so the second frame counts as 1/25 and the third as 2/25. Where no
    // duration can be told, the frame stays at 0/1.
    const Case cases[] = {
        {"ffmpeg's milliseconds", 1000, {0, 40, 80}, {{0, 1}, {1, 25}, {2, 25}}, TimeSource::Host},
        {"MLT's seconds", 1, {0, 0.04, 0.08}, {{0, 1}, {1, 25}, {2, 25}}, TimeSource::Host},
        {"ffmpeg at 25 fps without times", 1000, {NoTime * 0.04 * 1000, NoTime * 0.04 * 1000, NoTime * 0.04 * 1000},
         {{0, 1}, {1, 25}, {2, 25}}, TimeSource::Counted},
        {"ffmpeg at 30000/1001 without times", 1000, {NoTime * (1001 / 30000.0) * 1000, NoTime * (1001 / 30000.0) * 1000},
         {{0, 1}, {1001, 30000}}, TimeSource::Counted},
        // A movie's time base (1/12800 s) is no frame's duration: nothing to count by.
        {"ffmpeg on an mp4 without times", 1000, {NoTime * (1 / 12800.0) * 1000, NoTime * (1 / 12800.0) * 1000},
         {{0, 1}, {0, 1}}, TimeSource::Unknown},
        {"a seconds host's -3.7e20", 1, {NoTime * 0.04 * 1000}, {{0, 1}}, TimeSource::Unknown},
        {"GStreamer's unset time stamp", 1, {18446744073.709552}, {{0, 1}}, TimeSource::Unknown},
        {"not a number", 1, {NaN, Inf, -Inf}, {{0, 1}, {0, 1}, {0, 1}}, TimeSource::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new clock for each case, because counting is state: the same value passed three times
        // must give 0/1, 1/25 and 2/25.
        HostClock clock(c.Units);
        for (std::size_t i = 0; i < c.Passed.size(); ++i) {
            const FrameTime t = clock.Next(c.Passed[i]);
            EXPECT_EQ(t.Source, c.Source) << "frame " << i;
            // Numerator and scale are compared apart, so the fraction must come reduced: 80 ms has
            // to be 2/25, not 80/1000.
            EXPECT_EQ(t.Time.Time, c.Want[i].first) << "frame " << i;
            EXPECT_EQ(t.Time.Scale, c.Want[i].second) << "frame " << i;
        }
    }
}

// ---- The filter, loaded as a host loads it -----------------------------------------------

struct Filter {
    // Null when the library did not open. The pointers below are then left unassigned, so Handle
    // has to be checked before a call through them, as SetUpTestSuite does.
    void* Handle = nullptr;
    // The types are taken from the declarations in frei0r.h. decltype does not evaluate its
    // operand, so the test needs no link to the functions themselves.
    decltype(&f0r_init) Init;
    decltype(&f0r_get_plugin_info) PluginInfo;
    decltype(&f0r_get_param_info) ParamInfo;
    decltype(&f0r_construct) Construct;
    decltype(&f0r_destruct) Destruct;
    decltype(&f0r_set_param_value) Set;
    decltype(&f0r_get_param_value) Get;
    decltype(&f0r_update) Update;
    decltype(&f0r_update2) Update2;

    // The static's initializer runs once, on the first call, and the result is shared by the
    // tests. Nothing closes the handle or deletes the object, so the pointers stay valid until the
    // process ends.
    static Filter& Get_() {
        static Filter* f = [] {
            auto* f = new Filter;
            // RTLD_NOW resolves the library's undefined functions at once, so a missing one fails
            // here and not in the middle of a test. RTLD_LOCAL keeps its symbols out of the lookup
            // for libraries loaded later.
            f->Handle = dlopen(QUIVARA_TEST_FREI0R, RTLD_NOW | RTLD_LOCAL);
            // Leaves before a lookup or f0r_init, which would go through an unset pointer; dlerror
            // then still has the reason for the fixture to print.
            if (f->Handle == nullptr) return f;
            // Casts the address to the type of the pointer it is stored in. fn is a reference, so
            // decltype(fn) is a reference type too and must be stripped before the cast.
            const auto find = [&](auto& fn, const char* name) { fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(f->Handle, name)); };
            find(f->Init, "f0r_init");
            find(f->PluginInfo, "f0r_get_plugin_info");
            find(f->ParamInfo, "f0r_get_param_info");
            find(f->Construct, "f0r_construct");
            find(f->Destruct, "f0r_destruct");
            find(f->Set, "f0r_set_param_value");
            find(f->Get, "f0r_get_param_value");
            find(f->Update, "f0r_update");
            find(f->Update2, "f0r_update2");
            // Runs once, before an Instance can be constructed, which is the order frei0r asks of
            // a host.
            f->Init();
            return f;
        }();
        return *f;
    }
};

// An instance, destroyed at the end of the test.
struct Instance {
    // Must stay above Handle: members are initialized in the order of declaration, and Handle's
    // initializer calls through F.
    Filter& F = Filter::Get_();
    f0r_instance_t Handle;
    Instance(unsigned w, unsigned h) : Handle(F.Construct(w, h)) {}
    // The handle belongs to this object. An Instance is not to be copied, since the copy would
    // hand the same handle to Destruct again.
    ~Instance() { F.Destruct(Handle); }
    // frei0r passes parameter values by address, so the double only has to live for the length of
    // the call.
    void Set(int index, double v) { F.Set(Handle, &v, index); }
    double Get(int index) {
        // A mark that survives when the filter writes nothing, which is how a test can tell that
        // an index was refused.
        double v = -1;
        F.Get(Handle, &v, index);
        return v;
    }
};

// A frame whose pixels say where they are, with some transparency.
std::vector<std::uint32_t> Plate(unsigned w, unsigned h) {
    std::vector<std::uint32_t> p(std::size_t(w) * h);
    for (unsigned y = 0; y < h; ++y) {
        for (unsigned x = 0; x < w; ++x) {
            // At x = 3, y = 2 the bytes are 21, 26, 1 and an alpha of 0, since 3 + 2 is a multiple
            // of 5. Products past 255 wrap: x = 37 gives 259, stored as 3.
            const std::uint8_t px[4] = {std::uint8_t(x * 7), std::uint8_t(y * 13), std::uint8_t(x ^ y),
                                        std::uint8_t((x + y) % 5 == 0 ? 0 : 255)};
            // Copying bytes keeps R, G, B, A in this order in memory whatever the machine's byte
            // order; building the word with shifts would not.
            std::memcpy(&p[std::size_t(y) * w + x], px, 4);
        }
    }
    return p;
}

using Testing::Expect;

// One session serves the whole suite. RenderDirectly writes the same eight parameters and a new
// FrameSettings before each render, so what one test set does not reach the next one's expected
// frame.
class Frei0rFilter : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A failure returns from here before the session is made. effect_ then stays null, which
        // the delete in TearDownTestSuite accepts.
        ASSERT_NE(Filter::Get_().Handle, nullptr) << dlerror();
        effect_ = new Session(Standin::PluginModule::Load(QUIVARA_TEST_MODULE));
    }
    static void TearDownTestSuite() {
        delete effect_;
        effect_ = nullptr;
    }

    static std::vector<std::uint32_t> Rendered(const std::vector<std::uint32_t>& in, unsigned w, unsigned h,
                                               const Expect& e) {
        std::vector<std::uint32_t> out(in.size());
        // Rows are packed on both sides, 20 bytes for a width of 5. A test whose frames have
        // padding must therefore compare with this result row by row.
        const HostPixels p{std::int32_t(w), std::int32_t(h), Standin::Depth::Bits8, std::ptrdiff_t(w) * 4,
                           std::ptrdiff_t(w) * 4};
        Testing::RenderDirectly(*effect_, in.data(), out.data(), p, e);
        return out;
    }

    static Session* effect_;
};
Session* Frei0rFilter::effect_ = nullptr;

TEST_F(Frei0rFilter, DescribesItselfAndKeepsItsValues) {
    Filter& f = Filter::Get_();
    f0r_plugin_info_t info{};
    f.PluginInfo(&info);
    EXPECT_STREQ(info.name, "quivara");
    EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
    EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
    EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
    // Fatal on failure, because the loops below index arrays of ten entries by parameter number.
    ASSERT_EQ(info.num_params, ParamCount);
    // The position here is the parameter's number, which the other tests use bare: 1 is Wave
    // Height, 5 Pinning, 8 Draft, 9 Reference Width.
    const char* names[] = {"Wave Type", "Wave Height", "Wave Width", "Direction",      "Wave Speed",
                           "Pinning",   "Phase",       "Antialiasing", "Draft", "Reference Width"};
    for (int i = 0; i < ParamCount; ++i) {
        f0r_param_info_t p{};
        f.ParamInfo(&p, i);
        EXPECT_STREQ(p.name, names[i]);
        EXPECT_EQ(p.type, i == DraftParam ? F0R_PARAM_BOOL : F0R_PARAM_DOUBLE) << names[i];
        EXPECT_NE(p.explanation, nullptr);
    }
    // Each scale and default from the registration's ranges, said as the host shows it.
    for (const auto& [index, said] : {std::pair{1, "; as (value - 0.5) x 200, 0.55 gives 10"},
                                      {2, "; as value x 200, 0.2 gives 40"}, {3, "; as value x 360 degrees, 0.25 gives 90"},
                                      {4, "; as (value - 0.5) x 20, 0.55 gives 1"}, {6, "; as value x 256 degrees, 0 gives 0"},
                                      {5, "; 0 none, 0.125 all-edges, 0.25 center, 0.375 left-edge,"}}) {
        f0r_param_info_t p{};
        f.ParamInfo(&p, index);
        EXPECT_NE(std::string(p.explanation).find(said), std::string::npos) << p.explanation;
    }
    // The type 99 is a mark: for an index just past the end or below zero, ParamInfo must leave
    // the struct as it was.
    f0r_param_info_t untouched{"x", 99, nullptr};
    f.ParamInfo(&untouched, ParamCount);
    f.ParamInfo(&untouched, -1);
    EXPECT_EQ(untouched.type, 99);

    Instance s(4, 4);
    // Compared for exact equality, so the filter must report the very doubles these literals give.
    // By the scales above, 0.55 is a height of 10 and a speed of 1, 0.2 a width of 40 and 0.25 a
    // direction of 90, the same as Expect's initial values.
    const double defaults[] = {0, 0.55, 0.2, 0.25, 0.55, 0, 0, 0, 0, 0};  // GStreamer shows these
    for (int i = 0; i < ParamCount; ++i) EXPECT_EQ(s.Get(i), defaults[i]) << names[i];
    s.Set(1, NaN);
    s.Set(3, 7.5);
    EXPECT_TRUE(std::isnan(s.Get(1)));
    EXPECT_EQ(s.Get(3), 7.5);  // kept as set; the scale applies when rendering
    // A null value and an index past the last must both be ignored.
    f.Set(s.Handle, nullptr, 0);
    s.Set(ParamCount, 1);
    // -1 is what Instance::Get starts from, so the filter wrote nothing.
    EXPECT_EQ(s.Get(ParamCount), -1);
}

TEST_F(Frei0rFilter, DefaultsAreTheEffectsOwn) {
    const Mapper map(effect_->Params());
    const auto values = map.EffectValues(map.Defaults());
    // Fatal on failure, so the loop below compares one value for each of the effect's parameters
    // and none is left out unnoticed.
    ASSERT_EQ(values.size(), effect_->Params().size());
    for (const auto& v : values) {
        // Index counts from 1, the vector from 0. The registered value is read through Popup
        // whatever the parameter's type.
        EXPECT_EQ(v.Value, effect_->Params()[std::size_t(v.Index - 1)].Slot.Value.Popup.Value)
            << effect_->Params()[std::size_t(v.Index - 1)].Name;
    }
    // The default Reference Width of 0 means no proxy, so even a width of 1920 must give a
    // downsampling of 1/1.
    const Standin::FrameSettings frame = map.Frame(map.Defaults(), 1920);
    EXPECT_EQ(frame.Quality, 1);
    EXPECT_EQ(frame.DownsampleX.Numerator, 1);
    EXPECT_EQ(frame.DownsampleX.Denominator, 1u);
}

TEST_F(Frei0rFilter, HostValuesGiveBackTheEffectsValues) {
    // What a frei0r command line would say for each value, read back by the filter.
    const Mapper map(effect_->Params());
    // Parameter number and the effect's own value: an item number for 0, 5 and 7, a 16.16 number
    // for the others. 12 << 16 is a height of 12, said as 12 / 200 + 0.5 = 0.56. The values 1, 3
    // and 6554 (about 0.1) have low bits set, so they show that the trip through a double and back
    // loses none.
    const std::pair<int, std::int32_t> cases[] = {
        {0, 9},          {0, 2},          {1, -(40 << 16)}, {1, 12 << 16},  {1, 1},         {2, 120 << 16},
        {2, 7 << 16},    {3, 180 << 16},  {3, -(45 << 16)}, {4, -(1 << 16)}, {4, 6554},     {5, 5},
        {5, 11},         {6, 128 << 16},  {6, 3},           {7, 3},
    };
    for (const auto& [param, value] : cases) {
        SCOPED_TRACE(testing::Message() << param << " " << value);
        Values values = map.Defaults();
        // HostValue is the inverse of EffectValues for one parameter; the others stay at their
        // defaults.
        values[std::size_t(param)] = map.HostValue(param, value);
        EXPECT_EQ(map.EffectValues(values)[std::size_t(param)].Value, value);
    }
}

TEST_F(Frei0rFilter, ChoicesSpreadEvenlyOverZeroToOne) {
    const Mapper map(effect_->Params());
    const auto pinning = [&](double v) {
        Values values = map.Defaults();
        values[5] = v;
        return map.EffectValues(values)[5].Value;
    };
    // Nine items lie 1/8 apart: 0.375 is step 3, which is item 5 because the separator before it
    // takes no step.
    const std::int32_t items[] = {1, 2, 3, 5, 6, 7, 8, 10, 11};  // the separators 4 and 9 are left out
    for (int k = 0; k < 9; ++k) EXPECT_EQ(pinning(k / 8.0), items[k]) << k;
    // The border between the first two items is half a step, 0.0625: 0.0624 x 8 = 0.4992 rounds to
    // 0 and 0.0626 x 8 = 0.5008 rounds to 1.
    EXPECT_EQ(pinning(0.0624), 1);
    EXPECT_EQ(pinning(0.0626), 2);
    // Values outside 0 to 1 are held to the first or last item, and NaN gives the first.
    EXPECT_EQ(pinning(-3), 1);
    EXPECT_EQ(pinning(3), 11);
    EXPECT_EQ(pinning(NaN), 1);
}

TEST_F(Frei0rFilter, RendersWhatTheScalesSay) {
    // Each size is rendered by an instance of its own. Parameters that Set leaves out keep the
    // filter's defaults, as fields not assigned in Want keep those of Expect.
    struct Case {
        const char* Name;
        std::vector<std::pair<unsigned, unsigned>> Sizes;
        std::vector<std::pair<int, double>> Set;
        double Time;
        Expect Want;
    };
    // Wave Type 0.125 is step 1 of eight, item 2; height (0.56 - 0.5) x 200 = 12; 0.04 s is 1/25.
    Expect readme;
    readme.WaveType = 2, readme.Height = 12 << 16, readme.Time = 1, readme.TimeScale = 25;
    // The scales give (0.3 - 0.5) x 200 = -40, 0.6 x 200 = 120, 0.5 x 360 = 180, (0.45 - 0.5) x 20
    // = -1 and 0.5 x 256 = 128. Draft turns Quality to 0, and 1.5 s is 3/2.
    Expect every;
    every.WaveType = 9, every.Height = -40 << 16, every.Width = 120 << 16, every.Direction = 180 << 16;
    every.Speed = -(1 << 16), every.Pinning = 5, every.Phase = 128 << 16, every.Antialiasing = 2, every.Quality = 0;
    // Reference Width is the value x 10000: 0.192 is 1920, and a frame 640 wide is 640/1920,
    // reduced to 1/3.
    every.Downsample = {1, 3}, every.Time = 3, every.TimeScale = 2;
    // The ends of the effect's ranges: 1e308 stops at a height of 32000, negative infinity at a
    // width of 1 and infinity at a speed of 100. Direction is not cut to one turn: 7.25 x 360 =
    // 2610. The NaN values and the NaN time must render like the defaults.
    Expect held;
    held.Height = 32000 << 16, held.Width = 1 << 16, held.Direction = 2610 << 16, held.Speed = 100 << 16;
    held.Antialiasing = 3;
    // 0.0032 x 10000 = 32, so a frame of 64 is twice its reference and the ratio goes above one.
    Expect wider;
    wider.Downsample = {2, 1};
    const Case cases[] = {
        {"no values: the effect's defaults at high quality", {{5, 3}}, {}, 0, Expect{}},
        {"the README's values at odd sizes", {{1, 1}, {1, 9}, {9, 1}, {352, 2}, {1366, 1}}, {{0, 0.125}, {1, 0.56}}, 0.04, readme},
        {"every parameter, a proxy at a third",
         {{640, 3}},
         {{0, 1.0}, {1, 0.3}, {2, 0.6}, {3, 0.5}, {4, 0.45}, {5, 0.375}, {6, 0.5}, {7, 0.5}, {8, 1}, {9, 0.192}},
         1.5,
         every},
        {"values no scale reaches, held to the effect's ranges",
         {{17, 5}},
         {{0, NaN}, {1, 1e308}, {2, -Inf}, {3, 7.25}, {4, Inf}, {5, -7}, {6, -1e300}, {7, 9}, {8, NaN}, {9, -1}},
         NaN,
         held},
        {"a seconds host's absurd time: the start", {{8, 8}}, {}, NoTime * 0.04 * 1000, Expect{}},
        {"a frame twice the reference width", {{64, 2}}, {{9, 0.0032}}, 0, wider},
    };
    for (const Case& c : cases) {
        for (const auto& [w, h] : c.Sizes) {
            SCOPED_TRACE(testing::Message() << c.Name << ", " << w << "x" << h);
            // The size is fixed at construction and set values stay with the instance, so a new
            // one is needed for each size.
            Instance s(w, h);
            for (const auto& [index, value] : c.Set) s.Set(index, value);
            const auto in = Plate(w, h);
            // The fill makes a pixel the filter did not write stand out in the comparison.
            std::vector<std::uint32_t> out(in.size(), 0xDEADBEEF);
            s.F.Update(s.Handle, c.Time, in.data(), out.data());
            EXPECT_EQ(out, Rendered(in, w, h, c.Want));
        }
    }
}

TEST_F(Frei0rFilter, KeepsToTheHostsRowAlignment) {
    // ffmpeg's rows of 5 pixels at an alignment of 32 bytes: 8 pixels apart.
    ASSERT_EQ(setenv("QUIVARA_FREI0R_ROW_ALIGN", "32", 1), 0);
    constexpr unsigned W = 5, H = 3, Stride = 8;
    // Constructed while the variable is set, and updated before it is removed, so the alignment is
    // in force for both calls.
    Instance s(W, H);
    const auto packed = Plate(W, H);
    // Input and output padding differ, so padding copied over from the input would show just as
    // well as padding written by the render.
    std::vector<std::uint32_t> in(Stride * H, 0xABABABAB), out(Stride * H, 0xCDCDCDCD);
    for (unsigned y = 0; y < H; ++y) std::copy_n(&packed[y * W], W, &in[y * Stride]);
    s.F.Update(s.Handle, 0, in.data(), out.data());
    // Removed before later instances are made; the environment belongs to the process, and the
    // other tests expect the filter to find rows by itself.
    unsetenv("QUIVARA_FREI0R_ROW_ALIGN");
    const auto want = Rendered(packed, W, H, Expect{});
    for (unsigned y = 0; y < H; ++y) {
        EXPECT_TRUE(std::equal(&want[y * W], &want[y * W] + W, &out[y * Stride])) << "row " << y;
        EXPECT_TRUE(std::all_of(&out[y * Stride + W], &out[y * Stride + Stride], [](std::uint32_t p) { return p == 0xCDCDCDCD; }))
            << "padding after row " << y;
    }
}

// A library calling the filter as libavfilter does, reporting the versions it is given.
struct FakeFilterLibrary {
    using Update = void (*)(f0r_instance_t, double, const std::uint32_t*, std::uint32_t*);
    // Stores both numbers in the library's statics, where they stay until the next report.
    void (*Report)(unsigned version, std::size_t maxAlign) = nullptr;
    // Makes the library itself the caller of the filter's update function, which it is handed as a
    // pointer.
    void (*Call)(Update update, f0r_instance_t, double time, const std::uint32_t* in, std::uint32_t* out) = nullptr;

    static FakeFilterLibrary& Get() {
        static FakeFilterLibrary* f = [] {
            auto* f = new FakeFilterLibrary;
            // On failure Report and Call stay null, and the test checks Call before using either.
            // RTLD_LOCAL keeps the library's avfilter_version out of global symbol lookup.
            if (void* h = dlopen(QUIVARA_TEST_FAKE_FILTER_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {
                f->Report = reinterpret_cast<decltype(f->Report)>(dlsym(h, "fake_filter_library_report"));
                f->Call = reinterpret_cast<decltype(f->Call)>(dlsym(h, "fake_filter_library_update"));
            }
            return f;
        }();
        return *f;
    }
};

TEST_F(Frei0rFilter, RowsArePackedUnlessTheCallingLibavfilterIsOneKnownToPad) {
    // Frames exactly as large as their rows say (the sanitizers catch a byte past them),
    // each filtered by a new instance at 40 ms, or 0.04 s for a host that is no ffmpeg.
    FakeFilterLibrary& ffmpeg = FakeFilterLibrary::Get();
    ASSERT_NE(ffmpeg.Call, nullptr) << dlerror();
    struct Case {
        const char* Name;
        bool ThroughFfmpeg;
        unsigned Version;
        std::size_t MaxAlign;
        std::size_t RowAlign;  // what the frames are laid out with
    };
    // The version is packed as major << 16, minor << 8, micro, so 8 << 16 | 44 << 8 | 100 is
    // 8.44.100. Of the majors here, 8 alone is expected to pad, to the alignment the library
    // reports; when that is 0 the rows count as packed.
    const Case cases[] = {
        {"a host that is no ffmpeg", false, 0, 0, 1},
        {"ffmpeg 4.4 (libavfilter 7)", true, 7 << 16 | 110 << 8 | 100, 64, 1},
        {"ffmpeg 6.1 (libavfilter 9)", true, 9 << 16 | 12 << 8 | 100, 64, 1},
        {"ffmpeg 7.1 (libavfilter 10)", true, 10 << 16 | 4 << 8 | 100, 64, 1},
        {"ffmpeg 5.1 with AVX-512", true, 8 << 16 | 44 << 8 | 100, 64, 64},
        {"ffmpeg 5.1 with AVX", true, 8 << 16 | 44 << 8 | 100, 32, 32},
        {"ffmpeg 5.1 whose alignment cannot be read", true, 8 << 16 | 44 << 8 | 100, 0, 1},
    };
    for (const Case& c : cases) {
        for (const unsigned w : {1u, 3u, 426u, 854u, 1366u}) {
            SCOPED_TRACE(testing::Message() << c.Name << ", " << w << " wide");
            constexpr unsigned H = 4;
            // Rounds the row up in bytes, then counts in pixels: 426 x 4 = 1704 bytes at an
            // alignment of 64 becomes 1728, a stride of 432. With an alignment of 1 the stride is
            // the width.
            const std::size_t stride = (std::size_t{w} * 4 + c.RowAlign - 1) / c.RowAlign * c.RowAlign / 4;
            const auto packed = Plate(w, H);
            std::vector<std::uint32_t> in(stride * H, 0xABABABAB), out(stride * H, 0xCDCDCDCD);
            for (unsigned y = 0; y < H; ++y) std::copy_n(&packed[y * w], w, &in[y * stride]);
            Instance s(w, H);
            if (c.ThroughFfmpeg) {
                // Must come before Call, since the filter can ask for the version and alignment
                // while it is being updated.
                ffmpeg.Report(c.Version, c.MaxAlign);
                ffmpeg.Call(s.F.Update, s.Handle, 40, in.data(), out.data());
            } else {
                s.F.Update(s.Handle, 0.04, in.data(), out.data());
            }
            Expect e;
            // Both ways of passing the time come to 1/25 s, so one expected frame serves either
            // branch.
            e.Time = 1, e.TimeScale = 25;
            const auto want = Rendered(packed, w, H, e);
            for (unsigned y = 0; y < H; ++y) {
                EXPECT_TRUE(std::equal(&want[y * w], &want[y * w] + w, &out[y * stride])) << "row " << y;
                // Reaches to the start of the next row. For packed rows the range is empty and the
                // check passes by itself.
                EXPECT_TRUE(std::all_of(&out[y * stride + w], &out[(y + 1) * stride],
                                        [](std::uint32_t p) { return p == 0xCDCDCDCD; }))
                    << "padding after row " << y;
            }
        }
    }
}

TEST_F(Frei0rFilter, FramesPastTheSampleReachPassUnchangedWithOneLine) {
    // The host's 16.16 sample positions reach column and row 32767: past them the render
    // would be transparent, so such a frame is the input, and the reason is said once.
    for (const auto& [w, h] : {std::pair{32768u, 1u}, {1u, 32768u}, {40000u, 2u}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        Instance s(w, h);
        const auto in = Plate(w, h);
        std::vector<std::uint32_t> out(in.size(), 0xDEADBEEF);  // exactly the frame, for the sanitizers
        testing::internal::CaptureStderr();
        s.F.Update(s.Handle, 0, in.data(), out.data());
        // A second frame through the same instance must add no line. The next size has a new
        // instance and must report again, so the once is per instance.
        s.F.Update(s.Handle, 0.04, in.data(), out.data());
        const std::string said = testing::internal::GetCapturedStderr();
        // Compared inside EXPECT_TRUE so that a failure prints the message and not tens of
        // thousands of pixels.
        EXPECT_TRUE(out == in) << "the frame changed";
        const std::string line = "quivara: " + std::to_string(w) + "x" + std::to_string(h) +
                                 " pixels is too large: the host's 16.16 sample positions reach 32767 pixels a "
                                 "side; the frame passes unchanged\n";
        EXPECT_EQ(said, line);
    }
    // At the reach, the effect renders.
    Instance s(32767, 1);
    const auto in = Plate(32767, 1);
    std::vector<std::uint32_t> out(in.size());
    testing::internal::CaptureStderr();
    s.F.Update(s.Handle, 0, in.data(), out.data());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(out == Rendered(in, 32767, 1, Expect{}));
}

TEST_F(Frei0rFilter, AFrameFilteredInPlaceRendersAsIntoAnother) {
    // The effect samples its input while it writes its output: a host handing one buffer
    // as both gets the render of the frame as it came, not of rows already written.
    constexpr unsigned W = 40, H = 30;
    Instance s(W, H);
    const auto in = Plate(W, H);
    // The filter works on a copy, so `in` still holds the frame as it came for the expected
    // render.
    std::vector<std::uint32_t> frame = in;
    s.F.Update(s.Handle, 0, frame.data(), frame.data());
    EXPECT_EQ(frame, Rendered(in, W, H, Expect{}));
}

TEST_F(Frei0rFilter, GstreamersUpdate2RendersAsUpdate) {
    Instance s(33, 7);
    const auto in = Plate(33, 7);
    std::vector<std::uint32_t> a(in.size()), b(in.size());
    s.F.Update(s.Handle, 0.5, in.data(), a.data());
    // The two nulls are the second and third input frames of update2, which a filter with one
    // input does not need.
    s.F.Update2(s.Handle, 0.5, in.data(), nullptr, nullptr, b.data());
    EXPECT_EQ(a, b);
}

TEST_F(Frei0rFilter, SurvivesMissingFramesAndEmptySizes) {
    Filter& f = Filter::Get_();
    {
        Instance s(3, 2);
        std::vector<std::uint32_t> out(6, 0xDEADBEEF);
        s.F.Update(s.Handle, 0, nullptr, out.data());  // no input: transparent
        EXPECT_EQ(out, std::vector<std::uint32_t>(6, 0));
        const auto in = Plate(3, 2);
        // With no output there is nothing to compare: the test is that the call returns. The same
        // goes for the null instance below.
        s.F.Update(s.Handle, 0, in.data(), nullptr);
    }
    f.Update(nullptr, 0, nullptr, nullptr);
    f.Destruct(nullptr);
    for (const auto& [w, h] : {std::pair{0u, 0u}, {0u, 5u}, {5u, 0u}}) {
        Instance s(w, h);
        // One pixel stands in for both frames, so a sanitizer can catch a write beyond it when the
        // size is empty.
        std::uint32_t pixel = 0;
        s.F.Update(s.Handle, 0, &pixel, &pixel);
    }
}

TEST_F(Frei0rFilter, SlicesOfOneFramePassUnchanged) {
    // MLT's threads=4 on an 8x8 frame: one instance of 8x2, handed the four slices.
    constexpr unsigned W = 8, H = 8, Slice = 2;
    Instance s(W, Slice);
    const auto in = Plate(W, H);
    std::vector<std::uint32_t> out(in.size(), 0);
    const std::size_t step = W * Slice;
    for (double t : {0.5, 0.54}) {
        // The calls share a time, and their buffers follow on from one another: slice k starts k x
        // 16 pixels into the frame.
        for (unsigned k = 0; k < H / Slice; ++k) s.F.Update(s.Handle, t, in.data() + k * step, out.data() + k * step);
        // The first slice of the first frame rendered before the second told what they were.
        const std::size_t from = t == 0.5 ? step : 0;
        // At 0.5 the first 16 of the 64 pixels are left out of the comparison; at 0.54 the
        // instance already knows it is given slices, so the whole frame must match.
        EXPECT_TRUE(std::equal(in.begin() + std::ptrdiff_t(from), in.end(), out.begin() + std::ptrdiff_t(from))) << t;
    }
}

TEST_F(Frei0rFilter, WholeFramesAtOneTimeAreNoSlices) {
    // A frame rendered twice (MLT repeats the last), in new buffers or in swapped ones.
    constexpr unsigned W = 16, H = 4;
    Instance s(W, H);
    const auto in = Plate(W, H);
    const auto want = Rendered(in, W, H, Expect{});
    std::vector<std::uint32_t> a = in, b(in.size()), c(in.size());
    s.F.Update(s.Handle, 0, a.data(), b.data());
    EXPECT_EQ(b, want);
    // The same time again but with unrelated buffers: a repeated time alone must not be taken for
    // slices.
    s.F.Update(s.Handle, 0, in.data(), c.data());
    EXPECT_EQ(c, want);
    a = in;
    s.F.Update(s.Handle, 0, a.data(), b.data());
    b = in;
    // The buffers have changed places, so this call writes where the last one read. It must still
    // render, not pass the frame through.
    s.F.Update(s.Handle, 0, b.data(), a.data());
    EXPECT_EQ(a, want);
}

TEST_F(Frei0rFilter, OneInstanceCalledFromManyThreadsRendersEachFrameWhole) {
    constexpr unsigned W = 48, H = 20, Frames = 24;
    Instance s(W, H);
    const auto in = Plate(W, H);
    // Sized before the threads start. Each frame has its own buffer, so the threads share no
    // output and the vector does not grow under them.
    std::vector<std::vector<std::uint32_t>> out(Frames, std::vector<std::uint32_t>(in.size()));
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 6; ++t) {
        // t is captured by value because the loop changes it while the threads run; the rest is
        // shared by reference and outlives the join.
        threads.emplace_back([&, t] {
            // Thread t takes frames t, t + 6, t + 12 and t + 18, so times reach the instance out
            // of order and at once.
            for (unsigned k = t; k < Frames; k += 6) s.F.Update(s.Handle, k / 25.0, in.data(), out[k].data());
        });
    }
    for (auto& t : threads) t.join();
    for (unsigned k = 0; k < Frames; ++k) {
        Expect e;
        // Taken from TimeFromSeconds and not worked out by hand, so this test checks that frames
        // stay whole, not how a time is converted.
        const auto time = TimeFromSeconds(k / 25.0);
        e.Time = time->Time, e.TimeScale = time->Scale;
        EXPECT_EQ(out[k], Rendered(in, W, H, e)) << "frame " << k;
    }
}

}  // namespace
}  // namespace Quivara::Bridges::Frei0r

// Parameter set-up as a host sees it: the calls in order, the eight records the host copied
// (with what each one carries over from the one before), AddParam failing at each call, and
// localized names too long for the record's name field.
#include "support/Fixtures.h"
#include "support/Records.h"

#include <climits>
#include <cstring>
#include <stdexcept>

namespace Quivara::Testing {
namespace {

using Standin::Effect;
using Standin::Host;
using Standin::HostOp;

// ---- The records as the host must receive them ------------------------------------------
//
// The value part, byte by byte. The pop-up, angle and slider parts overlay one another:
// the pop-up's item count and default sit where the angle's default and the start of the
// slider's host area are, and the item list follows them.
using ValueBytes = std::array<std::uint8_t, sizeof(ParamValue)>;

constexpr std::size_t AtValue = 0;
constexpr std::size_t AtItemCount = 4, AtDefaultItem = 6, AtItems = 8;  // pop-up
constexpr std::size_t AtAngleDefault = 4;
constexpr std::size_t AtValidMin = 68, AtValidMax = 72, AtSliderMin = 76, AtSliderMax = 80, AtSliderDefault = 84,
                      AtPrecision = 88, AtDisplayFlags = 90;

void Put16(ValueBytes& v, std::size_t at, std::uint32_t x) {
    v[at] = std::uint8_t(x);
    v[at + 1] = std::uint8_t(x >> 8);
}
void Put32(ValueBytes& v, std::size_t at, std::uint32_t x) {
    Put16(v, at, x & 0xFFFF);
    Put16(v, at + 2, x >> 16);
}
void PutAddress(ValueBytes& v, std::size_t at, const void* p) { std::memcpy(v.data() + at, &p, sizeof p); }

struct Range {
    std::uint32_t ValidMin, ValidMax, SliderMin, SliderMax, Default;
    std::uint16_t Precision;
};
// Fixed values: 65536 is 1.0.
constexpr Range HeightRange{0x83000000, 0x7D000000, 0, 0x640000, 0xA0000, 0};    // -32000..32000, 0..100, 10
constexpr Range WidthRange{0x10000, 0x7D000000, 0x10000, 0x640000, 0x280000, 0};  // 1..32000, 1..100, 40
constexpr Range SpeedRange{0xFF9C0000, 0x640000, 0, 0x50000, 0x10000, 1};        // -100..100, 0..5, 1
constexpr std::uint32_t Degrees90 = 0x5A0000;

void Popup(ValueBytes& v, std::uint32_t itemCount, const char* items) {
    Put32(v, AtValue, 1);
    Put16(v, AtItemCount, itemCount);
    Put16(v, AtDefaultItem, 1);
    PutAddress(v, AtItems, items);
}
void SliderRange(ValueBytes& v, const Range& r) {
    Put32(v, AtValidMin, r.ValidMin);
    Put32(v, AtValidMax, r.ValidMax);
    Put32(v, AtSliderMin, r.SliderMin);
    Put32(v, AtSliderMax, r.SliderMax);
    Put32(v, AtSliderDefault, r.Default);
    Put16(v, AtPrecision, r.Precision);
    Put16(v, AtDisplayFlags, 0);
}
void Slider(ValueBytes& v, const Range& r) {
    Put32(v, AtValue, r.Default);
    SliderRange(v, r);
}
void Angle(ValueBytes& v, std::uint32_t degrees) {
    Put32(v, AtValue, degrees);
    Put32(v, AtAngleDefault, degrees);
}

struct ExpectedParam {
    std::int32_t Type;
    std::uint32_t Flags;
    ValueBytes Value{};
};

// The eight records, each listing the fields a parameter writes and, where the record still
// holds them, those carried over from the parameters before it.
std::array<ExpectedParam, 9> ExpectedParams(const char* waveTypeItems, const char* antialiasingItems,
                                            const char* pinningItems) {
    std::array<ExpectedParam, 9> p{};
    p[1] = {ParamTypePopup, 0};
    Popup(p[1].Value, 9, waveTypeItems);

    for (const int i : {2, 3}) {
        p[i] = {ParamTypeFixedSlider, 0};
        // Wave Type's count, default and item list under the slider's host area.
        Put16(p[i].Value, AtItemCount, 9);
        Put16(p[i].Value, AtDefaultItem, 1);
        PutAddress(p[i].Value, AtItems, waveTypeItems);
        Slider(p[i].Value, i == 2 ? HeightRange : WidthRange);
    }

    p[4] = {ParamTypeAngle, 0};
    Angle(p[4].Value, Degrees90);
    PutAddress(p[4].Value, AtItems, waveTypeItems);
    SliderRange(p[4].Value, WidthRange);

    p[5] = {ParamTypeFixedSlider, 4};
    Put32(p[5].Value, AtAngleDefault, Degrees90);  // Direction's default
    PutAddress(p[5].Value, AtItems, waveTypeItems);
    Slider(p[5].Value, SpeedRange);

    p[6] = {ParamTypePopup, 0};
    Popup(p[6].Value, 11, pinningItems);
    SliderRange(p[6].Value, SpeedRange);

    p[7] = {ParamTypeAngle, 0};
    Angle(p[7].Value, 0);
    PutAddress(p[7].Value, AtItems, pinningItems);
    SliderRange(p[7].Value, SpeedRange);

    p[8] = {ParamTypePopup, 0};
    Popup(p[8].Value, 3, antialiasingItems);
    SliderRange(p[8].Value, SpeedRange);
    return p;
}

// Compares what the host registered with the expected records; `names` are the texts the
// name fields must hold.
void ExpectParams(Host& host, const std::array<std::string, 9>& names) {
    // The item lists reach the host as the addresses its GetString handed out.
    void* table = *static_cast<void**>(*host.Input().GlobalHandle);
    const char* lists[3];
    {
        Host::CallScope scope(host);
        for (int i = 0; i < 3; ++i) lists[i] = host.Input().GetString(table, 9 + i, 0, 0);
    }
    const auto want = ExpectedParams(lists[0], lists[1], lists[2]);
    const auto& params = host.Params();
    ASSERT_EQ(params.size(), 8u);
    for (int i = 1; i <= 8; ++i) {
        SCOPED_TRACE(fmt::format("parameter {} ({})", i, ParamNames[i]));
        const ParamSlot& got = params[std::size_t(i - 1)].Slot;
        EXPECT_EQ(got.Reserved0, 0);
        EXPECT_EQ(got.Reserved1, 0);
        EXPECT_EQ(got.Type, want[i].Type);
        ASSERT_NE(std::memchr(got.Name, '\0', sizeof got.Name), nullptr) << "name field without its NUL";
        EXPECT_EQ(std::string(got.Name), names[std::size_t(i)]);
        EXPECT_EQ(got.Flags, want[i].Flags);
        ValueBytes value;
        std::memcpy(value.data(), &got.Value, value.size());
        EXPECT_EQ(ByteDifferences(value.data(), want[i].Value.data(), value.size()), "");
    }
}

std::array<std::string, 9> DefaultNames() {
    std::array<std::string, 9> names;
    for (int i = 0; i < 9; ++i) names[std::size_t(i)] = ParamNames[i];
    return names;
}

std::unique_ptr<Effect> SetUpEffect() {
    auto effect = std::make_unique<Effect>(TestModule());
    EXPECT_EQ(effect->GlobalSetup(), 0);
    return effect;
}

// ---- Tests ----------------------------------------------------------------------------------

TEST(ParamsSetup, FetchesTheItemListsThenRegistersEachParameterInOrder) {
    auto effect = SetUpEffect();
    Host& host = effect->GetHost();
    host.Output().ParamCount = -7;
    host.Recording().Start();
    ASSERT_EQ(effect->Command(CmdParamsSetup), 0);
    EXPECT_EQ(host.Output().ParamCount, 9);

    std::vector<std::string> wantOps = {"GetString", "GetString", "GetString"};
    for (int i = 1; i <= 8; ++i) wantOps.insert(wantOps.end(), {"GetString", "CopyText", "AddParam"});
    const auto& calls = host.Recording().Calls();
    ASSERT_EQ(Ops(calls), wantOps);
    EXPECT_EQ(calls[0]["index"], 9);
    EXPECT_EQ(calls[1]["index"], 10);
    EXPECT_EQ(calls[2]["index"], 11);
    const std::int32_t types[9] = {0, 7, 2, 2, 3, 2, 7, 3, 7};
    for (int i = 1; i <= 8; ++i) {
        SCOPED_TRACE(i);
        const std::size_t at = 3 + 3 * std::size_t(i - 1);
        EXPECT_EQ(calls[at]["index"], i);
        EXPECT_EQ(calls[at + 1]["text"], ParamNames[i]);
        EXPECT_EQ(calls[at + 2]["index"], -1);
        EXPECT_EQ(calls[at + 2]["type"], types[i]);
        EXPECT_EQ(calls[at + 2]["name"], ParamNames[i]);
    }
    EXPECT_EQ(host.OpenTables(), 1);
    EXPECT_EQ(host.LiveHandles(), 1);
}

TEST(ParamsSetup, RecordsHoldTheirValuesAndWhatCarriesOver) {
    auto effect = SetUpEffect();
    ASSERT_EQ(effect->ParamsSetup(), 0);
    ExpectParams(effect->GetHost(), DefaultNames());
}

TEST(ParamsSetup, ItemListsAreTheTablesTexts) {
    auto effect = SetUpEffect();
    ASSERT_EQ(effect->ParamsSetup(), 0);
    const auto& params = effect->GetHost().Params();
    ASSERT_EQ(params.size(), 8u);
    EXPECT_EQ(params[0].Items, WaveTypeItems);
    EXPECT_EQ(params[5].Items, PinningItems);
    EXPECT_EQ(params[7].Items, AntialiasingItems);
    const auto pinning = params[5].ItemList();
    ASSERT_EQ(pinning.size(), 11u);
    EXPECT_EQ(pinning[3], "(-");  // item 4
    EXPECT_EQ(pinning[8], "(-");  // item 9
    EXPECT_EQ(pinning[10], "Vertical Edges");
    EXPECT_EQ(params[0].ItemList().size(), 9u);
    EXPECT_EQ(params[7].ItemList(), (std::vector<std::string>{"Low", "Medium", "High"}));
}

TEST(ParamsSetup, FailingAddParamEndsSetUpWithItsCode) {
    for (int k = 1; k <= 8; ++k) {
        const std::int32_t code = k % 2 == 0 ? 1000 + k : -k;
        SCOPED_TRACE(fmt::format("AddParam call {} fails with {}", k, code));
        auto effect = SetUpEffect();
        Host& host = effect->GetHost();
        host.Output().ParamCount = 1234;
        host.Recording().FailAt({HostOp::AddParam, k, code});
        host.Recording().Start();
        EXPECT_EQ(effect->ParamsSetup(), code);
        EXPECT_EQ(host.Recording().CallsOf(HostOp::AddParam), k);
        const auto ops = Ops(host.Recording().Calls());
        ASSERT_FALSE(ops.empty());
        EXPECT_EQ(ops.back(), "AddParam");  // nothing after the failing call
        EXPECT_EQ(host.Params().size(), std::size_t(k - 1));  // those before stay registered
        EXPECT_EQ(host.Output().ParamCount, 1234);
    }
    // A code of INT32_MIN is still a failure.
    auto effect = SetUpEffect();
    effect->GetHost().Recording().FailAt({HostOp::AddParam, 3, INT32_MIN});
    EXPECT_EQ(effect->ParamsSetup(), INT32_MIN);
    EXPECT_EQ(effect->GetHost().Recording().CallsOf(HostOp::AddParam), 3);
}

// The host passes a render the parameters the effect registered, the input layer first,
// and nothing it did not register; an effect whose set-up failed, or that counts more
// parameters than the host holds, is not rendered.
TEST(ParamsSetup, RenderSlotsAreWhatTheEffectRegistered) {
    auto effect = SetUpEffect();
    EXPECT_EQ(effect->ParamCount(), 1);
    ASSERT_EQ(effect->ParamsSetup(), 0);
    EXPECT_EQ(effect->ParamCount(), 9);
    EXPECT_EQ(effect->ParamList()[0]->Type, ParamTypeLayer);
    EXPECT_EQ(effect->ParamList()[8]->Type, ParamTypePopup);
    EXPECT_EQ(effect->Value(2), 10 << 16);  // each at its default
    EXPECT_THROW(effect->SetValue(9, 1), std::out_of_range);

    auto partial = SetUpEffect();
    partial->GetHost().Recording().FailAt({HostOp::AddParam, 4, -5});
    ASSERT_EQ(partial->ParamsSetup(), -5);
    EXPECT_EQ(partial->ParamCount(), 4);  // the layer and the three added
    EXPECT_THROW(partial->SetValue(4, 1), std::out_of_range);
    const Standin::HostImage input = PositionFrame(2, 2, Standin::Depth::Bits8);
    Standin::HostImage output(2, 2, Standin::Depth::Bits8);
    EXPECT_THROW(partial->Render(input, output, Standin::FrameSettings{}), std::logic_error);

    // The host swallows the last AddParam yet reports success: the effect counts 9.
    auto swallowed = SetUpEffect();
    swallowed->GetHost().Recording().FailAt({HostOp::AddParam, 8, 0});
    ASSERT_EQ(swallowed->ParamsSetup(), 0);
    EXPECT_EQ(swallowed->ParamCount(), 8);
    EXPECT_FALSE(swallowed->ParamsReady());
    EXPECT_THROW(swallowed->Render(input, output, Standin::FrameSettings{}), std::logic_error);
    EXPECT_TRUE(effect->ParamsReady());
}

// A host's localized names can be longer than the 31 characters the name field holds. The
// module must cut them, at a character boundary, before the host copies them in: a copy
// past the field would overwrite the flags and the value part, and past the record, the
// module's stack (which AddressSanitizer reports).
TEST(ParamsSetup, LocalizedNamesTooLongForTheFieldAreCut) {
    const std::string e = "\xC3\xA9";          // 2 bytes
    const std::string euro = "\xE2\x82\xAC";   // 3 bytes
    const std::string face = "\xF0\x9F\x98\x80";  // 4 bytes
    struct Case {
        std::string Localized, Kept;
    };
    const Case cases[9] = {
        {},
        {std::string(300, 'W'), std::string(31, 'W')},           // far past the record itself
        {std::string(30, 'a') + e + "tail", std::string(30, 'a')},  // 'é' would take bytes 31 and 32
        {Repeat("\xC3\xA4", 20), Repeat("\xC3\xA4", 15)},
        {Repeat(euro, 11), Repeat(euro, 10)},
        {Repeat(face, 8), Repeat(face, 7)},
        {std::string(31, 'p'), std::string(31, 'p')},  // exactly fits
        {std::string(32, 'q'), std::string(31, 'q')},  // one too many
        {std::string(29, 'a') + e + "bb", std::string(29, 'a') + e},  // 31 bytes of whole characters
    };
    auto effect = std::make_unique<Effect>(TestModule());
    Host& host = effect->GetHost();
    std::array<std::string, 9> names{};
    for (int i = 1; i <= 8; ++i) {
        host.OverrideString(i, cases[i].Localized);
        names[std::size_t(i)] = cases[i].Kept;
    }
    ASSERT_EQ(effect->GlobalSetup(), 0);
    host.Recording().Start();
    ASSERT_EQ(effect->ParamsSetup(), 0);
    EXPECT_EQ(host.Output().ParamCount, 9);

    const auto copies = CallsNamed(host.Recording().Calls(), "CopyText");
    ASSERT_EQ(copies.size(), 8u);
    for (int i = 1; i <= 8; ++i) {
        SCOPED_TRACE(i);
        const std::string handed = copies[std::size_t(i - 1)]["text"];
        EXPECT_EQ(handed, cases[i].Kept);  // the host is handed the cut copy
        EXPECT_LE(handed.size(), std::size_t{ParamNameCapacity - 1});
    }
    ExpectParams(host, names);  // the fields after the name are intact
}

}  // namespace
}  // namespace Quivara::Testing

// FilterMain as a host drives it: the dispatch, global set-up and its failures, the about
// text, tear-down and the render dispatch, each checked against the host's records and the
// calls the module made.
#include "support/Fixtures.h"
#include "support/Records.h"

#include <climits>
#include <cstring>

namespace Quivara::Testing {
namespace {

using Standin::Depth;
using Standin::Effect;
using Standin::Fault;
using Standin::Host;
using Standin::HostImage;
using Standin::HostOp;

constexpr std::uint32_t CapabilityFlags = 0x02000004;
constexpr std::uint32_t EffectVersion = 0x00138E00;
constexpr std::uint32_t HostBits = 0x80000011;  // bits a host set before the call
constexpr int ParamWaveHeight = 2;

std::unique_ptr<Effect> NewEffect() { return std::make_unique<Effect>(TestModule()); }

const std::vector<Standin::HostCall>& Calls(Effect& e) { return e.GetHost().Recording().Calls(); }

template <class Pixel>
bool SamePixels(const HostImage& a, const HostImage& b) {
    for (std::int32_t y = 0; y < a.Height(); ++y) {
        if (std::memcmp(a.Row<Pixel>(y), b.Row<Pixel>(y), sizeof(Pixel) * std::size_t(a.Width())) != 0) return false;
    }
    return true;
}

// ---- Dispatch ---------------------------------------------------------------------------

// Selectors the effect does not answer, including ones that agree with a handled selector in
// their low 8 or 16 bits or differ only in the sign bit: only a full 32-bit compare ignores them.
constexpr std::int32_t UnhandledSelectors[] = {
    2, 5, 6, 7, 8, 9, 10, 12, 13, 100, INT32_MAX, -1, -2, -4, -11, INT32_MIN,
    0x100,       // low byte 0 (about)
    0x101,       // low byte 1 (global set-up)
    0x10003,     // low 16 bits 3 (tear-down)
    0x7FFFFF04,  // low byte 4 (parameter set-up)
    0x1000B,     // low 16 bits 11 (render)
    INT32_MIN + 11, INT32_MIN + 1,
};

TEST(Dispatch, UnhandledSelectorsReturnZeroAndTouchNothing) {
    for (const std::int32_t selector : UnhandledSelectors) {
        SCOPED_TRACE(fmt::format("selector {} (0x{:08X})", selector, static_cast<std::uint32_t>(selector)));
        auto effect = OpenTestEffect();  // fully set up, so a mistaken dispatch has work to do
        Host& host = effect->GetHost();
        const HostImage input = PositionFrame(5, 3, Depth::Bits8);
        HostImage output(5, 3, Depth::Bits8);
        output.Fill(Pixel16{1000, 2000, 3000, 4000});
        const HostImage blank = output.Clone();
        effect->ParamList()[0]->Value.Layer = input.Buffer();

        HostOutput& out = host.Output();
        out.OutFlags = HostBits;
        out.Version = 0xCAFEF00D;
        out.ParamCount = 77;
        for (int i = 0; i < MessageTextCapacity; ++i) out.MessageText[i] = static_cast<char>('A' + i % 26);

        const auto inBefore = BytesOf(host.Input());
        const auto outBefore = BytesOf(out);
        const auto imageBefore = BytesOf(output.Buffer());
        host.Recording().Start();
        EXPECT_EQ(effect->Command(selector, effect->ParamList(), &output.Buffer(), /*keepOutput=*/true), 0);
        host.Recording().Stop();
        EXPECT_EQ(Ops(host.Recording().Calls()), std::vector<std::string>{});
        EXPECT_EQ(ByteDifferences(BytesOf(host.Input()), inBefore), "");
        EXPECT_EQ(ByteDifferences(BytesOf(out), outBefore), "");
        EXPECT_EQ(ByteDifferences(BytesOf(output.Buffer()), imageBefore), "");
        EXPECT_TRUE(SamePixels<Pixel8>(output, blank)) << "a pixel was written";
        EXPECT_EQ(host.LiveHandles(), 1);
        EXPECT_EQ(host.OpenTables(), 1);
        // After a mistaken tear-down, set up again so that the effect's own tear-down finds
        // its GlobalData and this test reports the fault instead of crashing.
        if (host.Input().GlobalHandle == nullptr) effect->GlobalSetup();
    }
}

// ---- Global set-up ----------------------------------------------------------------------

TEST(GlobalSetup, ReportsVersionAndFlagsAndKeepsTheTableInGlobalData) {
    auto effect = NewEffect();
    Host& host = effect->GetHost();
    host.Output().OutFlags = HostBits;
    host.Output().Version = 0;
    std::strcpy(host.Output().MessageText, "host text");
    host.Recording().Start();
    ASSERT_EQ(effect->Command(CmdGlobalSetup, nullptr, nullptr, /*keepOutput=*/true), 0);

    const auto& calls = Calls(*effect);
    ASSERT_EQ(Ops(calls), (std::vector<std::string>{"OpenStringTable", "NewHandle"}));
    EXPECT_EQ(calls[0]["flags"], 4048);
    EXPECT_EQ(calls[1]["size"], 8);

    const HostOutput& out = host.Output();
    EXPECT_EQ(out.OutFlags, HostBits | CapabilityFlags);  // OR-ed in: the host's bits stay
    EXPECT_EQ(out.Version, EffectVersion);
    EXPECT_EQ(host.Message(), "host text");
    ASSERT_NE(out.GlobalHandle, nullptr);
    EXPECT_EQ(host.Input().GlobalHandle, out.GlobalHandle);
    EXPECT_EQ(host.LiveHandles(), 1);
    EXPECT_EQ(host.OpenTables(), 1);

    // The block's one word is the open table: the host answers lookups through it.
    void* table = *static_cast<void**>(*out.GlobalHandle);
    ASSERT_NE(table, nullptr);
    Host::CallScope scope(host);
    EXPECT_STREQ(host.Input().GetString(table, 1, 0, 0), "Wave Type");
    EXPECT_STREQ(host.Input().GetString(table, 12, 0, 0), NoMemoryText);
}

// What the module hands OpenStringTable, captured before the host replaces the descriptor's
// address with the table handle.
struct DescriptorSeen {
    const StringTableDescriptor* Address = nullptr;
    std::string Group;
    std::uint64_t Count = 0;
    std::vector<std::string> Texts;
    std::vector<std::array<std::uint64_t, 3>> Spares;
    bool TerminatorNull = false;
    std::int32_t Flags = 0;
};
DescriptorSeen gSeen;
const StringTableDescriptor* gFirstDescriptor = nullptr;  // what the first host was handed
std::int32_t (*gHostOpen)(void**, std::int32_t) = nullptr;

std::int32_t CapturingOpen(void** table, std::int32_t flags) {
    gSeen = {};
    const auto* d = static_cast<const StringTableDescriptor*>(*table);
    gSeen.Address = d;
    gSeen.Flags = flags;
    // Anything but the module's descriptor is refused, not handed on for the host to read.
    if (gFirstDescriptor != nullptr && d != gFirstDescriptor) {
        *table = nullptr;
        return -1;
    }
    if (d != nullptr && d->Group != nullptr && d->Count == 14 && d->Entries != nullptr) {
        gSeen.Group = d->Group;
        gSeen.Count = d->Count;
        for (std::uint64_t i = 0; i < d->Count; ++i) {
            const StringEntry& e = d->Entries[i];
            gSeen.Texts.emplace_back(e.Text != nullptr ? e.Text : "");
            gSeen.Spares.push_back({e.Spare[0], e.Spare[1], e.Spare[2]});
        }
        gSeen.TerminatorNull = d->Entries[13].Text == nullptr;
    }
    return gHostOpen(table, flags);
}

TEST(GlobalSetup, HandsTheHostItsStringTableAndNeverReplacesItsDescriptor) {
    gFirstDescriptor = nullptr;
    // Two hosts in turn: if set-up handed over the module's own variable, the first host's
    // table handle would stand where the second host looks for the descriptor.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto effect = NewEffect();
        gHostOpen = effect->GetHost().Input().OpenStringTable;
        effect->GetHost().Input().OpenStringTable = &CapturingOpen;
        ASSERT_EQ(effect->GlobalSetup(), 0) << "handed " << gSeen.Address << ", first " << gFirstDescriptor;
        ASSERT_EQ(gSeen.Count, 14u) << "no descriptor of 14 entries was handed over";
        if (round == 0) gFirstDescriptor = gSeen.Address;
        EXPECT_EQ(gSeen.Flags, 4048);
        EXPECT_EQ(gSeen.Group, "FX");
        ASSERT_EQ(gSeen.Texts.size(), 14u);
        const std::string defaults[13] = {"",
                                          ParamNames[1], ParamNames[2], ParamNames[3], ParamNames[4],
                                          ParamNames[5], ParamNames[6], ParamNames[7], ParamNames[8],
                                          WaveTypeItems, AntialiasingItems, PinningItems, NoMemoryText};
        for (int i = 0; i < 13; ++i) {
            SCOPED_TRACE(i);
            const std::string key = fmt::format("$$$/KV/Quivara/LStr/{:04d}=", i);
            ASSERT_TRUE(StartsWith(gSeen.Texts[std::size_t(i)], key)) << gSeen.Texts[std::size_t(i)];
            const std::string text = gSeen.Texts[std::size_t(i)].substr(key.size());
            if (i == 0) {
                EXPECT_TRUE(StartsWith(text, AboutStart)) << text;
                EXPECT_TRUE(EndsWith(text, AboutEnd)) << text;
                EXPECT_EQ(CountOf(text, "%"), 2) << "the about format holds exactly its two %ld";
            } else {
                EXPECT_EQ(text, defaults[i]);
            }
            EXPECT_EQ(gSeen.Spares[std::size_t(i)], (std::array<std::uint64_t, 3>{0, 0, 0}));
        }
        EXPECT_TRUE(gSeen.TerminatorNull);
        EXPECT_EQ(gSeen.Spares[13], (std::array<std::uint64_t, 3>{~0ull, ~0ull, 0}));
        effect->About();
        EXPECT_TRUE(StartsWith(effect->GetHost().Message(), "Quivara, v2.7")) << effect->GetHost().Message();
    }
}

struct SetupFault {
    const char* Name;
    Fault Fail;
    std::int32_t Want;
    std::vector<std::string> Ops;
};

const SetupFault SetupFaults[] = {
    {"TableCannotOpen", {HostOp::OpenStringTable, 1, 77}, 77, {"OpenStringTable", "CopyText"}},
    {"TableCannotOpenNegativeCode", {HostOp::OpenStringTable, 1, -9999}, -9999, {"OpenStringTable", "CopyText"}},
    {"TableCannotOpenMinimumCode", {HostOp::OpenStringTable, 1, INT32_MIN}, INT32_MIN, {"OpenStringTable", "CopyText"}},
    // No memory for GlobalData: the table opened a moment before is closed again.
    {"NoMemory", {HostOp::NewHandle, 1, 0}, 4, {"OpenStringTable", "NewHandle", "CloseStringTable", "CopyText"}},
};

class GlobalSetupFault : public ::testing::TestWithParam<SetupFault> {};

TEST_P(GlobalSetupFault, ReturnsItsCodeShowsTheMessageAndLeavesNothingOpen) {
    const SetupFault& c = GetParam();
    auto effect = NewEffect();
    Host& host = effect->GetHost();
    void* block = nullptr;
    void* otherBlock = nullptr;
    const MemHandle outBefore = &block;  // what the host held before: must stay
    const MemHandle inBefore = &otherBlock;
    host.Output().GlobalHandle = outBefore;
    host.Input().GlobalHandle = inBefore;
    host.Output().Version = 0xDEADBEEF;
    host.Output().OutFlags = HostBits;
    host.Recording().FailAt(c.Fail);
    host.Recording().Start();

    EXPECT_EQ(effect->Command(CmdGlobalSetup, nullptr, nullptr, /*keepOutput=*/true), c.Want);

    const auto& calls = Calls(*effect);
    EXPECT_EQ(Ops(calls), c.Ops);
    const auto copies = CallsNamed(calls, "CopyText");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0]["text"], SetupFailedText);
    EXPECT_EQ(host.Message(), SetupFailedText);
    EXPECT_EQ(host.Output().OutFlags, HostBits | OutFlagShowMessage);
    EXPECT_EQ(host.Output().Version, 0xDEADBEEFu);
    EXPECT_EQ(host.Output().GlobalHandle, outBefore);
    EXPECT_EQ(host.Input().GlobalHandle, inBefore);
    EXPECT_EQ(host.OpenTables(), 0);
    EXPECT_EQ(host.LiveHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(EachFailure, GlobalSetupFault, ::testing::ValuesIn(SetupFaults),
                         [](const auto& i) { return std::string(i.param.Name); });

// A host whose failed open still leaves a table behind: set-up must close exactly that.
int gLeftoverTable = 0;
int gCloseCalls = 0;
void* gClosed = nullptr;
std::int32_t OpenFailsLeavingATable(void** table, std::int32_t) {
    *table = &gLeftoverTable;
    return 31;
}
std::int32_t CountingClose(void** table) {
    ++gCloseCalls;
    gClosed = *table;
    return 0;
}

TEST(GlobalSetup, FailedOpenThatLeavesATableClosesIt) {
    auto effect = NewEffect();
    Host& host = effect->GetHost();
    host.Input().OpenStringTable = &OpenFailsLeavingATable;
    host.Input().CloseStringTable = &CountingClose;
    gCloseCalls = 0;
    gClosed = nullptr;
    EXPECT_EQ(effect->GlobalSetup(), 31);
    EXPECT_EQ(gCloseCalls, 1);
    EXPECT_EQ(gClosed, &gLeftoverTable);
    EXPECT_EQ(host.Output().OutFlags & OutFlagShowMessage, OutFlagShowMessage);
    EXPECT_EQ(host.Message(), SetupFailedText);
    EXPECT_EQ(host.LiveHandles(), 0);
    EXPECT_EQ(host.Output().GlobalHandle, nullptr);
}

// ---- About --------------------------------------------------------------------------

TEST(About, FormatsStringZeroWithTheVersionNumbersAndKeepsOutFlags) {
    auto effect = NewEffect();
    ASSERT_EQ(effect->GlobalSetup(), 0);
    Host& host = effect->GetHost();
    host.Output().OutFlags = HostBits;
    host.Recording().Start();
    ASSERT_EQ(effect->Command(CmdAbout, nullptr, nullptr, /*keepOutput=*/true), 0);

    const auto& calls = Calls(*effect);
    ASSERT_EQ(Ops(calls), (std::vector<std::string>{"GetString", "FormatText"}));
    EXPECT_EQ(calls[0]["index"], 0);
    const std::string message = host.Message();
    EXPECT_EQ(calls[1]["text"], message);
    EXPECT_TRUE(StartsWith(message, "Quivara, v2.7#{cr}#{cr}")) << message;
    EXPECT_TRUE(EndsWith(message, AboutEnd)) << message;
    EXPECT_EQ(CountOf(message, "#{cr}"), 4) << message;
    EXPECT_EQ(message.find('%'), std::string::npos) << message;
    EXPECT_EQ(host.Output().OutFlags, HostBits);
}

TEST(About, ReturnsZeroWhateverTheHostOperationsReturn) {
    const Fault faults[] = {{HostOp::FormatText, 1, 19}, {HostOp::GetString, 1, 0}};
    for (const Fault& f : faults) {
        SCOPED_TRACE(std::string(Standin::HostOpName(f.Op)));
        auto effect = NewEffect();
        ASSERT_EQ(effect->GlobalSetup(), 0);
        effect->GetHost().Recording().FailAt(f);
        EXPECT_EQ(effect->About(), 0);
        EXPECT_EQ(effect->GetHost().Output().OutFlags, 0u);
    }
}

// ---- Tear-down ----------------------------------------------------------------------

TEST(Teardown, ClosesTheTableFreesGlobalDataAndClearsBothHandles) {
    auto effect = NewEffect();
    ASSERT_EQ(effect->GlobalSetup(), 0);
    Host& host = effect->GetHost();
    host.Recording().Start();
    EXPECT_EQ(effect->Teardown(), 0);
    EXPECT_EQ(Ops(Calls(*effect)), (std::vector<std::string>{"CloseStringTable", "DisposeHandle"}));
    EXPECT_EQ(host.OpenTables(), 0);
    EXPECT_EQ(host.LiveHandles(), 0);
    EXPECT_EQ(host.Output().GlobalHandle, nullptr);
    EXPECT_EQ(host.Input().GlobalHandle, nullptr);
}

TEST(Teardown, IgnoresFailedCloseAndDisposeAndClearsTheBlockFirst) {
    auto effect = NewEffect();
    ASSERT_EQ(effect->GlobalSetup(), 0);
    Host& host = effect->GetHost();
    const MemHandle global = host.Output().GlobalHandle;
    host.Recording().FailAt({HostOp::CloseStringTable, 1, 12});
    host.Recording().FailAt({HostOp::DisposeHandle, 1, 13});
    EXPECT_EQ(effect->Teardown(), 0);
    EXPECT_EQ(host.Output().GlobalHandle, nullptr);
    EXPECT_EQ(host.Input().GlobalHandle, nullptr);
    // The host refused to free the block, so it can still be read: its word was cleared.
    ASSERT_EQ(host.LiveHandles(), 1);
    EXPECT_EQ(*static_cast<void**>(*global), nullptr);
}

// ---- Render dispatch --------------------------------------------------------------------

Standin::FrameSettings Quality(std::int32_t q) {
    Standin::FrameSettings f;
    f.Quality = q;
    return f;
}

TEST(RenderDispatch, WaveHeightZeroCopiesTheInputAtBothDepthsAndQualities) {
    for (const Depth depth : {Depth::Bits8, Depth::Bits16}) {
        for (const std::int32_t quality : {0, 1}) {
            SCOPED_TRACE(fmt::format("{} bits, quality {}", depth == Depth::Bits8 ? 8 : 16, quality));
            auto effect = OpenTestEffect();
            effect->SetValue(ParamWaveHeight, 0);
            const HostImage input = PositionFrame(5, 3, depth);
            HostImage output(5, 3, depth);
            output.Fill(Pixel16{9000, 9000, 9000, 9000});
            effect->GetHost().Recording().Start();
            ASSERT_EQ(effect->Render(input, output, Quality(quality)), 0);
            const auto& calls = Calls(*effect);
            ASSERT_EQ(Ops(calls), std::vector<std::string>{"CopyImage"});
            EXPECT_TRUE(calls[0]["src"].is_null());
            EXPECT_TRUE(calls[0]["dst"].is_null());
            EXPECT_TRUE(depth == Depth::Bits8 ? SamePixels<Pixel8>(output, input) : SamePixels<Pixel16>(output, input));
        }
    }
}

TEST(RenderDispatch, WaveHeightZeroReturnsTheCopysCode) {
    for (const std::int32_t code : {7, -1, INT32_MIN}) {
        SCOPED_TRACE(code);
        auto effect = OpenTestEffect();
        effect->SetValue(ParamWaveHeight, 0);
        const HostImage input = PositionFrame(5, 3, Depth::Bits8);
        HostImage output(5, 3, Depth::Bits8);
        effect->GetHost().Recording().FailAt({HostOp::CopyImage, 1, code});
        effect->GetHost().Recording().Start();
        EXPECT_EQ(effect->Render(input, output, Quality(0)), code);
        EXPECT_EQ(Ops(Calls(*effect)), std::vector<std::string>{"CopyImage"});
    }
}

struct RenderPath {
    const char* Name;
    Depth Output;
    Depth Input;  // the other depth: the output alone decides
    std::int32_t Quality;
    Fixed WaveHeight;
    const char* Samples;    // the sampling operation this path uses
    std::int32_t Callback;  // the callback id fetched, or 0 for none
};

const RenderPath RenderPaths[] = {
    {"Direct8", Depth::Bits8, Depth::Bits16, 0, 1, "SamplePixel8", 0},
    {"Direct16", Depth::Bits16, Depth::Bits8, 0, -65536, "SamplePixel16", 0},
    {"Supersampled8", Depth::Bits8, Depth::Bits16, 1, -1, "SampleCallback8", CallbackSample8},
    {"Supersampled16", Depth::Bits16, Depth::Bits8, -5, 20 * 65536, "SampleCallback16", CallbackSample16},
};

class RenderDispatchPath : public ::testing::TestWithParam<RenderPath> {};

TEST_P(RenderDispatchPath, OutputDepthAndQualityPickTheRenderer) {
    const RenderPath& c = GetParam();
    auto effect = OpenTestEffect();
    effect->SetValue(ParamWaveHeight, c.WaveHeight);
    const HostImage input = PositionFrame(4, 2, c.Input);
    HostImage output(4, 2, c.Output);
    Standin::Recorder& rec = effect->GetHost().Recording();
    // Every sample is answered without reading the input: this host samples in the output's
    // depth, and the input here has the other one.
    for (const HostOp op : {HostOp::SamplePixel8, HostOp::SamplePixel16, HostOp::SampleCallback8, HostOp::SampleCallback16}) {
        rec.FailAt({op, 1, 0, /*EveryCallFrom=*/true});
    }
    rec.Start();
    EXPECT_EQ(effect->Render(input, output, Quality(c.Quality)), 0);
    const auto& calls = rec.Calls();
    EXPECT_FALSE(CallsNamed(calls, c.Samples).empty());
    for (const char* other : {"SamplePixel8", "SamplePixel16", "SampleCallback8", "SampleCallback16"}) {
        if (std::strcmp(other, c.Samples) != 0) {
            EXPECT_TRUE(CallsNamed(calls, other).empty()) << other;
        }
    }
    const auto fetches = CallsNamed(calls, "GetCallbackAddress");
    if (c.Callback == 0) {
        EXPECT_TRUE(fetches.empty());
    } else {
        ASSERT_EQ(fetches.size(), 1u);
        EXPECT_EQ(fetches[0]["id"], c.Callback);
    }
    // Only the high-quality path copies (its strips, with rectangles); never the input whole.
    for (const auto& copy : CallsNamed(calls, "CopyImage")) EXPECT_FALSE(copy["src"].is_null());
}

INSTANTIATE_TEST_SUITE_P(AllPaths, RenderDispatchPath, ::testing::ValuesIn(RenderPaths),
                         [](const auto& i) { return std::string(i.param.Name); });

// ---- Texts that do not fit ------------------------------------------------------------

// A localized about text is the host's: whatever it holds, the formatted message must fit
// MessageText and no "%" but the two version conversions may read an argument.
struct AboutCase {
    const char* Name;
    std::string Format;
    std::string Untruncated;  // what the format gives with 2 and 7 if nothing were cut
};

TEST(AboutText, LocalizedFormatIsBoundedAndReadsOnlyTwoNumbers) {
    const AboutCase cases[] = {
        {"ExtraConversions", "Quivara, v%ld.%ld %s %d %ld %n 100%% sure%", "Quivara, v2.7 %s %d %ld %n 100% sure%"},
        {"TooLong", "Quivara, v%ld.%ld " + std::string(400, 'x'), "Quivara, v2.7 " + std::string(400, 'x')},
        {"TooLongMultibyte", "Quivara, v%ld.%ld " + Repeat("\xE2\x82\xAC", 120), "Quivara, v2.7 " + Repeat("\xE2\x82\xAC", 120)},
        {"TooLongEscapes", Repeat("%s", 300), Repeat("%s", 300)},
        {"FitsToTheLastByte", "Quivara, v%ld.%ld " + std::string(255 - 14, 'x'), "Quivara, v2.7 " + std::string(255 - 14, 'x')},
    };
    for (const AboutCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto effect = NewEffect();
        Host& host = effect->GetHost();
        host.OverrideString(0, c.Format);
        ASSERT_EQ(effect->GlobalSetup(), 0);
        host.Recording().Start();
        ASSERT_EQ(effect->About(), 0);
        const auto formats = CallsNamed(host.Recording().Calls(), "FormatText");
        ASSERT_EQ(formats.size(), 1u);
        const std::string text = formats[0]["text"];
        EXPECT_LE(text.size(), std::size_t{MessageTextCapacity - 1});
        EXPECT_TRUE(StartsWith(c.Untruncated, text)) << text;
        EXPECT_TRUE(IsWholeUtf8(text)) << text;
        if (c.Untruncated.size() < MessageTextCapacity) {
            EXPECT_EQ(text, c.Untruncated);
        } else {
            // Cut to the field, less at most the bytes of a character that would not fit whole.
            EXPECT_GE(text.size(), std::size_t{MessageTextCapacity - 1 - 2}) << text;
        }
        EXPECT_EQ(host.Message(), text);
    }
}

TEST(AboutText, LocalizedNoMemoryMessageIsCutToMessageText) {
    auto effect = NewEffect();
    const std::string localized = Repeat("m\xC3\xA9moire insuffisante ", 20);
    effect->GetHost().OverrideString(12, localized);
    effect->Open();
    const HostImage input = PositionFrame(4, 2, Depth::Bits8);
    HostImage output(4, 2, Depth::Bits8);
    Host& host = effect->GetHost();
    // Calls are counted from the first fault set, so this is the render's one: the strip.
    host.Recording().FailAt({HostOp::NewHandle, 1, 0});
    host.Recording().Start();
    EXPECT_EQ(effect->Render(input, output, Quality(1)), -108);
    const auto copies = CallsNamed(host.Recording().Calls(), "CopyText");
    ASSERT_EQ(copies.size(), 1u);
    const std::string text = copies[0]["text"];
    EXPECT_LE(text.size(), std::size_t{MessageTextCapacity - 1});
    EXPECT_GE(text.size(), std::size_t{MessageTextCapacity - 1 - 3});
    EXPECT_TRUE(StartsWith(localized, text));
    EXPECT_TRUE(IsWholeUtf8(text)) << text;
    EXPECT_EQ(host.Message(), text);
}

}  // namespace
}  // namespace Quivara::Testing

// What a host learns before any command: the registration call and the resource carried in
// the module file, checked against bytes written out here by hand.
#include "support/Fixtures.h"
#include "support/Records.h"

#include <climits>

namespace Quivara::Testing {
namespace {

using Standin::Effect;
using Standin::HostOp;
using Standin::RegistrationResource;
using Standin::ResourceError;

// ---- The registration call ---------------------------------------------------------------

struct RegisterCall {
    int Calls = 0;
    void* HostRef = nullptr;
    std::string NameKey, MatchName, CategoryKey, EntryPoint;
    std::uint32_t Kind = 0;
    // Last starts at -1 because the expected argument is 0; with a default of 0 a value that was
    // not captured would look right.
    std::int32_t Major = 0, Minor = 0, Last = -1;
};
// The callback is a plain function pointer and can hold no state, so it reports through these
// globals. A test has to reset gCall and set gAnswer before it calls the module's entry.
RegisterCall gCall;
std::int32_t gAnswer = 0;

// Plays the host's registration callback: it counts the call, copies the arguments and answers
// with gAnswer. The texts are copied into strings so that the checks after the call don't depend
// on the module's pointers. A null becomes "(null)", since building a std::string from a null
// pointer is undefined, and the comparison then fails with a readable text.
std::int32_t CapturingRegister(void* hostRef, const char* nameKey, const char* matchName, const char* categoryKey,
                               const char* entryPoint, std::uint32_t kind, std::int32_t major, std::int32_t minor,
                               std::int32_t last) {
    ++gCall.Calls;
    gCall.HostRef = hostRef;
    gCall.NameKey = nameKey != nullptr ? nameKey : "(null)";
    gCall.MatchName = matchName != nullptr ? matchName : "(null)";
    gCall.CategoryKey = categoryKey != nullptr ? categoryKey : "(null)";
    gCall.EntryPoint = entryPoint != nullptr ? entryPoint : "(null)";
    gCall.Kind = kind;
    gCall.Major = major;
    gCall.Minor = minor;
    gCall.Last = last;
    return gAnswer;
}

TEST(Registration, OneRegisterEffectCallWithNineArgumentsWhoseResultIsReturned) {
    // Both signs and both extremes are tried, so an entry that turned the answer into a plain
    // success or failure, or narrowed it, would be caught.
    for (const std::int32_t answer : {0, 1, -1, 25, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(answer);
        gCall = {};
        gAnswer = answer;
        // Only the address matters: the module must hand the same pointer on to the callback.
        int hostToken = 0;
        EXPECT_EQ(TestModule()->DataEntry()(&hostToken, &CapturingRegister), answer);
        EXPECT_EQ(gCall.Calls, 1);
        EXPECT_EQ(gCall.HostRef, &hostToken);
        EXPECT_EQ(gCall.NameKey, "$$$/KV/Effect/Name/Quivara=Quivara");
        EXPECT_EQ(gCall.MatchName, "BRTL Quivara");
        // This key differs from the one in the resource, "$$$/KV/Effect/Category/Distort=Distort";
        // the two share only the text after the '='.
        EXPECT_EQ(gCall.CategoryKey, "$$$/Tallisk/FiltersAndEffects/Category/Distort=Distort");
        EXPECT_EQ(gCall.EntryPoint, "FilterMain");
        EXPECT_EQ(gCall.Kind, 0x65464B54u);  // 'eFKT'
        EXPECT_EQ(gCall.Major, 13);
        EXPECT_EQ(gCall.Minor, 15);
        EXPECT_EQ(gCall.Last, 0);
    }
}

TEST(Registration, HostsFailingRegistrationIsPassedOn) {
    Effect effect(TestModule());
    effect.GetHost().Recording().FailAt({HostOp::RegisterEffect, 1, 42});
    effect.GetHost().Recording().Start();
    EXPECT_EQ(effect.Register(), 42);
    const auto& calls = effect.GetHost().Recording().Calls();
    // Comparing the whole list also shows that the failed call is not repeated and that no other
    // recorded host call follows it.
    ASSERT_EQ(Ops(calls), std::vector<std::string>{"RegisterEffect"});
    EXPECT_EQ(calls[0]["interfaces"], nlohmann::json::array({13, 15}));
    EXPECT_EQ(calls[0]["kind"], 0x65464B54u);
    EXPECT_EQ(calls[0]["last"], 0);
    EXPECT_EQ(effect.GetRegistration().Result, 42);
}

// ---- The resource -----------------------------------------------------------------------------

TEST(RegistrationResource, ExpectedBytesSpellCodesReversed) {
    // A check of the hand-written bytes themselves, so that the comparisons below mean what
    // they say: the vendor "QRVN" appears as "NVRQ", the key "kind" as "dnik", the kind as "TKFe".
    const auto bytes = ExpectedRegistrationResource();
    // 318 is 10 bytes ahead of the first property, 11 property headers of 16 bytes (176), and 132
    // bytes of data with its fill.
    ASSERT_EQ(bytes.size(), 318u);
    const std::string text(bytes.begin(), bytes.end());
    // The length is given because the literal contains NULs; without it the string would end after
    // its first byte. The last four bytes are the property count, 11, low byte first.
    EXPECT_EQ(text.substr(0, 10), std::string("\x01\x00\x00\x00\x00\x00\x0B\x00\x00\x00", 10));
    EXPECT_EQ(text.substr(10, 4), "NVRQ");
    EXPECT_EQ(text.substr(14, 4), "dnik");
    // The first property starts at 10 and its data follows a 16-byte header, hence 26. Its 4 data
    // bytes end at 30, where the second property starts; that one's key sits 4 bytes in, after the
    // vendor.
    EXPECT_EQ(text.substr(26, 4), "TKFe");
    EXPECT_EQ(text.substr(30 + 4, 4), "eman");
}

// The bytes are checked twice, as read from the module file and as the opened module reports them,
// so a difference between the two routes shows up as well.
TEST(RegistrationResource, ModuleFileCarriesExactlyTheExpectedBytes) {
    const auto want = ExpectedRegistrationResource();
    const auto fromFile = Standin::PluginModule::ReadResource(QUIVARA_TEST_MODULE);
    EXPECT_EQ(fromFile.size(), 318u);
    EXPECT_EQ(ByteDifferences(fromFile, want), "");
    EXPECT_EQ(ByteDifferences(TestModule()->Resource(), want), "");
}

TEST(RegistrationResource, ParsesIntoElevenPropertiesInOrder) {
    const auto bytes = TestModule()->Resource();
    const RegistrationResource r = RegistrationResource::Parse(bytes);
    EXPECT_EQ(r.Version, 1);
    EXPECT_EQ(r.Reserved, 0u);
    struct Want {
        const char* Key;
        std::uint32_t Length;
    };
    // The text lengths already include their fill: "name" has a count byte and 34 characters, 35
    // bytes, and is listed as 36. eINF is the exception, with a length of 2 and its fill outside
    // the length.
    const Want want[] = {{"kind", 4}, {"name", 36}, {"catg", 40}, {"8664", 12}, {"ePVR", 4}, {"eSVR", 4},
                         {"eVER", 4}, {"eINF", 2},  {"eGLO", 4},  {"eMNA", 16}, {"kvFL", 4}};
    ASSERT_EQ(r.Properties.size(), std::size(want));
    std::size_t at = 10;  // where each property starts in the bytes
    for (std::size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(want[i].Key);
        const auto& p = r.Properties[i];
        EXPECT_EQ(Standin::FourCCText(p.Key), want[i].Key);
        EXPECT_EQ(p.Vendor, FourCC("QRVN"));
        EXPECT_EQ(p.Id, 0u);
        EXPECT_EQ(p.Length, want[i].Length);
        EXPECT_EQ(p.Data.size(), want[i].Length);
        // Rounds up to a multiple of 4: 2 gives (2 + 3) / 4 * 4 = 4, while 36 stays 36. With the
        // lengths above, the fill loop below therefore runs for eINF alone, over its bytes 2 and
        // 3.
        const std::size_t padded = (want[i].Length + 3) / 4 * 4;
        // Whatever the length does not cover, up to the next multiple of 4, is zero fill.
        for (std::size_t k = want[i].Length; k < padded; ++k) EXPECT_EQ(bytes[at + 16 + k], 0) << "fill byte " << k;
        at += 16 + padded;
    }
    EXPECT_EQ(at, bytes.size());  // nothing after the last property's fill

    EXPECT_EQ(r.Properties[7].Data, (std::vector<std::uint8_t>{0, 0}));  // eINF: 16-bit 0
    EXPECT_EQ(r.Word("kind"), 0x65464B54u);
    EXPECT_EQ(r.CountedText("name"), "$$$/KV/Effect/Name/Quivara=Quivara");
    EXPECT_EQ(r.CountedText("catg"), "$$$/KV/Effect/Category/Distort=Distort");
    EXPECT_EQ(r.TerminatedText("8664"), "FilterMain");
    EXPECT_EQ(r.Word("ePVR"), 2u);
    // Both interface numbers share one word, 13 in the low half and 15 in the high half; they are
    // the major and minor numbers the registration call passes.
    EXPECT_EQ(r.Word("eSVR"), 13u | (15u << 16));
    EXPECT_EQ(r.Word("eVER"), 0x00138E00u);
    EXPECT_EQ(r.Word("eGLO"), 0x02000004u);
    EXPECT_EQ(r.CountedText("eMNA"), "BRTL Quivara");
    EXPECT_EQ(r.Word("kvFL"), 0u);
    // Counted texts carry no NUL of their own: the byte after the characters is fill.
    EXPECT_EQ(r.Find("name")->Data[0], 34);
    EXPECT_EQ(r.Find("eMNA")->Data[0], 12);
}

// The resource's values are pinned by the parsing test above, so this ties what GlobalSetup
// reports at run time to the same two numbers.
TEST(RegistrationResource, VersionAndFlagsAreThoseGlobalSetUpReports) {
    const RegistrationResource r = RegistrationResource::Parse(TestModule()->Resource());
    Effect effect(TestModule());
    ASSERT_EQ(effect.GlobalSetup(), 0);
    EXPECT_EQ(effect.Version(), r.Word("eVER"));
    EXPECT_EQ(effect.SetupFlags(), r.Word("eGLO"));  // from a host that had set no bits
}

TEST(RegistrationResource, ParseRejectsTruncatedAndTrailingBytes) {
    const auto bytes = TestModule()->Resource();
    auto shorter = bytes;
    // Dropping one byte leaves the last property, kvFL, with 3 of its 4 data bytes.
    shorter.pop_back();
    EXPECT_THROW(RegistrationResource::Parse(shorter), ResourceError);
    auto longer = bytes;
    longer.push_back(0);
    EXPECT_THROW(RegistrationResource::Parse(longer), ResourceError);
    // Nine bytes are one short of the 10 that come before the first property, so parsing must fail
    // before it reaches any property.
    EXPECT_THROW(RegistrationResource::Parse(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 9)), ResourceError);
}

// ---- The call and the resource agree ---------------------------------------------------------

TEST(RegistrationAgreement, RealModuleHasNoDisagreements) {
    Effect effect(TestModule());
    ASSERT_EQ(effect.Register(), 0);
    const auto problems = Disagreements(effect.GetRegistration(), RegistrationResource::Parse(TestModule()->Resource()));
    // The message is evaluated only when the expectation fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(problems.empty()) << problems.front();
}

// One change to either the recorded call or the resource bytes. Apply is a plain function pointer,
// so the lambdas in the table can't capture anything.
struct Mutation {
    const char* Name;
    void (*Apply)(Standin::Registration&, std::vector<std::uint8_t>&);
};

// Byte offsets of the resource's data, from the layout above.
constexpr std::size_t CatgKeyAt = 10 + 20 + 52 + 4;       // the 'catg' key's bytes
// Skips the 10 leading bytes, then kind (16 + 4), name (16 + 36) and catg (16 + 40), then the
// 16-byte header of "8664": offset 154. This text ends in a NUL and has no count byte to step
// over.
constexpr std::size_t EntryPointTextAt = 10 + 20 + 52 + 56 + 16;
// Counted from the end: kvFL takes the last 20 bytes and eMNA's data the 16 before them, which
// gives 282, or 283 past the count byte.
constexpr std::size_t MatchNameTextAt = 318 - 20 - 16 + 1;  // after its count byte

// The resource entries overwrite a single byte in place, so the sizes stay valid and Parse still
// accepts the result. Turning the 'g' of the reversed key into 'h' makes it "cath", so a lookup of
// "catg" finds nothing. The category entry for the call changes the text after the '=', because a
// different key alone is allowed.
const Mutation Mutations[] = {
    {"CallNameKey", [](auto& c, auto&) { c.NameKey = "$$$/KV/Effect/Name/Quivara=Quivera"; }},
    {"CallMatchName", [](auto& c, auto&) { c.MatchName = "BRTL Quivera"; }},
    {"CallCategoryText", [](auto& c, auto&) { c.CategoryKey = "$$$/Tallisk/FiltersAndEffects/Category/Distort=Warp"; }},
    {"CallEntryPoint", [](auto& c, auto&) { c.EntryPoint = "FilterMain2"; }},
    {"CallKind", [](auto& c, auto&) { c.Kind = FourCC("eFKU"); }},
    {"CallInterfaceMajor", [](auto& c, auto&) { c.InterfaceMajor = 14; }},
    {"CallInterfaceMinor", [](auto& c, auto&) { c.InterfaceMinor = 16; }},
    {"CallNeverMade", [](auto& c, auto&) { c.Called = false; }},
    {"ResourceMatchName", [](auto&, auto& b) { b[MatchNameTextAt] = 'X'; }},
    {"ResourceEntryPoint", [](auto&, auto& b) { b[EntryPointTextAt] = 'G'; }},
    {"ResourceLacksCategory", [](auto&, auto& b) { b[CatgKeyAt] = 'h'; }},
};

TEST(RegistrationAgreement, EachDifferingFieldIsReported) {
    Effect effect(TestModule());
    ASSERT_EQ(effect.Register(), 0);
    // These three checks guard the hand-computed offsets: if the layout moved, a mutation would
    // hit some unrelated byte and the loop would no longer test the field it names.
    ASSERT_EQ(TestModule()->Resource()[CatgKeyAt], 'g');  // "catg" stored reversed: "gtac"
    ASSERT_EQ(TestModule()->Resource()[EntryPointTextAt], 'F');
    ASSERT_EQ(TestModule()->Resource()[MatchNameTextAt], 'B');
    for (const Mutation& m : Mutations) {
        SCOPED_TRACE(m.Name);
        // Call and bytes are copied afresh for each mutation; otherwise an earlier change would
        // still be reported and hide a later one that goes unnoticed.
        Standin::Registration call = effect.GetRegistration();
        auto bytes = TestModule()->Resource();
        m.Apply(call, bytes);
        EXPECT_FALSE(Disagreements(call, RegistrationResource::Parse(bytes)).empty());
    }
}

TEST(RegistrationAgreement, CategoryKeysMayDifferWhenTheirTextsAgree) {
    Effect effect(TestModule());
    ASSERT_EQ(effect.Register(), 0);
    Standin::Registration call = effect.GetRegistration();
    // Only the part before the '=' changes here; "Distort" after it still matches the resource's
    // category text.
    call.CategoryKey = "$$$/Some/Other/Key=Distort";
    const auto problems = Disagreements(call, RegistrationResource::Parse(TestModule()->Resource()));
    EXPECT_TRUE(problems.empty()) << problems.front();
}

}  // namespace
}  // namespace Quivara::Testing

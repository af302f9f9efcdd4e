// The angle suite as the render command reads the Phase through it: every path of the
// acquisition, the value and the release, with the messages each leaves.
#include "Params.h"
#include "Suites.h"
#include "standin/Host.h"
#include "support/Fixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Quivara::Testing {
namespace {

// A host with a parameter list whose Phase slot holds 30 degrees.
struct Scene {
    // Declared first, so it is destroyed last, after the slots and the list it may have been
    // given.
    Standin::Host Host;
    std::array<ParamSlot, ParamCount> Slots{};
    std::array<ParamSlot*, ParamCount> List{};
    double Degrees = -1;

    // List points into this object's own Slots, so a copied or moved Scene would still point at
    // the slots of the original.
    Scene() {
        for (std::size_t i = 0; i < Slots.size(); ++i) List[i] = &Slots[i];
        // The angle is 16.16 fixed point: 30 << 16 is 1966080 and reads back as 30.0 degrees.
        Slots[ParamPhase].Value.Angle.Value = 30 << 16;
    }
    std::int32_t Read() {
        Standin::Host::CallScope scope(Host);
        return ReadAngleThroughSuite(&Host.Input(), &Host.Output(), List[ParamPhase], &Degrees);
    }
};

struct SuitePath {
    const char* Name;
    Standin::SuiteMode Mode = Standin::SuiteMode::Normal;
    bool FailAngleValue = false;
    bool FailAcquire = false;  // the provider's acquire itself fails on cue
    bool FailRelease = false;
    std::int32_t Want;
    const char* Message;       // "" for none
    // A shown message turns the preset 0x4 into 0x104: its flag is ORed in, and bits that were
    // already set must survive.
    std::uint32_t WantFlags;   // from a preset 0x4
    int Acquires, Releases, AngleValues;
};

// Differs from 516, so the table can tell the suite's own error, passed back unchanged, from a
// failed acquisition.
constexpr std::int32_t AngleCode = -1717;

// The release is attempted on every path, even after a failed acquire. With NoProvider neither
// attempt reaches a provider, so both counts are 0 and the release's message has replaced the
// acquire's. When a provider exists but the acquire fails, the release goes through and the
// acquire's message stays. The angle is asked for after a successful acquire alone.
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

TEST(AngleSuite, EveryPathOfTheRead) {
    for (const SuitePath& p : kSuitePaths) {
        SCOPED_TRACE(p.Name);
        Scene scene;
        Standin::Host& host = scene.Host;
        host.SetSuiteMode(p.Mode);
        if (p.FailAngleValue) host.Recording().FailAt({Standin::HostOp::AngleValue, 1, AngleCode});
        // The codes -3 and -4 do not come back from the read: a failed acquire returns 516, and a
        // failed release still returns 0.
        if (p.FailAcquire) host.Recording().FailAt({Standin::HostOp::SuiteAcquire, 1, -3});
        if (p.FailRelease) host.Recording().FailAt({Standin::HostOp::SuiteRelease, 1, -4});
        host.Output().OutFlags = 0x4;
        host.Recording().Start();

        EXPECT_EQ(scene.Read(), p.Want);
        EXPECT_EQ(host.Message(), p.Message);
        EXPECT_EQ(host.Output().OutFlags, p.WantFlags);
        const auto& calls = host.Recording().Calls();
        EXPECT_EQ(CallsNamed(calls, "SuiteAcquire").size(), std::size_t(p.Acquires));
        EXPECT_EQ(CallsNamed(calls, "SuiteRelease").size(), std::size_t(p.Releases));
        EXPECT_EQ(CallsNamed(calls, "AngleValue").size(), std::size_t(p.AngleValues));
        // This includes the failed release, because the angle has already been stored by then.
        // After an error the test makes no claim about Degrees.
        if (p.Want == 0) {
            EXPECT_DOUBLE_EQ(scene.Degrees, 30.0);
        }
        if (!p.FailRelease) {
            EXPECT_EQ(host.HeldSuites(), 0);  // a failed release is the host's own imbalance
        }
    }
}

// The suite is asked for by name and version, and the Phase slot itself is handed to it.
TEST(AngleSuite, CallsAndTheirArguments) {
    Scene scene;
    // Gives the host the list so that its log can name the slot pointer it receives by index,
    // which calls[1] is compared with below.
    scene.Host.SetRenderParams(scene.List.data(), ParamCount);
    scene.Host.Recording().Start();
    ASSERT_EQ(scene.Read(), 0);
    const auto& calls = scene.Host.Recording().Calls();
    // Any other sequence ends the test here, since the lines below index three calls.
    ASSERT_EQ(Ops(calls), (std::vector<std::string>{"SuiteAcquire", "AngleValue", "SuiteRelease"}));
    EXPECT_EQ(calls[0]["name"], "PF AngleParamSuite");
    EXPECT_EQ(calls[0]["version"], 1);
    EXPECT_EQ(calls[1]["param"], ParamPhase);
    EXPECT_EQ(calls[2]["name"], "PF AngleParamSuite");
    EXPECT_EQ(calls[2]["version"], 1);
    // Slots and List are destroyed before Host, so the host is made to let go of them first.
    scene.Host.SetRenderParams(nullptr, 0);
}

TEST(HostSuite, AcquireStoresTheSuiteAndReleaseBalancesIt) {
    Standin::Host host;
    Standin::Host::CallScope scope(host);
    const void* suite = nullptr;
    EXPECT_EQ(AcquireHostSuite(&host.Input(), &host.Output(), AngleParamSuiteName, AngleParamSuiteVersion, &suite), 0);
    EXPECT_NE(suite, nullptr);
    EXPECT_EQ(host.HeldSuites(), 1);
    EXPECT_EQ(ReleaseHostSuite(&host.Input(), &host.Output(), AngleParamSuiteName, AngleParamSuiteVersion), 0);
    EXPECT_EQ(host.HeldSuites(), 0);
    // A successful pair leaves no trace in the output record: no flag and no message.
    EXPECT_EQ(host.Output().OutFlags, 0u);
    EXPECT_EQ(host.Message(), "");
}

TEST(HostSuite, EachFailureShowsItsOwnMessage) {
    Standin::Host host;
    host.SetSuiteMode(Standin::SuiteMode::NoProvider);
    Standin::Host::CallScope scope(host);
    const void* suite = nullptr;
    EXPECT_EQ(AcquireHostSuite(&host.Input(), &host.Output(), AngleParamSuiteName, AngleParamSuiteVersion, &suite), 516);
    EXPECT_EQ(suite, nullptr);
    EXPECT_EQ(host.Message(), "Not able to acquire KVFX Suite.");
    EXPECT_EQ(host.Output().OutFlags, OutFlagShowMessage);
    EXPECT_EQ(ReleaseHostSuite(&host.Input(), &host.Output(), AngleParamSuiteName, AngleParamSuiteVersion), 516);
    // The second failure overwrites the first one's text, while the flag, set again, keeps the
    // same value.
    EXPECT_EQ(host.Message(), "Not able to release KVFX Suite.");
    EXPECT_EQ(host.Output().OutFlags, OutFlagShowMessage);
}

}  // namespace
}  // namespace Quivara::Testing

// The checked host refuses what a real host would take on trust and do harm with; the fuzz
// target relies on it to see a module misbehave, so each refusal is shown here on calls
// made straight to the host's operations.
#include "standin/Host.h"
#include "standin/Image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

namespace Quivara::Testing {
namespace {

using Standin::Depth;
using Standin::Host;
using Standin::HostImage;

// The offset may be negative: added to the unsigned address it wraps round, so -4 gives the
// address four bytes before base. Pixel may also be void, for callers that pick the pixel type
// later.
template <class Pixel>
Pixel* Offset(void* base, std::ptrdiff_t bytes) {
    // Through integers: the address may lie outside any object, and is never written.
    return reinterpret_cast<Pixel*>(reinterpret_cast<std::uintptr_t>(base) + bytes);
}

// A checked host set up as for a render, with one layer parameter and an output. It holds pointers
// into itself (params to slot, record to slot's layer), so a copy would still point into the
// original; each test builds its own in place.
struct Checked {
    Host host;
    HostImage layer{2, 2, Depth::Bits8};
    HostImage output{4, 3, Depth::Bits8};  // rows of 4 pixels and 3 of padding
    ParamSlot slot{};
    ParamSlot* params[1] = {&slot};
    MemHandle global = nullptr;
    // Both handles stay null until the first Run, so whatever dereferences them has to be called
    // from inside Run.
    MemHandle strip = nullptr;  // two rows of 4 pixels and the spare one
    SampleRecord record{};

    Checked() {
        host.SetChecked(true);
        slot.Value.Layer = layer.Buffer();
        host.SetRenderParams(params, 1);
        host.SetCommandOutput(&output.Buffer());
        // The source is the layer inside the parameter slot, not layer.Buffer(), which holds the
        // same values at another address.
        record.Source = &slot.Value.Layer;
    }

    // Inside a call into the module, as the samplers are picked then.
    void Run(const std::function<void(HostUtilities&)>& calls) {
        Host::CallScope scope(host);
        HostUtilities& u = host.Utilities();
        // Blocks are allocated once, on the first Run; a later Run on the same object would reuse
        // them.
        if (global == nullptr) {
            global = u.NewHandle(8);
            // Naming the block as global data sets it apart from the strip: it is live and has
            // room for an 8-bit pixel, yet samples into it are refused.
            host.Input().GlobalHandle = global;
            // 40 bytes: two rows of five 4-byte pixels. Offset 16 is the first row's spare pixel,
            // 32 the last place an 8-byte pixel fits, and 40 is already outside.
            strip = u.NewHandle(4 * 5 * 2);
        }
        calls(u);
    }
};

TEST(CheckedHost, ServesSamplesOnlyOnPixelsOfTheOutputOrInsideTheModulesBlocks) {
    struct Target {
        const char* Name;
        // A function, not an address, because the strip and global blocks exist only once Run has
        // allocated them.
        std::function<void*(Checked&)> Where;
        bool Deep;  // sampled with the 16-bit sampler
        std::function<void(SampleRecord&)> Record;
        bool Served;
        // Read only when Served is true; a refused sample must count in neither total.
        bool IntoOutput;
    };
    const auto row = [](Checked& c, std::int32_t y) { return static_cast<void*>(c.output.Row<Pixel8>(y)); };
    const auto same = [](SampleRecord&) {};
    // Output rows hold 4 pixels of 4 bytes, so offset 12 is the last pixel of a row and 16 the
    // first byte of its padding. Each refused entry departs from a served one in a single respect:
    // the address, the sampler's depth or the record.
    const Target targets[] = {
        {"FirstPixel", [&](Checked& c) { return row(c, 0); }, false, same, true, true},
        {"LastPixel", [&](Checked& c) { return Offset<void>(row(c, 2), 3 * 4); }, false, same, true, true},
        {"RowPadding", [&](Checked& c) { return Offset<void>(row(c, 0), 4 * 4); }, false, same, false, false},
        {"PastTheLastRow", [&](Checked& c) { return Offset<void>(row(c, 2), c.output.Buffer().RowBytes); }, false,
         same, false, false},
        {"BeforeTheFirstPixel", [&](Checked& c) { return Offset<void>(row(c, 0), -4); }, false, same, false, false},
        {"BetweenPixels", [&](Checked& c) { return Offset<void>(row(c, 1), 2); }, false, same, false, false},
        {"OutputAtAnotherDepth", [&](Checked& c) { return row(c, 0); }, true, same, false, false},
        {"StripPixel", [](Checked& c) { return Offset<void>(*c.strip, 4 * 4); }, false, same, true, false},
        {"LastStripPixel16", [](Checked& c) { return Offset<void>(*c.strip, 40 - 8); }, true, same, true, false},
        {"PastTheStrip", [](Checked& c) { return Offset<void>(*c.strip, 40); }, false, same, false, false},
        {"GlobalData", [](Checked& c) { return *c.global; }, false, same, false, false},
        {"RecordNamingAnotherImage", [&](Checked& c) { return row(c, 0); }, false,
         [](SampleRecord& r) { r.Source = nullptr; }, false, false},
        {"RecordAskingForAFilter", [&](Checked& c) { return row(c, 0); }, false, [](SampleRecord& r) { r.Filter = 1; },
         false, false},
    };
    for (const Target& t : targets) {
        SCOPED_TRACE(t.Name);
        // A fresh host for each target, so the counts below start at zero and belong to this one
        // sample.
        Checked c;
        c.Run([&](HostUtilities& u) {
            // The change is made to a copy, leaving the fixture's own record as it was built.
            SampleRecord record = c.record;
            t.Record(record);
            void* where = t.Where(c);
            const std::int32_t rc =
                t.Deep ? u.SamplePixel16(c.host.Input().Effect, 0, 0, &record, static_cast<Pixel16*>(where))
                       : u.SamplePixel8(c.host.Input().Effect, 0, 0, &record, static_cast<Pixel8*>(where));
            EXPECT_EQ(rc, t.Served ? 0 : -1);
        });
        // A refusal is recorded exactly once, besides the -1 the caller gets.
        EXPECT_EQ(c.host.ViolationCount(), t.Served ? 0 : 1);
        EXPECT_EQ(c.host.Samples().IntoOutput, t.Served && t.IntoOutput ? 1 : 0);
        EXPECT_EQ(c.host.Samples().IntoBlocks, t.Served && !t.IntoOutput ? 1 : 0);
    }
}

TEST(CheckedHost, SamplingCallbacksAreCheckedToo) {
    Checked c;
    c.Run([&](HostUtilities& u) {
        void* fn = nullptr;
        // A failed ASSERT leaves only this lambda; the violation count after Run is still checked.
        ASSERT_EQ(u.GetCallbackAddress(c.host.Input().Effect, 0, 0, CallbackSample8, &fn), 0);
        const auto sample = reinterpret_cast<SamplePixel8Fn>(fn);
        // One served and one refused sample through the fetched address, so the single violation
        // below comes from the global block alone.
        EXPECT_EQ(sample(c.host.Input().Effect, 0, 0, &c.record, Offset<Pixel8>(*c.strip, 0)), 0);
        EXPECT_EQ(sample(c.host.Input().Effect, 0, 0, &c.record, Offset<Pixel8>(*c.global, 0)), -1);
    });
    EXPECT_EQ(c.host.ViolationCount(), 1);
}

TEST(CheckedHost, RefusesTextsPastTheirFieldAndHandlesAndTablesThatAreNotLive) {
    struct Misuse {
        const char* Name;
        std::function<void(Checked&, HostUtilities&)> Call;
        bool Violates;
    };
    // The longest text that fits: its characters and the NUL fill the field exactly. One more
    // character, whether in tooLong or from the "!" that the format appends to fits, leaves no
    // room for the NUL.
    const std::string fits(MessageTextCapacity - 1, 'x');
    const std::string tooLong(MessageTextCapacity, 'x');
    // Its address stands for a handle or table that this host never gave out.
    int bogus = 0;
    const Misuse cases[] = {
        {"CopyTextThatFits", [&](Checked& c, HostUtilities& u) { u.CopyText(c.host.Output().MessageText, fits.c_str()); },
         false},
        {"CopyTextPastMessageText",
         [&](Checked& c, HostUtilities& u) { u.CopyText(c.host.Output().MessageText, tooLong.c_str()); }, true},
        {"FormatTextPastMessageText",
         [&](Checked& c, HostUtilities& u) { u.FormatText(c.host.Output().MessageText, "%s!", fits.c_str()); }, true},
        {"LockHandleNotLive", [&](Checked&, HostUtilities& u) { u.LockHandle(reinterpret_cast<MemHandle>(&bogus)); },
         true},
        {"DisposeHandleTwice",
         [&](Checked& c, HostUtilities& u) {
             // The first call is legitimate and frees the strip; c.strip keeps the old value, so
             // the one violation expected comes from the second call.
             u.DisposeHandle(c.strip);
             u.DisposeHandle(c.strip);
         },
         true},
        {"CloseTableNotOpen",
         [&](Checked& c, HostUtilities&) {
             // CloseStringTable takes the address of a table variable, hence the local.
             void* table = &bogus;
             c.host.Input().CloseStringTable(&table);
         },
         true},
        {"GetStringOfTableNotOpen", [&](Checked& c, HostUtilities&) { c.host.Input().GetString(&bogus, 0, 0, 0); },
         true},
        {"ParamNameWithoutNul",
         [&](Checked& c, HostUtilities&) {
             ParamSlot p{};
             p.Type = ParamTypeAngle;
             // Fills the name to its last byte, leaving no NUL anywhere in the field.
             std::memset(p.Name, 'n', sizeof p.Name);
             EXPECT_NE(c.host.Input().AddParam(c.host.Input().Effect, -1, &p), 0);
             // The refusal must come before the parameter is stored, not just show in the return
             // code.
             EXPECT_TRUE(c.host.Params().empty());
         },
         true},
    };
    for (const Misuse& m : cases) {
        SCOPED_TRACE(m.Name);
        Checked c;
        c.Run([&](HostUtilities& u) { m.Call(c, u); });
        EXPECT_EQ(c.host.ViolationCount(), m.Violates ? 1 : 0);
        // The count and the list of violations must agree, with one entry for one misuse.
        EXPECT_EQ(c.host.Violations().size(), m.Violates ? 1u : 0u);
        // Even where the text was too long, the field keeps its NUL.
        EXPECT_NE(std::memchr(c.host.Output().MessageText, 0, MessageTextCapacity), nullptr);
    }
}

}  // namespace
}  // namespace Quivara::Testing

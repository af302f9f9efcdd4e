// The effect module driven as a hostile host would drive it, through the stand-in host:
// every value the host hands over comes from the input (the raw parameter words, time and
// time scale, downsampling and pixel aspect ratios, the output's and the layer's size,
// depth and row padding, the quality, the suite provider, localized texts) and any host
// operation can fail at its n-th call. After every command the host's state is checked
// against what the module promises: only the codes that command can return, every sample
// on a pixel of the output or inside the module's own strip, every handle and suite given
// back, messages that fit their field, nothing written past a row's pixels. A session
// without injected failures can then run again on a plain host, which fetches samples in
// batches on threads as the tool does: it must give the same results, byte for byte.
//
// Input layout (little-endian; see FuzzInput: missing bytes read as zero):
//   session: u8 flags (bits 0-1 suite mode, 2 no sampling callbacks, 3-4 fault count,
//            5 progress stop, 6 replay on the plain host), per fault {u8 op, u16 call, i32 code, u8 every},
//            if stop {u16 progress call, i32 code}, u8 texts, per text {u8 index, u16
//            length, the bytes}
//   then up to four steps, each u8 kind: 0-5 render, 6 about, 7 {i32 other selector}
//   render: i32 x 8 parameter words, i32 quality, i32 time, u32 time scale,
//           {i32, u32} x 3 for downsampling x, y and pixel aspect, u8 layout (bit 0 16-bit
//           output, 1 16-bit layer, 2-4 output row padding, 5-7 layer row padding),
//           u16 output width, u16 output height, u8 layer width, u8 layer height, u8 fill
#include "../common/FuzzInput.h"
#include "standin/Effect.h"
#include "standin/Host.h"
#include "standin/Module.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace Quivara::Standin;
using Quivara::Fuzz::FuzzInput;

// The codes the module may return of its own (anything else comes from the host).
constexpr std::int32_t CodeSetupNoMemory = 4;
constexpr std::int32_t CodeCannotRender = 516;  // no suite, or no strip for an empty row
constexpr std::int32_t CodeNoStripMemory = -108;
constexpr std::int32_t HostRefused = -1;  // the stand-in host's own failure code

// Keeps a run fast: a render samples at most 16 times this many fine pixels.
constexpr std::int64_t MaxOutputPixels = 4096;
constexpr std::int32_t MaxLayerSide = 64;
constexpr int MaxSteps = 4;
constexpr std::size_t MaxTextLength = 1024;  // localized texts: several times MessageText

// Sizes that are never backed by memory: the other side is made 0 or less. From 2^27 + 1
// on, no fine strip of any factor fits the host records, so none is allocated either.
constexpr std::int32_t ExtremeSizes[] = {-1, -2, -65536, INT32_MIN, (1 << 27) + 1, 1 << 28, 1 << 29,
                                         715827883, 1 << 30, INT32_MAX};

constexpr std::string_view SetupFailedText = "Quivara could not be initialized.";
constexpr std::string_view AcquireFailedText = "Not able to acquire KVFX Suite.";
constexpr std::string_view ReleaseFailedText = "Not able to release KVFX Suite.";
constexpr std::string_view NoMemoryText = "insufficient memory for Quivara.";
constexpr std::string_view AntialiasingText = "Quivara: Antialiasing must be Low, Medium or High.";
constexpr std::int32_t NoMemoryString = 12;

std::shared_ptr<const PluginModule> gModule;
std::string gSession, gStep;  // what the input asked for, for the report of a failure

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "\n*** effect fuzz: %s\n    session: %s\n    step: %s\n", what.c_str(), gSession.c_str(),
                 gStep.c_str());
    std::abort();
}

void Expect(bool ok, const std::string& what) {
    if (!ok) Fail(what);
}

// ---- What the input asks for --------------------------------------------------------

struct Session {
    SuiteMode Suites = SuiteMode::Normal;
    bool NoCallbacks = false;
    std::vector<Fault> Faults;
    int StopAt = 0;  // the Progress call (counted over the session) that asks to stop
    std::int32_t StopCode = 0;
    std::vector<std::pair<std::int32_t, std::string>> Texts;
    bool Replay = false;  // costs a thread and the batches: left to the fuzzer to choose
};

Session ReadSession(FuzzInput& in) {
    Session s;
    const auto flags = in.Take<std::uint8_t>();
    constexpr SuiteMode modes[] = {SuiteMode::Normal, SuiteMode::NoProvider, SuiteMode::StoresNothing,
                                   SuiteMode::Normal};
    s.Suites = modes[flags & 3];
    s.NoCallbacks = (flags & 4) != 0;
    const int faults = std::min((flags >> 3) & 3, 2);
    const bool stop = (flags & 0x20) != 0;
    s.Replay = (flags & 0x40) != 0;
    for (int i = 0; i < faults; ++i) {
        Fault f{};
        f.Op = static_cast<HostOp>(in.Take<std::uint8_t>() % static_cast<unsigned>(HostOp::Count));
        f.AtCall = in.Take<std::uint16_t>();
        f.Code = in.Take<std::int32_t>();
        f.EveryCallFrom = (in.Take<std::uint8_t>() & 1) != 0;
        // Success without a table is a host lying, not failing: every later lookup would
        // be given a table that does not exist.
        if (f.Op == HostOp::OpenStringTable && f.Code == 0) f.Code = HostRefused;
        s.Faults.push_back(f);
    }
    if (stop) {
        s.StopAt = in.Take<std::uint16_t>();
        s.StopCode = in.Take<std::int32_t>();
    }
    const int texts = in.Take<std::uint8_t>() % 4;
    for (int i = 0; i < texts; ++i) {
        const std::int32_t index = in.Take<std::uint8_t>() % 16;  // 13 to 15 name no string
        s.Texts.emplace_back(index, in.TakeText(MaxTextLength));
    }
    gSession = fmt::format("suites {}, callbacks {}, stop at progress {} with {}{}", static_cast<int>(s.Suites),
                           s.NoCallbacks ? "none" : "yes", s.StopAt, s.StopCode, s.Replay ? ", replayed" : "");
    for (const Fault& f : s.Faults) {
        gSession += fmt::format(", {} fails at {}{} with {}", HostOpName(f.Op), f.AtCall, f.EveryCallFrom ? " on" : "",
                                f.Code);
    }
    for (const auto& t : s.Texts) gSession += fmt::format(", string {} is {:?}", t.first, t.second);
    return s;
}

// The effect's eight controls, one raw word each in the input.
constexpr std::size_t ControlCount = 8;

struct RenderStep {
    std::array<std::int32_t, ControlCount> Words{};
    FrameSettings Frame;
    bool Output16 = false, Layer16 = false;
    int OutputPad = 0, LayerPad = 0;
    std::int32_t Width = 0, Height = 0, LayerWidth = 0, LayerHeight = 0;
    std::uint8_t Fill = 0;
    std::string Description;
};

struct Step {
    enum Kind { Render, About, Other } What = Render;
    RenderStep Frame;
    std::int32_t Selector = 0;
};

// What a render left: its code, the host's output record, and every byte of the output.
struct Outcome {
    std::int32_t Code = 0;
    std::uint32_t Flags = 0;
    std::string Message;
    std::vector<std::uint8_t> Bytes;

    bool operator==(const Outcome&) const = default;
};

std::int32_t DecodeSize(std::uint16_t code, bool& extreme) {
    extreme = (code & 0x8000) != 0;
    if (extreme) return ExtremeSizes[(code & 0xFF) % std::size(ExtremeSizes)];
    return code % (MaxOutputPixels + 1);
}

RenderStep ReadRender(FuzzInput& in) {
    RenderStep r;
    for (auto& w : r.Words) w = in.Take<std::int32_t>();
    r.Frame.Quality = in.Take<std::int32_t>();
    r.Frame.Time = in.Take<std::int32_t>();
    r.Frame.TimeScale = in.Take<std::uint32_t>();
    for (Ratio* ratio : {&r.Frame.DownsampleX, &r.Frame.DownsampleY, &r.Frame.PixelAspect}) {
        ratio->Numerator = in.Take<std::int32_t>();
        ratio->Denominator = in.Take<std::uint32_t>();
    }
    const auto layout = in.Take<std::uint8_t>();
    r.Output16 = (layout & 1) != 0;
    r.Layer16 = (layout & 2) != 0;
    r.OutputPad = (layout >> 2) & 7;
    r.LayerPad = (layout >> 5) & 7;
    bool wideExtreme = false, highExtreme = false;
    r.Width = DecodeSize(in.Take<std::uint16_t>(), wideExtreme);
    r.Height = DecodeSize(in.Take<std::uint16_t>(), highExtreme);
    if (wideExtreme && r.Height > 0) r.Height = 0;
    if (highExtreme && r.Width > 0) r.Width = 0;
    // Low quality calls Progress once per row, even an empty one: a run must end.
    if (r.Frame.Quality == 0) r.Height = std::min<std::int32_t>(r.Height, MaxOutputPixels);
    if (r.Width > 0 && r.Height > 0 && std::int64_t{r.Width} * r.Height > MaxOutputPixels) {
        r.Height = static_cast<std::int32_t>(MaxOutputPixels / r.Width);
    }
    r.LayerWidth = in.Take<std::uint8_t>() % (MaxLayerSide + 1);
    r.LayerHeight = in.Take<std::uint8_t>() % (MaxLayerSide + 1);
    r.Fill = in.Take<std::uint8_t>();
    const auto& f = r.Frame;
    r.Description = fmt::format("render [{}], quality {}, time {}/{}, downsample {}/{} {}/{}, aspect {}/{}, "
                        "output {}x{} {}-bit pad {}, layer {}x{} {}-bit pad {} fill {}",
                        fmt::join(r.Words, " "), f.Quality, f.Time, f.TimeScale, f.DownsampleX.Numerator,
                        f.DownsampleX.Denominator, f.DownsampleY.Numerator, f.DownsampleY.Denominator,
                        f.PixelAspect.Numerator, f.PixelAspect.Denominator, r.Width, r.Height, r.Output16 ? 16 : 8,
                        r.OutputPad, r.LayerWidth, r.LayerHeight, r.Layer16 ? 16 : 8, r.LayerPad, r.Fill);
    return r;
}

std::vector<Step> ReadSteps(FuzzInput& in) {
    std::vector<Step> steps;
    while (steps.size() < MaxSteps && !in.Empty()) {
        Step step;
        switch (in.Take<std::uint8_t>() % 8) {
        case 6: step.What = Step::About; break;
        case 7:
            step.What = Step::Other;
            step.Selector = in.Take<std::int32_t>();
            // The five handled selectors have checks of their own.
            if (step.Selector == CmdAbout || step.Selector == CmdGlobalSetup || step.Selector == CmdGlobalTeardown ||
                step.Selector == CmdParamsSetup || step.Selector == CmdRender) {
                step.Selector += 1000;
            }
            break;
        default: step.Frame = ReadRender(in); break;
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

// The input's words as the controls' values, as far as the host registered them.
void SetControls(Effect& effect, const RenderStep& r) {
    for (std::size_t i = 0; i < r.Words.size() && int(i) + 1 < effect.ParamCount(); ++i) {
        effect.SetValue(int(i) + 1, r.Words[i]);
    }
}

// ---- Host images laid out here, with any padding ------------------------------------

// Every byte starts as this, so a write past a row's pixels shows.
constexpr std::uint8_t Canary = 0xA5;

class Buffer {
public:
    Buffer(std::int32_t width, std::int32_t height, bool deep, int padPixels) : pixel_(deep ? 8 : 4) {
        record_.Flags = deep ? std::uint32_t{ImageFlag16Bit} : 0u;
        record_.Width = width;
        record_.Height = height;
        record_.Extent = Rect{0, 0, width, height};
        const std::int64_t rowBytes = pixel_ * (std::int64_t{width} + padPixels);
        record_.RowBytes = static_cast<std::int32_t>(std::clamp<std::int64_t>(rowBytes, INT32_MIN, INT32_MAX));
        if (width > 0 && height > 0) {
            size_ = static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(height);
            bytes_ = std::make_unique<std::uint8_t[]>(size_);  // exactly: a write past the end is caught
            std::memset(bytes_.get(), Canary, size_);
            record_.PixelData = bytes_.get();
        }
    }

    ImageBuffer& Record() { return record_; }

    // The stand-in host's copy takes a buffer of sizes of at least 0 whose rows hold them.
    bool HostCopies() const {
        return record_.Width >= 0 && record_.Height >= 0 &&
               std::int64_t{record_.RowBytes} >= std::int64_t{record_.Width} * pixel_;
    }

    void Fill(std::uint8_t pattern) {
        for (std::int32_t y = 0; y < record_.Height && bytes_; ++y) {
            for (std::int32_t x = 0; x < record_.Width; ++x) {
                std::uint32_t v = (std::uint32_t(x) * 73856093u) ^ (std::uint32_t(y) * 19349663u) ^ (pattern * 83492791u);
                std::uint8_t* p = At(x, y);
                for (std::int64_t c = 0; c < pixel_; ++c, v = v * 1103515245u + 12345u) p[c] = std::uint8_t(v >> 16);
                const int alpha = pattern & 3;  // opaque, transparent, as it came, or a checkerboard
                const std::uint8_t a = alpha == 0 ? 0xFF : alpha == 1 ? 0 : alpha == 2 ? p[pixel_ - 1] : ((x ^ y) & 1 ? 0xFF : 0);
                p[pixel_ - 1] = a;
                if (pixel_ == 8) p[pixel_ - 2] = a;
            }
        }
    }

    std::vector<std::uint8_t> Bytes() const { return {bytes_.get(), bytes_.get() + size_}; }

    bool PaddingIntact() const {
        for (std::int32_t y = 0; y < record_.Height && bytes_; ++y) {
            const std::uint8_t* row = bytes_.get() + std::size_t(y) * std::size_t(record_.RowBytes);
            for (std::int64_t b = record_.Width * pixel_; b < record_.RowBytes; ++b) {
                if (row[b] != Canary) return false;
            }
        }
        return true;
    }

private:
    std::uint8_t* At(std::int32_t x, std::int32_t y) {
        return bytes_.get() + std::size_t(y) * std::size_t(record_.RowBytes) + std::size_t(x) * std::size_t(pixel_);
    }

    std::int64_t pixel_;
    ImageBuffer record_{};
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_ = 0;
};

// ---- The checks ---------------------------------------------------------------------

class Driver {
public:
    Driver(Effect& effect, const Session& session) : effect_(effect), host_(effect.GetHost()), session_(session) {
        host_.SetChecked(true);
        host_.SetSuiteMode(session.Suites);
        host_.SetNoSampleCallbacks(session.NoCallbacks);
        for (const auto& [index, text] : session.Texts) host_.OverrideString(index, text);
        for (const Fault& f : session.Faults) host_.Recording().FailAt(f);
        host_.SetProgress([this](std::int32_t done, std::int32_t total) { return OnProgress(done, total); });
    }

    // Registration, set-up and parameter set-up, as a host starts; false if the host
    // would not go on.
    bool Start() {
        gStep = "registration";
        const std::int32_t registered = effect_.Register();
        ExpectCode(registered, {0}, HostOp::RegisterEffect);
        CheckCommand();
        if (registered != 0) {
            ExpectNothingHeld(0, 0);
            return false;
        }

        gStep = "global set-up";
        const std::int32_t setUp = effect_.GlobalSetup();
        ExpectCode(setUp, {0, CodeSetupNoMemory}, HostOp::OpenStringTable);
        CheckCommand();
        if (setUp != 0) {
            Expect((host_.Output().OutFlags & OutFlagShowMessage) != 0, "a failed set-up shows no message");
            ExpectMessage({SetupFailedText});
            Expect(host_.Input().GlobalHandle == nullptr && host_.Output().GlobalHandle == nullptr,
                   "a failed set-up left a GlobalHandle");
            ExpectNothingHeld(0, 0);
            return false;
        }
        Expect(host_.Input().GlobalHandle != nullptr, "set-up succeeded without GlobalData");

        gStep = "parameter set-up";
        const std::int32_t params = effect_.ParamsSetup();
        ExpectCode(params, {0}, HostOp::AddParam);
        CheckCommand();
        ExpectMessage({});
        ExpectNothingHeld(1, 1);
        // A host that answered an AddParam with success but kept nothing (a fault of code 0)
        // holds fewer parameters than the effect counted and reads: no host renders that.
        if (params != 0 || !effect_.ParamsReady()) {
            Finish();
            return false;
        }
        return true;
    }

    Outcome Render(const RenderStep& r) {
        gStep = r.Description;
        SetControls(effect_, r);
        Buffer layer(r.LayerWidth, r.LayerHeight, r.Layer16, r.LayerPad);
        layer.Fill(r.Fill);
        Buffer output(r.Width, r.Height, r.Output16, r.OutputPad);
        const std::int32_t waveHeight = r.Words[1];
        const std::int32_t antialiasing = r.Words[7];
        const bool high = r.Frame.Quality != 0;

        progressTotal_ = -1;
        progressDone_ = 0;
        const auto before = host_.Samples();
        std::set<std::int32_t> allowed = {0, CodeCannotRender, CodeNoStripMemory};
        if (waveHeight == 0 && (!layer.HostCopies() || !output.HostCopies())) allowed.insert(HostRefused);
        if (session_.StopAt != 0) allowed.insert(session_.StopCode);
        for (const Fault& f : session_.Faults) {
            if (f.Op == HostOp::CopyImage || f.Op == HostOp::Progress || f.Op == HostOp::AngleValue) allowed.insert(f.Code);
        }

        const std::int32_t rc = effect_.Render(layer.Record(), output.Record(), r.Frame);
        if (allowed.count(rc) == 0) Fail(fmt::format("the render returned {}", rc));
        CheckCommand();
        Expect(output.PaddingIntact(), "something was written past a row's pixels in the output");

        const std::uint32_t flags = host_.Output().OutFlags;
        if (rc == 0) Expect(flags == 0, fmt::format("a render that succeeded set OutFlags to {:#x}", flags));
        if ((flags & OutFlagShowMessage) != 0) {
            ExpectMessage({AcquireFailedText, ReleaseFailedText, AntialiasingText, LocalizedNoMemory()});
        } else {
            Expect(host_.Message().empty(), fmt::format("a message without ShowMessage: {:?}", host_.Message()));
        }

        const auto after = host_.Samples();
        const std::int64_t intoOutput = after.IntoOutput - before.IntoOutput;
        const std::int64_t intoBlocks = after.IntoBlocks - before.IntoBlocks;
        if (high) {
            Expect(intoOutput == 0, fmt::format("a high-quality render sampled {} times into the output", intoOutput));
        } else {
            Expect(intoBlocks == 0, fmt::format("a low-quality render sampled {} times into a block", intoBlocks));
        }
        if (rc == 0 && waveHeight != 0) {
            // A finished render sampled every pixel, or every fine pixel, once.
            const std::int64_t s = high ? antialiasing + 1 : 1;
            const std::int64_t want = s * s * std::max(r.Width, 0) * std::max(r.Height, 0);
            const std::int64_t got = high ? intoBlocks : intoOutput;
            Expect(got == want, fmt::format("a finished render took {} samples instead of {}", got, want));
        }
        ExpectNothingHeld(1, 1);
        return Outcome{rc, flags, host_.Message(), output.Bytes()};
    }

    void About() {
        gStep = "about";
        const std::int32_t rc = effect_.About();
        Expect(rc == 0, fmt::format("about returned {}", rc));
        CheckCommand();
        Expect(host_.Output().OutFlags == 0, "about changed OutFlags");
        ExpectNothingHeld(1, 1);
    }

    void Other(std::int32_t selector) {
        gStep = fmt::format("selector {}", selector);
        const HostInput in = host_.Input();
        const HostOutput out = host_.Output();
        const std::int32_t rc = effect_.Command(selector, effect_.ParamList(), nullptr, /*keepOutput=*/true);
        Expect(rc == 0, fmt::format("selector {} returned {}", selector, rc));
        CheckCommand();
        Expect(std::memcmp(&in, &host_.Input(), sizeof in) == 0 && std::memcmp(&out, &host_.Output(), sizeof out) == 0,
               "an unhandled selector changed the host's records");
    }

    void Finish() {
        gStep = "tear-down";
        const std::int32_t rc = effect_.Teardown();
        Expect(rc == 0, fmt::format("tear-down returned {}", rc));
        CheckCommand();
        Expect(host_.Input().GlobalHandle == nullptr && host_.Output().GlobalHandle == nullptr,
               "tear-down left a GlobalHandle");
        ExpectNothingHeld(0, 0);
    }

private:
    std::int32_t OnProgress(std::int32_t done, std::int32_t total) {
        if (progressTotal_ < 0) progressTotal_ = total;
        Expect(total == progressTotal_, fmt::format("Progress total changed from {} to {}", progressTotal_, total));
        // Calls failed on cue never reach here, so a step may be skipped.
        Expect(done > progressDone_ && done <= total, fmt::format("Progress({}, {}) after {}", done, total, progressDone_));
        progressDone_ = done;
        return ++progressCalls_ == session_.StopAt ? session_.StopCode : 0;
    }

    // Calls of `op` so far that a fault refused.
    int Refused(HostOp op) const {
        int refused = 0;
        for (int n = 1; n <= host_.Recording().CallsOf(op); ++n) {
            for (const Fault& f : session_.Faults) {
                if (f.Op == op && (n == f.AtCall || (f.EveryCallFrom && n >= f.AtCall))) {
                    ++refused;
                    break;
                }
            }
        }
        return refused;
    }

    void ExpectCode(std::int32_t rc, std::set<std::int32_t> allowed, HostOp passedOn) {
        for (const Fault& f : session_.Faults) {
            if (f.Op == passedOn) allowed.insert(f.Code);
        }
        if (allowed.count(rc) == 0) Fail(fmt::format("{} returned {}", gStep, rc));
    }

    // After every command: the host saw nothing it would not take, and the message ends
    // within its field.
    void CheckCommand() {
        if (host_.ViolationCount() != 0) {
            Fail(fmt::format("{} calls the host would not take, the first: {}", host_.ViolationCount(),
                             fmt::join(host_.Violations(), "; ")));
        }
        const HostOutput& out = host_.Output();
        Expect(std::memchr(out.MessageText, 0, sizeof out.MessageText) != nullptr, "MessageText has no NUL");
    }

    // Blocks and tables the module holds (GlobalData and its string table), on top of
    // those a refused DisposeHandle or CloseStringTable could not give back; no suite
    // beyond those a refused SuiteRelease kept.
    void ExpectNothingHeld(int blocks, int tables) {
        const int live = blocks + Refused(HostOp::DisposeHandle);
        Expect(host_.LiveHandles() == live, fmt::format("{} live handles, not {}", host_.LiveHandles(), live));
        const int open = tables + Refused(HostOp::CloseStringTable);
        Expect(host_.OpenTables() == open, fmt::format("{} open string tables, not {}", host_.OpenTables(), open));
        const int held = host_.HeldSuites();
        Expect(held <= Refused(HostOp::SuiteRelease), fmt::format("{} suites held after the command", held));
    }

    // The message is one of `allowed`, or one cut to fit MessageText (at most a split
    // character's 3 bytes short of full), or empty where writing it was refused on cue.
    void ExpectMessage(std::initializer_list<std::string_view> allowed) {
        const std::string message = host_.Message();
        if (message.empty()) return;
        for (std::string_view text : allowed) {
            if (message == text) return;
            if (text.size() >= MessageTextCapacity && text.substr(0, message.size()) == message &&
                message.size() + 4 >= MessageTextCapacity) {
                return;
            }
        }
        Fail(fmt::format("unexpected message {:?}", message));
    }

    // String 12 as the module sees it: the host's text, up to its first NUL.
    std::string_view LocalizedNoMemory() const {
        bool localized = false;
        for (const auto& [index, text] : session_.Texts) {
            if (index == NoMemoryString) {
                localized_ = std::string(text.c_str());
                localized = true;
            }
        }
        return localized ? std::string_view(localized_) : NoMemoryText;
    }

    Effect& effect_;
    Host& host_;
    const Session& session_;
    int progressCalls_ = 0;
    std::int32_t progressTotal_ = -1;
    std::int32_t progressDone_ = 0;
    mutable std::string localized_;
};

// The session again on a plain host, as the tool drives one: its samples are fetched in
// batches on two threads. The module cannot tell, so every render must end the same.
void Replay(const Session& session, const std::vector<Step>& steps, const std::vector<Outcome>& checked) {
    Effect effect(gModule);
    Host& host = effect.GetHost();
    host.SetRenderThreads(2);
    host.SetSuiteMode(session.Suites);
    host.SetNoSampleCallbacks(session.NoCallbacks);
    for (const auto& [index, text] : session.Texts) host.OverrideString(index, text);
    int progressCalls = 0;
    host.SetProgress([&](std::int32_t, std::int32_t) {
        return ++progressCalls == session.StopAt ? session.StopCode : 0;
    });
    gStep = "set-up on the plain host";
    Expect(effect.Register() == 0 && effect.GlobalSetup() == 0 && effect.ParamsSetup() == 0,
           "the plain host could not start what the checked one did");
    std::size_t next = 0;
    for (const Step& step : steps) {
        if (step.What == Step::About) effect.About();
        if (step.What == Step::Other) effect.Command(step.Selector, effect.ParamList(), nullptr, true);
        if (step.What != Step::Render) continue;
        const RenderStep& r = step.Frame;
        gStep = r.Description + ", on the plain host";
        SetControls(effect, r);
        Buffer layer(r.LayerWidth, r.LayerHeight, r.Layer16, r.LayerPad);
        layer.Fill(r.Fill);
        Buffer output(r.Width, r.Height, r.Output16, r.OutputPad);
        const std::int32_t rc = effect.Render(layer.Record(), output.Record(), r.Frame);
        const Outcome got{rc, host.Output().OutFlags, host.Message(), output.Bytes()};
        const Outcome& want = checked[next++];
        Expect(got.Code == want.Code, fmt::format("returned {}, the checked host's render {}", got.Code, want.Code));
        Expect(got.Flags == want.Flags && got.Message == want.Message, "the message or flags differ");
        Expect(got == want, "the output differs from the checked host's");
    }
    gStep = "tear-down on the plain host";
    effect.Teardown();
    Expect(host.LiveHandles() == 0 && host.OpenTables() == 0 && host.HeldSuites() == 0,
           "the plain host was left holding something");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* path = std::getenv("QUIVARA_MODULE");
    gModule = PluginModule::Load(path != nullptr && *path != '\0' ? path : QUIVARA_FUZZ_MODULE);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const Session session = ReadSession(in);
    const std::vector<Step> steps = ReadSteps(in);
    std::vector<Outcome> outcomes;
    {
        Effect effect(gModule);
        Driver driver(effect, session);
        if (!driver.Start()) return 0;
        for (const Step& step : steps) {
            switch (step.What) {
            case Step::About: driver.About(); break;
            case Step::Other: driver.Other(step.Selector); break;
            case Step::Render: outcomes.push_back(driver.Render(step.Frame)); break;
            }
        }
        driver.Finish();
    }
    if (session.Replay && session.Faults.empty()) Replay(session, steps, outcomes);
    return 0;
}

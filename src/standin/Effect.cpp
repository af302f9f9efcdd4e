/*
 * Drives one loaded module through a host's command sequence and keeps what the module answers.
 * Each command runs inside a Host::CallScope, which lets the module's callbacks find this host,
 * and leaves its results in the host's output record. Registration comes first, then global
 * set-up, then parameter set-up, which turns the host's registered parameters into the slots that
 * renders pass. A render copies the frame's values into the input record, puts the layer in slot
 * 0, and brackets the render command with BeginRender and EndRender.
 */
#include "Effect.h"

#include <fmt/format.h>

#include <cstring>

namespace Quivara::Standin {

namespace {

// The slots and the list of their addresses, the input layer's slot first.
void SizeSlots(std::vector<ParamSlot>& slots, std::vector<ParamSlot*>& list, std::size_t count) {
    // Resizing can move the slots, so the address list is rebuilt from scratch each time. `count`
    // must be at least 1, since slot 0 is written.
    slots.resize(count);
    slots[0] = ParamSlot{};
    slots[0].Type = ParamTypeLayer;
    list.clear();
    for (ParamSlot& slot : slots) list.push_back(&slot);
}

}  // namespace

Effect::Effect(std::shared_ptr<const PluginModule> module) : module_(std::move(module)) {
    SizeSlots(slots_, paramList_, 1);
    // The host keeps this address for RegisterEffect to fill in; an Effect cannot be copied, so
    // the address holds for its lifetime.
    host_.CollectRegistration(&registration_);
}

Effect::~Effect() {
    if (setUp_) Teardown();
}

std::int32_t Effect::Register() {
    registration_ = Registration{};
    Host::CallScope scope(host_);
    registration_.Result = module_->DataEntry()(&host_, &Host::RegisterEffect);
    return registration_.Result;
}

std::int32_t Effect::Command(std::int32_t cmd, ParamSlot** params, ImageBuffer* output, bool keepOutput) {
    HostOutput& out = host_.Output();
    if (!keepOutput) {
        out.OutFlags = 0;
        std::memset(out.MessageText, 0, sizeof out.MessageText);
    }
    Host::CallScope scope(host_);
    // Gives the sample checks the bounds of the output for this command alone; it is cleared once
    // the module returns.
    host_.SetCommandOutput(output);
    const std::int32_t rc = module_->FilterMain()(cmd, &host_.Input(), &out, params, output, nullptr);
    host_.SetCommandOutput(nullptr);
    // A failed set-up does not arm the destructor's tear-down, and a tear-down counts as done
    // whatever code it returns, so it is not repeated.
    if (cmd == CmdGlobalSetup && rc == 0) setUp_ = true;
    if (cmd == CmdGlobalTeardown) setUp_ = false;
    return rc;
}

std::int32_t Effect::GlobalSetup() {
    const std::int32_t rc = Command(CmdGlobalSetup);
    // Copied at once, because the next command clears OutFlags unless told to keep it.
    version_ = host_.Output().Version;
    setupFlags_ = host_.Output().OutFlags;
    return rc;
}

std::int32_t Effect::ParamsSetup() {
    const std::int32_t rc = Command(CmdParamsSetup);
    // The host's own copies of what the effect registered become the render-time slots, at
    // their defaults, after the input layer.
    const auto& params = host_.Params();
    SizeSlots(slots_, paramList_, params.size() + 1);
    for (std::size_t i = 0; i < params.size(); ++i) {
        slots_[i + 1] = params[i].Slot;
        // The copied slot still points at the module's own item text. This points it at the host's
        // copy, which holds while the host's parameter list is unchanged.
        if (params[i].Slot.Type == ParamTypePopup) slots_[i + 1].Value.Popup.Items = params[i].Items.c_str();
    }
    // With two registered parameters there are three slots, so the module must report 3.
    paramsReady_ = rc == 0 && host_.Output().ParamCount == ParamCount();
    return rc;
}

std::int32_t Effect::Teardown() { return Command(CmdGlobalTeardown); }

void Effect::Open() {
    if (const std::int32_t rc = Register(); rc != 0) {
        throw EffectError(fmt::format("the module's registration failed with code {}", rc), rc);
    }
    const RegistrationResource resource = RegistrationResource::Parse(module_->Resource());
    if (const auto problems = Disagreements(registration_, resource); !problems.empty()) {
        throw EffectError("the module's registration and its resource disagree: " + problems.front(), -1);
    }
    // Reads the message before another command can clear it.
    const auto fail = [&](const char* what, std::int32_t rc) {
        const std::string message = host_.Message();
        throw EffectError(message.empty() ? fmt::format("{} failed with code {}", what, rc)
                                          : fmt::format("{} failed with code {}: {}", what, rc, message),
                          rc);
    };
    if (const std::int32_t rc = GlobalSetup(); rc != 0) fail("global set-up", rc);
    if (const std::int32_t rc = ParamsSetup(); rc != 0) fail("parameter set-up", rc);
    if (host_.Output().ParamCount != ParamCount()) {
        throw EffectError(fmt::format("the module added {} parameters and the input layer, but says it has {}",
                                      ParamCount() - 1, host_.Output().ParamCount),
                          -1);
    }
}

void Effect::SetValue(int index, std::int32_t value) {
    if (index < 1 || index >= ParamCount()) throw std::out_of_range(fmt::format("no parameter {}", index));
    // Every value part starts with its value.
    slots_[std::size_t(index)].Value.Popup.Value = value;
}

std::int32_t Effect::Value(int index) const {
    if (index < 1 || index >= ParamCount()) throw std::out_of_range(fmt::format("no parameter {}", index));
    return slots_[std::size_t(index)].Value.Popup.Value;
}

std::int32_t Effect::Render(const HostImage& input, HostImage& output, const FrameSettings& frame,
                            bool keepOutput) {
    return Render(input.Buffer(), output.Buffer(), frame, keepOutput);
}

std::int32_t Effect::Render(const ImageBuffer& input, ImageBuffer& output, const FrameSettings& frame,
                            bool keepOutput) {
    if (!paramsReady_) throw std::logic_error("the effect is rendered without the parameters it counted");
    HostInput& in = host_.Input();
    in.Quality = frame.Quality;
    in.CurrentTime = frame.Time;
    in.TimeScale = frame.TimeScale;
    in.DownsampleX = frame.DownsampleX;
    in.DownsampleY = frame.DownsampleY;
    in.PixelAspect = frame.PixelAspect;
    slots_[0].Value.Layer = input;  // the layer lives in the slot itself
    host_.SetRenderParams(paramList_.data(), ParamCount());
    // Must come before Command: the CallScope made there picks the sampling functions by whether a
    // batch is active.
    host_.BeginRender(input, output);
    const std::int32_t rc = Command(CmdRender, paramList_.data(), &output, keepOutput);
    host_.EndRender();  // every sample in place, however the render ended
    host_.SetRenderParams(nullptr, 0);
    return rc;
}

}  // namespace Quivara::Standin

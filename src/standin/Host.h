// The stand-in host: the records a module is driven with and every operation it may call.
//
// One Host serves one render at a time; frames render concurrently on separate Hosts.
// Every operation finds its Host through a thread-local set while the module runs (see
// CallScope): many carry no context (Sine, NewHandle, ...), and the others' EffectRef is
// only the host's token, which they need not trust. Every operation is noexcept:
// nothing may unwind through the module's frames.
#pragma once

#include "Recorder.h"
#include "host/HostApi.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Quivara::Standin {

struct Registration;
class SampleBatches;

// A parameter as the module registered it; the host keeps its own copy of the record
// and of the texts it points to.
struct RegisteredParam {
    ParamSlot Slot{};  // Slot.Value.Popup.Items is not valid here: use Items
    std::string Name;
    std::string Items;

    std::vector<std::string> ItemList() const;  // pop-ups: the items, numbered from 1
    // The value the host stores until it is told another: as registered. Every type's
    // value part starts with its value word, which registration sets to the default.
    std::int32_t DefaultValue() const { return Slot.Value.Popup.Value; }
};

enum class Sampler {
    Bilinear,           // the host's filter: what renders use, fetched in batches (SampleBatches)
    BilinearImmediate,  // the same filter, each sample fetched at its call: what batches are held to
    Nothing,            // writes nothing: what is left is the effect's own cost per sample
};

enum class SuiteMode {
    Normal,
    NoProvider,     // HostInput carries no suite provider
    StoresNothing,  // the provider answers but hands out no suite
};

class Host {
public:
    Host();
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    HostInput& Input() { return input_; }
    HostOutput& Output() { return output_; }
    HostUtilities& Utilities() { return utilities_; }
    Recorder& Recording() { return recorder_; }

    // ---- Behaviour ----------------------------------------------------------------
    void SetSuiteMode(SuiteMode mode);
    // A localized text in place of the module's default for string `index`.
    void OverrideString(std::int32_t index, std::string text) { overrides_[index] = std::move(text); }
    // Called on each Progress; a non-zero result asks the module to stop.
    void SetProgress(std::function<std::int32_t(std::int32_t done, std::int32_t total)> progress) {
        progress_ = std::move(progress);
    }
    // GetCallbackAddress stores no function.
    void SetNoSampleCallbacks(bool none) { noCallbacks_ = none; }
    void SetSampler(Sampler sampler) { sampler_ = sampler; }
    // Threads that fetch the samples of one render, the effect's own included; 0 (the
    // default) is one per core. A host rendering frames side by side gives each fewer.
    // `pixelsPerThread` not 0: a small frame takes fewer, one for each that many output
    // pixels, since starting a thread costs more than the few batches it would fetch.
    void SetRenderThreads(int threads, std::int64_t pixelsPerThread = 0);
    int RenderThreads() const;

    // Brackets a render of `output` from `layer`: with the bilinear sampler, nothing
    // recorded and more than one render thread, its samples are fetched in batches, all of
    // them by EndRender.
    void BeginRender(const ImageBuffer& layer, const ImageBuffer& output);
    void EndRender();

    // ---- What the module left behind ---------------------------------------------
    const std::vector<RegisteredParam>& Params() const { return params_; }
    int LiveHandles() const { return static_cast<int>(blocks_.size()); }
    int OpenTables() const { return static_cast<int>(tables_.size()); }
    int HeldSuites() const { return heldSuites_; }
    std::string Message() const;  // MessageText, bounded by its capacity

    // ---- Checks ---------------------------------------------------------------------
    // A checked host verifies what a real host takes on trust and refuses, without
    // serving it, a call that breaks it: each sample lands on a whole pixel of the
    // command's output at the sampler's depth, or inside a block the module allocated
    // other than GlobalData, with a sampling record that names the render's input layer
    // and sets nothing else; texts meant for MessageText fit it; parameter names end
    // within their field; handles and string tables handed back are live. Each refusal
    // is described in Violations(). Checking counts calls for faults, as recording does.
    void SetChecked(bool checked) { checked_ = checked; }
    const std::vector<std::string>& Violations() const { return violations_; }
    int ViolationCount() const { return violationCount_; }  // Violations() keeps the first few
    // The output buffer of the running command (Effect::Command sets it).
    void SetCommandOutput(const ImageBuffer* output) { commandOutput_ = output; }
    // Samples a checked host has served since it was made, by where they went.
    struct SampleCounts {
        std::int64_t IntoOutput = 0;
        std::int64_t IntoBlocks = 0;
    };
    SampleCounts Samples() const { return samples_; }

    // Sets this Host as the one the module's calls reach on this thread, and picks the
    // recording or the plain sampling functions for the duration.
    class CallScope {
    public:
        explicit CallScope(Host& host);
        ~CallScope();
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;

    private:
        Host* previous_;
        SampleBatches* previousBatches_;
    };

    // The registration call's target; `hostRef` must be a Host.
    static std::int32_t RegisterEffect(void* hostRef, const char* nameKey, const char* matchName,
                                       const char* categoryKey, const char* entryPoint, std::uint32_t kind,
                                       std::int32_t interfaceMajor, std::int32_t interfaceMinor,
                                       std::int32_t last) noexcept;
    void CollectRegistration(Registration* into) { registration_ = into; }

    // Which parameter of the current render a slot is, or -1 (for the trace).
    void SetRenderParams(ParamSlot* const* params, int count) {
        renderParams_ = params;
        renderParamCount_ = count;
    }

private:
    struct Block;
    struct StringTable;
    struct Ops;  // the operations, as static functions
    friend struct Ops;

    bool Instrumented() const { return recorder_.Active() || recorder_.HasFaults() || checked_; }
    // Checked mode: false (and the violation noted) when the sample must not be served.
    bool CheckSample(const SampleRecord* rec, const void* out, std::size_t pixelSize);
    bool InsideOutput(const void* p, std::size_t pixelSize) const;
    bool InsideModuleBlock(const void* p, std::size_t pixelSize) const;
    void NoteViolation(std::string what);

    HostInput input_{};
    HostOutput output_{};
    HostUtilities utilities_{};
    SuiteProvider suites_{};
    AngleParamSuite angleSuite_{};
    Recorder recorder_;
    std::unique_ptr<SampleBatches> batches_;

    std::unordered_map<MemHandle, std::unique_ptr<Block>> blocks_;
    std::vector<std::unique_ptr<StringTable>> tables_;
    std::map<std::int32_t, std::string> overrides_;
    std::vector<RegisteredParam> params_;
    std::function<std::int32_t(std::int32_t, std::int32_t)> progress_;
    Registration* registration_ = nullptr;
    ParamSlot* const* renderParams_ = nullptr;
    int renderParamCount_ = 0;
    SuiteMode suiteMode_ = SuiteMode::Normal;
    Sampler sampler_ = Sampler::Bilinear;
    int heldSuites_ = 0;
    bool noCallbacks_ = false;
    bool checked_ = false;
    const ImageBuffer* commandOutput_ = nullptr;
    SampleCounts samples_;
    std::vector<std::string> violations_;
    int violationCount_ = 0;
};

// A message as a host shows it: each "#{cr}" a line break.
std::string RenderMarkup(const std::string& text);

}  // namespace Quivara::Standin

// What the stand-in host can do besides serving a module: record every call the module
// makes to it, in order, and make any operation fail at its k-th call.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace Quivara::Standin {

enum class HostOp {
    AddParam,
    Progress,
    OpenStringTable,
    GetString,
    CloseStringTable,
    SamplePixel8,
    SamplePixel16,
    GetCallbackAddress,
    SampleCallback8,
    SampleCallback16,
    CopyImage,
    NewHandle,
    LockHandle,
    DisposeHandle,
    Sine,
    Cosine,
    SquareRoot,
    FormatText,
    CopyText,
    SuiteAcquire,
    SuiteRelease,
    AngleValue,
    RegisterEffect,
    Count,
};

std::string_view HostOpName(HostOp op);

// One call as recorded: {"op": name, then the arguments by name}.
using HostCall = nlohmann::ordered_json;

// A failure on cue. What "failing" means is the operation's own failure form: a null
// handle from NewHandle, nothing stored by SuiteAcquire or GetCallbackAddress, and the
// error code for the operations that return one.
struct Fault {
    HostOp Op;
    // 1 for the first call of Op. Calls are counted only while the host records or has a
    // fault set, so a fault set after set-up counts from the next call on (and sampling
    // calls from the next command: the plain samplers count nothing).
    int AtCall;
    std::int32_t Code = -1;
    bool EveryCallFrom = false;  // fail every call from AtCall on
};

class Recorder {
public:
    // A sink sees each call as it happens (for streaming a trace); without one, calls
    // are kept for Calls().
    void Start(std::function<void(const HostCall&)> sink = {});
    void Stop() { active_ = false; }
    bool Active() const { return active_; }
    void Record(HostCall call);
    const std::vector<HostCall>& Calls() const { return calls_; }
    void Clear() { calls_.clear(); }

    void FailAt(const Fault& fault) { faults_.push_back(fault); }
    bool HasFaults() const { return !faults_.empty(); }
    // Counts a call of `op` and says whether it must fail, and with what code.
    std::optional<std::int32_t> Count(HostOp op);
    int CallsOf(HostOp op) const { return counts_[static_cast<std::size_t>(op)]; }

private:
    bool active_ = false;
    std::function<void(const HostCall&)> sink_;
    std::vector<HostCall> calls_;
    std::vector<Fault> faults_;
    std::array<int, static_cast<std::size_t>(HostOp::Count)> counts_{};
};

}  // namespace Quivara::Standin

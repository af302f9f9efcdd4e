/*
 * Keeps or forwards the host calls it is given and decides which operations fail on cue. The two
 * jobs are independent: Record does nothing unless started, while Count advances its counter
 * whenever it is called, recording or not.
 */
#include "Recorder.h"

namespace Quivara::Standin {

// The names stand in the order of HostOp. The assertion catches a missing name but not two swapped
// ones, so a new operation goes at the same place in both lists. HostOp::Count itself has no name
// and must not be passed.
std::string_view HostOpName(HostOp op) {
    static constexpr std::string_view Names[] = {
        "AddParam",      "Progress",       "OpenStringTable", "GetString",       "CloseStringTable",
        "SamplePixel8",  "SamplePixel16",  "GetCallbackAddress", "SampleCallback8", "SampleCallback16",
        "CopyImage",     "NewHandle",      "LockHandle",      "DisposeHandle",   "Sine",
        "Cosine",        "SquareRoot",     "FormatText",      "CopyText",        "SuiteAcquire",
        "SuiteRelease",  "AngleValue",     "RegisterEffect",
    };
    static_assert(std::size(Names) == static_cast<std::size_t>(HostOp::Count));
    return Names[static_cast<std::size_t>(op)];
}

// Calls kept and counts made earlier stay as they are.
void Recorder::Start(std::function<void(const HostCall&)> sink) {
    sink_ = std::move(sink);
    active_ = true;
}

void Recorder::Record(HostCall call) {
    if (!active_) return;
    if (sink_) {
        sink_(call);
    } else {
        calls_.push_back(std::move(call));
    }
}

std::optional<std::int32_t> Recorder::Count(HostOp op) {
    const int n = ++counts_[static_cast<std::size_t>(op)];
    // The first matching fault in the order they were set gives the code. With AtCall 3, only the
    // third call fails; with EveryCallFrom as well, so do the fourth and all later ones.
    for (const Fault& f : faults_) {
        if (f.Op == op && (n == f.AtCall || (f.EveryCallFrom && n >= f.AtCall))) return f.Code;
    }
    return std::nullopt;
}

}  // namespace Quivara::Standin

#include "Suites.h"

namespace Quivara {
namespace {

// The suite messages go through FormatText, as hosts have always seen them; `text` is one
// of the module's own fixed texts, which hold no '%' and fit MessageText.
void ShowMessage(HostInput* in, HostOutput* out, const char* text) {
    out->OutFlags |= OutFlagShowMessage;
    in->Utilities->FormatText(out->MessageText, text);
}

}  // namespace

std::int32_t AcquireHostSuite(HostInput* in, HostOutput* out, const char* name, std::int32_t version,
                              const void** suite) {
    std::int32_t result = ErrorCannotContinue;
    if (in->Suites != nullptr) {
        in->Suites->SuiteAcquire(name, version, suite);  // its own result says nothing we use
        if (*suite != nullptr) result = 0;
    }
    if (result != 0) ShowMessage(in, out, "Not able to acquire KVFX Suite.");
    return result;
}

std::int32_t ReleaseHostSuite(HostInput* in, HostOutput* out, const char* name, std::int32_t version) {
    if (in->Suites != nullptr) {
        in->Suites->SuiteRelease(name, version);
        return 0;
    }
    ShowMessage(in, out, "Not able to release KVFX Suite.");
    return ErrorCannotContinue;
}

std::int32_t ReadAngleThroughSuite(HostInput* in, HostOutput* out, const ParamSlot* phase, double* degrees) {
    const void* suite = nullptr;
    std::int32_t pending = AcquireHostSuite(in, out, AngleParamSuiteName, AngleParamSuiteVersion, &suite);
    if (pending == 0) pending = static_cast<const AngleParamSuite*>(suite)->AngleValue(in->Effect, phase, degrees);
    // Released once for every attempt, also one that stored no suite.
    const std::int32_t released = ReleaseHostSuite(in, out, AngleParamSuiteName, AngleParamSuiteVersion);
    return pending != 0 ? pending : released;
}

}  // namespace Quivara

// The command entry point: about text, global set-up and tear-down, and the dispatch to
// parameter set-up and the render command.
#include "Module.h"
#include "Params.h"
#include "Render.h"
#include "StringTable.h"
#include "Text.h"
#include "resources/Registration.h"

namespace Quivara {
namespace {

constexpr char SetupFailedMessage[] = "Quivara could not be initialized.";

std::int32_t About(HostInput* in, HostOutput* out) {
    const char* about = GetString(in, StrAbout);
    constexpr std::int32_t version[] = {Registration::AboutMajor, Registration::AboutMinor};
    char fitted[FitFormatScratch<MessageTextCapacity, 2>];
    in->Utilities->FormatText(out->MessageText, FitFormat<MessageTextCapacity>(about, version, fitted), version[0],
                              version[1]);
    return 0;
}

std::int32_t GlobalSetup(HostInput* in, HostOutput* out) {
    // OpenStringTable replaces the descriptor's address in this variable with the table
    // handle; on failure it leaves it zero unless there is a table to close.
    void* table = StringTable;
    std::int32_t result = in->OpenStringTable(&table, StringTableOpenFlags);
    if (result == 0) {
        const MemHandle global = in->Utilities->NewHandle(sizeof(void*));
        if (global != nullptr) {
            *static_cast<void**>(*global) = table;
            out->GlobalHandle = global;
            in->GlobalHandle = global;
            out->OutFlags |= Registration::CapabilityFlags;
            out->Version = Registration::EffectVersion;
            return 0;
        }
        result = ErrorOutOfMemory;
    }
    if (table != nullptr) in->CloseStringTable(&table);
    out->OutFlags |= OutFlagShowMessage;
    CopyTextInto(*in->Utilities, out->MessageText, SetupFailedMessage);
    return result;
}

std::int32_t GlobalTeardown(HostInput* in, HostOutput* out) {
    void* table = StringTableHandle(in);
    in->CloseStringTable(&table);
    *static_cast<void**>(*out->GlobalHandle) = nullptr;
    in->Utilities->DisposeHandle(in->GlobalHandle);
    out->GlobalHandle = nullptr;
    in->GlobalHandle = nullptr;
    return 0;
}

}  // namespace
}  // namespace Quivara

QUIVARA_EXPORT std::int32_t FilterMain(std::int32_t cmd, HostInput* in, HostOutput* out, ParamSlot** params,
                                       ImageBuffer* output, void* /*reserved: never read*/) noexcept {
    using namespace Quivara;
    switch (cmd) {
    case CmdAbout: return About(in, out);
    case CmdGlobalSetup: return GlobalSetup(in, out);
    case CmdGlobalTeardown: return GlobalTeardown(in, out);
    case CmdParamsSetup: return SetupParams(in, out);
    case CmdRender: return Render(in, out, params, output);
    default: return 0;  // commands the effect does not handle touch nothing
    }
}

QUIVARA_EXPORT std::int32_t PluginDataEntryFunction(void* hostRef, RegisterEffectFn registerEffect) noexcept {
    namespace R = Quivara::Registration;
    return registerEffect(hostRef, R::EffectNameKey, R::MatchName, R::CategoryKeyCall, R::EntryPointName,
                          R::EffectKind, R::InterfaceMajor, R::InterfaceMinor, R::RegisterLast);
}

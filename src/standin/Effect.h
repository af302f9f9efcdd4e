// One loaded effect driven as a host drives it: registration, global set-up, parameter
// set-up, renders, and tear-down, through the module's two entry points.
#pragma once

#include "Host.h"
#include "Image.h"
#include "Module.h"
#include "Registration.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quivara::Standin {

// The host's side of one render: its values, not the effect's parameters.
struct FrameSettings {
    std::int32_t Quality = 1;  // 0 low, 1 high
    std::int32_t Time = 0;
    std::uint32_t TimeScale = 30;
    Ratio DownsampleX{1, 1};
    Ratio DownsampleY{1, 1};
    Ratio PixelAspect{1, 1};
};

// A command the effect refused, with the message it showed, if any.
class EffectError : public std::runtime_error {
public:
    EffectError(const std::string& what, std::int32_t code) : std::runtime_error(what), code_(code) {}
    std::int32_t Code() const { return code_; }

private:
    std::int32_t code_;
};

class Effect {
public:
    explicit Effect(std::shared_ptr<const PluginModule> module);
    ~Effect();  // tears the effect down if it was set up
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;

    Host& GetHost() { return host_; }
    const PluginModule& Module() const { return *module_; }

    // Each returns the module's code. The output record's OutFlags and MessageText are
    // cleared first, as a host does between commands, unless `keepOutput` (tests preset
    // flags to see them kept); its GlobalHandle stays, since tear-down reads it.
    std::int32_t Register();
    std::int32_t Command(std::int32_t cmd, ParamSlot** params = nullptr, ImageBuffer* output = nullptr,
                         bool keepOutput = false);
    std::int32_t GlobalSetup();
    std::int32_t ParamsSetup();
    std::int32_t About() { return Command(CmdAbout); }
    std::int32_t Teardown();

    // Register, set up and set up parameters, throwing EffectError with the effect's own
    // message on any failure: what a tool wants.
    void Open();

    const Registration& GetRegistration() const { return registration_; }
    // What global set-up reported: the version word and the OutFlags it set.
    std::uint32_t Version() const { return version_; }
    std::uint32_t SetupFlags() const { return setupFlags_; }

    // The parameters a render passes: the input layer and each one the effect registered,
    // so 1 before parameter set-up.
    int ParamCount() const { return static_cast<int>(slots_.size()); }
    // Parameter set-up succeeded and the effect's own count (HostOutput::ParamCount) is
    // what it registered: only then may it be rendered.
    bool ParamsReady() const { return paramsReady_; }
    // Parameter values as the host stores them (the pop-up item or the Fixed value), for
    // indices 1 to ParamCount() - 1; others throw std::out_of_range.
    void SetValue(int index, std::int32_t value);
    std::int32_t Value(int index) const;
    ParamSlot** ParamList() { return paramList_.data(); }

    // `keepOutput` as for Command. Throws std::logic_error unless ParamsReady(): a host
    // renders only an effect whose parameters it knows, and the effect reads as many as it
    // counted.
    std::int32_t Render(const HostImage& input, HostImage& output, const FrameSettings& frame,
                        bool keepOutput = false);
    // The same on image records laid out by the caller (any row padding, any size).
    std::int32_t Render(const ImageBuffer& input, ImageBuffer& output, const FrameSettings& frame,
                        bool keepOutput = false);

private:
    std::shared_ptr<const PluginModule> module_;
    Host host_;
    Registration registration_;
    std::vector<ParamSlot> slots_;  // the input layer first
    std::vector<ParamSlot*> paramList_;
    std::uint32_t version_ = 0;
    std::uint32_t setupFlags_ = 0;
    bool setUp_ = false;
    bool paramsReady_ = false;
};

}  // namespace Quivara::Standin

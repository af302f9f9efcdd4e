// quivara info: what a host learns from the module before rendering anything.
#include "cli/commands/Commands.h"

#include "standin/ParamNames.h"
#include "standin/ParamValues.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <iostream>

namespace Quivara::Cli {
namespace {

using Standin::RegisteredParam;

// Opens the effect through the module and prints what it registered, either as aligned text or as
// one JSON object. The callback in AddInfoCommand gathers the resource, the parameter count and
// the about message first, then hands over to PrintText or builds the JSON itself. Both outputs
// walk the same list of registered parameters, Describe giving the text line and ParamJson the
// object. Slider and angle values are 16.16 fixed point and pass through FromFixed on the way out,
// so 98304 is shown as 1.5.
double FromFixed(Fixed v) { return v / 65536.0; }

// Two lowercase digits per byte, zero-padded so that byte boundaries stay readable: 0x0a gives
// "0a", and an empty vector gives an empty string.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string s;
    s.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) s += fmt::format("{:02x}", b);
    return s;
}

// Used by the text output only; the JSON carries the numeric type instead, so a type not named
// here can still be told apart there.
const char* TypeName(std::int32_t type) {
    switch (type) {
    case ParamTypePopup: return "pop-up";
    case ParamTypeFixedSlider: return "slider";
    case ParamTypeAngle: return "angle";
    default: return "unknown";
    }
}

// `index` counts from 1, because 0 is the input layer. The slot's type decides which member of the
// value is read, so a new type needs its own case; until then it gets the common fields without
// value or default.
nlohmann::ordered_json ParamJson(int index, const RegisteredParam& p) {
    nlohmann::ordered_json j;
    j["index"] = index;
    j["name"] = p.Name;
    j["type"] = p.Slot.Type;
    j["flags"] = p.Slot.Flags;
    const ParamValue& v = p.Slot.Value;
    switch (p.Slot.Type) {
    case ParamTypePopup:
        j["value"] = v.Popup.Value;
        j["default"] = v.Popup.DefaultItem;
        j["items"] = p.ItemList();
        break;
    case ParamTypeFixedSlider:
        j["value"] = FromFixed(v.Slider.Value);
        j["valid_min"] = FromFixed(v.Slider.ValidMin);
        j["valid_max"] = FromFixed(v.Slider.ValidMax);
        j["slider_min"] = FromFixed(v.Slider.SliderMin);
        j["slider_max"] = FromFixed(v.Slider.SliderMax);
        j["default"] = FromFixed(v.Slider.Default);
        j["precision"] = v.Slider.Precision;
        j["display_flags"] = v.Slider.DisplayFlags;
        break;
    case ParamTypeAngle:
        j["value"] = FromFixed(v.Angle.Value);
        j["default"] = FromFixed(v.Angle.Default);
        break;
    default: break;
    }
    // What every front end calls it, and what the registration cannot say (the GEGL
    // operation's properties are made from these at build time).
    nlohmann::ordered_json names;
    names["option"] = Standin::OptionName(p.Name);
    names["keyword"] = Standin::ParamKeyword(p.Name, '_');
    names["title"] = Standin::ParamTitle(p.Name);
    if (p.Slot.Type == ParamTypePopup) {
        // Made an array up front, so that a pop-up without items gives [] and not null.
        names["items"] = nlohmann::ordered_json::array();
        for (const std::string& item : p.ItemList()) {
            // A separator becomes null instead of being left out, so entry i here still belongs to
            // entry i of the "items" list above.
            names["items"].push_back(Standin::IsSeparator(item) ? nlohmann::ordered_json() : nlohmann::ordered_json(Standin::ItemSpelling(item)));
        }
    }
    j["names"] = names;
    const Standin::ParamNote note = Standin::NoteOf(p);
    nlohmann::ordered_json notes;
    notes["unit"] = note.UnitKind;
    // Written for angles alone; a reader of the JSON must expect the key to be absent for other
    // types.
    if (p.Slot.Type == ParamTypeAngle) notes["period"] = note.Period;
    notes["description"] = note.Description;
    j["notes"] = notes;
    return j;
}

// The text counterpart of ParamJson's switch: one line per parameter, empty for an unknown type. A
// type added to one belongs in the other and in TypeName too.
std::string Describe(const RegisteredParam& p) {
    const ParamValue& v = p.Slot.Value;
    switch (p.Slot.Type) {
    case ParamTypePopup: {
        const auto items = p.ItemList();
        std::string list;
        for (std::size_t i = 0; i < items.size(); ++i) {
            // Items are numbered from 1, as the pop-up's default counts them. "(-" is the
            // separator's raw text, spelled out here for the reader.
            list += fmt::format("{}{} {}", i == 0 ? "" : ", ", i + 1, items[i] == "(-" ? "(separator)" : items[i]);
        }
        // The unsigned conversion lets one range check cover bad defaults: 0 fails d >= 1, and a
        // negative number becomes huge and fails d <= size, so both print "?". A default of 3
        // reads items[2].
        const std::size_t d = std::size_t(v.Popup.DefaultItem);
        return fmt::format("default {} ({}); items {}", v.Popup.DefaultItem,
                           d >= 1 && d <= items.size() ? items[d - 1] : "?", list);
    }
    case ParamTypeFixedSlider:
        // {:g} drops trailing zeros, so a fixed value of 65536 prints as 1, not 1.000000.
        return fmt::format("default {:g}; valid {:g} to {:g}; slider {:g} to {:g}; {} decimal{}",
                           FromFixed(v.Slider.Default), FromFixed(v.Slider.ValidMin), FromFixed(v.Slider.ValidMax),
                           FromFixed(v.Slider.SliderMin), FromFixed(v.Slider.SliderMax), v.Slider.Precision,
                           v.Slider.Precision == 1 ? "" : "s");
    case ParamTypeAngle: return fmt::format("default {:g} degrees", FromFixed(v.Angle.Default));
    default: return "";
    }
}

// Prints everything but the about text, which the caller adds after it. `resource` is the parsed
// form of the bytes whose size is printed below.
void PrintText(Standin::Effect& effect, const Standin::RegistrationResource& resource) {
    const Standin::Registration& r = effect.GetRegistration();
    const std::uint32_t version = effect.Version();
    const std::uint32_t flags = effect.SetupFlags();
    fmt::print("Module      {}\n", effect.Module().Path().string());
    fmt::print("Effect      {} (match name \"{}\"), category {}\n", Standin::DisplayText(r.NameKey), r.MatchName,
               Standin::DisplayText(r.CategoryKey));
    // The packed version is shown in its parts and again raw in hexadecimal, so it can be compared
    // with the number the JSON gives.
    fmt::print("Version     {}.{}, patch {}, stage {}, build {} (0x{:08X})\n", VersionMajor(version),
               VersionMinor(version), VersionPatch(version), VersionStage(version), VersionBuild(version), version);
    fmt::print("Flags       0x{:08X}{}{}\n", flags, (flags & OutFlagRenders16Bit) ? ", renders 16 bits per channel" : "",
               (flags & OutFlagChangesWithTime) ? ", changes with time" : "");
    fmt::print("\nRegistration call\n");
    fmt::print("  name key      {}\n  match name    {}\n  category key  {}\n  entry point   {}\n", r.NameKey, r.MatchName,
               r.CategoryKey, r.EntryPoint);
    fmt::print("  kind          {} (0x{:08X})\n  interfaces    {}, {}\n  last          {}\n  result        {}\n",
               Standin::FourCCText(r.Kind), r.Kind, r.InterfaceMajor, r.InterfaceMinor, r.Last, r.Result);
    fmt::print("\nRegistration resource: {} bytes, version {}, {} properties\n", effect.Module().Resource().size(),
               resource.Version, resource.Properties.size());
    for (const auto& p : resource.Properties) {
        // The length printed is the property's own field, while the bytes that follow come from
        // its data.
        fmt::print("  {} {} length {:>2}:", Standin::FourCCText(p.Vendor), Standin::FourCCText(p.Key), p.Length);
        for (std::uint8_t b : p.Data) fmt::print(" {:02x}", b);
        fmt::print("\n");
    }
    fmt::print("\nParameters: {}, counting the input layer\n", effect.GetHost().Output().ParamCount);
    fmt::print("  0  (input layer)\n");
    const auto& params = effect.GetHost().Params();
    for (std::size_t i = 0; i < params.size(); ++i) {
        const auto& p = params[i];
        // i + 1 because the list of parameters does not hold the input layer, printed above as 0.
        fmt::print("  {}  {:<28} {:<7} flags {}  {}\n", i + 1, p.Name, TypeName(p.Slot.Type), p.Slot.Flags, Describe(p));
    }
}

}  // namespace

void AddInfoCommand(CLI::App& app, EffectModule& module) {
    // Shared with the callback, which runs during parsing, long after this function has returned.
    // The flag writes through the reference it is given, so the bool must live that long.
    auto json = std::make_shared<bool>(false);
    CLI::App* cmd = app.add_subcommand("info", "Show what a host learns from the module: registration, "
                                               "version, flags and parameters");
    cmd->footer("Examples:\n  quivara info\n  quivara info --json --module build/lib/Quivara.so");
    AddModuleOption(*cmd, module.ModuleArgument());
    cmd->add_flag("--json", *json, "Print one JSON object instead of text");
    cmd->callback([&module, json] {
        auto effect = module.OpenEffect();
        // Parsed before the output format is chosen, so a resource that cannot be parsed ends
        // either form before anything is printed.
        const auto resource = Standin::RegistrationResource::Parse(effect->Module().Resource());
        const std::int32_t paramCount = effect->GetHost().Output().ParamCount;
        effect->About();
        // Kept with its markup: the text output renders it, the JSON passes it on as it is.
        const std::string about = effect->GetHost().Message();
        if (!*json) {
            PrintText(*effect, resource);
            fmt::print("\nAbout\n{}\n", Standin::RenderMarkup(about));
            return;
        }
        const Standin::Registration& r = effect->GetRegistration();
        nlohmann::ordered_json j;
        // The nested braces become an object because each inner list is a pair that starts with a
        // string. The two interface numbers do not start with one, so they become an array.
        j["registration"] = {{"name_key", r.NameKey},       {"match_name", r.MatchName},
                             {"category_key", r.CategoryKey}, {"entry_point", r.EntryPoint},
                             {"kind", r.Kind},              {"interfaces", {r.InterfaceMajor, r.InterfaceMinor}},
                             {"last", r.Last},              {"result", r.Result}};
        j["resource"] = Hex(effect->Module().Resource());
        j["version"] = effect->Version();
        j["out_flags"] = effect->SetupFlags();
        j["about"] = about;
        j["param_count"] = paramCount;
        j["parameters"] = nlohmann::ordered_json::array();
        const auto& params = effect->GetHost().Params();
        for (std::size_t i = 0; i < params.size(); ++i) j["parameters"].push_back(ParamJson(int(i) + 1, params[i]));
        // The whole object is turned into text before any of it is written. dump() throws on a
        // string that is not valid UTF-8, and standard output then stays empty.
        std::cout << j.dump(2) << '\n';
    });
}

}  // namespace Quivara::Cli

/*
 * Answers the preview's requests as plain values, with no HTTP library involved: Handle takes a
 * method, path and query and returns a status, content type, body and headers. Queries become
 * effect settings through ParseSettings, laid over the startup options, and Render passes them
 * with the scaled input to NewestRender, which decides whose picture is made. Errors thrown on the
 * way become JSON answers in Handle. The scaled input and saving have a mutex each, so that calls
 * can overlap.
 */
#include "cli/preview/Session.h"

#include "cli/job/Inputs.h"
#include "cli/preview/Jpeg.h"
#include "standin/ParamNames.h"
#include "standin/ParamValues.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>

namespace Quivara::Cli::Preview {
namespace {

using nlohmann::json;

// Each kind carries its current value as ValueText spells it; "kind" tells which other fields come
// with it, such as a popup's items, a slider's limits or an angle's period.
json Control(const Standin::RegisteredParam& p, std::int32_t value) {
    json c{{"option", Standin::OptionName(p.Name)}, {"name", p.Name}};
    const ParamValue& v = p.Slot.Value;
    switch (p.Slot.Type) {
    case ParamTypePopup: {
        c["kind"] = "popup";
        json items = json::array();
        const auto list = p.ItemList();
        for (std::size_t k = 0; k < list.size(); ++k) {
            // Separators are left out but keep their place in the count: with one second in a list
            // of three, the items are numbered 1 and 3.
            if (!Standin::IsSeparator(list[k])) items.push_back({{"value", Standin::ItemSpelling(list[k])}, {"text", list[k]}, {"number", k + 1}});
        }
        c["items"] = items;
        c["value"] = Standin::ValueText(p, value);
        break;
    }
    case ParamTypeFixedSlider:
        c["kind"] = "slider";
        // The limits are 16.16 fixed point, so a stored 32768 goes out as 0.5.
        c["validMin"] = v.Slider.ValidMin / 65536.0;
        c["validMax"] = v.Slider.ValidMax / 65536.0;
        c["sliderMin"] = v.Slider.SliderMin / 65536.0;
        c["sliderMax"] = v.Slider.SliderMax / 65536.0;
        c["value"] = Standin::ValueText(p, value);
        break;
    case ParamTypeAngle:
        c["kind"] = "angle";
        c["period"] = Standin::NoteOf(p).Period;  // a turn on the slider
        c["value"] = Standin::ValueText(p, value);
        break;
    default:
        c["kind"] = "text";
        c["value"] = Standin::ValueText(p, value);
        break;
    }
    return c;
}

Answer Json(int status, const json& body) { return {status, "application/json", body.dump(), {}}; }

Answer Refusal(const RefusedValue& e) { return Json(400, {{"option", e.Option()}, {"message", e.what()}}); }

// The query without the page's own sequence number.
OptionTexts Options(const OptionTexts& query) {
    OptionTexts options;
    // "seq" only orders renders; ParseSettings would refuse it as an unknown option.
    std::copy_if(query.begin(), query.end(), std::back_inserter(options), [](const auto& q) { return q.first != "seq"; });
    return options;
}

}  // namespace

// renders_ reads the thread count from setup_, as `setup` has been moved from by then, so the
// class must declare setup_ before renders_.
Session::Session(const EffectModule& module, SessionSetup setup, const StopToken& stop)
    : setup_(std::move(setup)), renders_(module, setup_.Threads, stop) {}

EffectSettings Session::Parse(const OptionTexts& query) const {
    return ParseSettings(setup_.Params, setup_.Startup, Options(query));
}

// The input as a host hands it to a proxy render: scaled once per downsampling.
std::shared_ptr<const Standin::HostImage> Session::InputFor(const EffectSettings& s) {
    // Covers the scaling as well, so overlapping requests for one new size share a single result.
    std::lock_guard lock(proxyMutex_);
    const Standin::FrameSettings& f = s.Frame;
    const auto same = [](Ratio a, Ratio b) { return a.Numerator == b.Numerator && a.Denominator == b.Denominator; };
    if (!proxy_ || !same(proxyX_, f.DownsampleX) || !same(proxyY_, f.DownsampleY)) {
        // Set before the ratios, so that a throw here leaves the earlier image paired with its own
        // ratios.
        proxy_ = PrepareInput(setup_.Input, setup_.Input->GetDepth(), f);
        proxyX_ = f.DownsampleX;
        proxyY_ = f.DownsampleY;
    }
    return proxy_;
}

Answer Session::Setup() const {
    // With no query, the startup options alone give the values the controls open on.
    const EffectSettings start = Parse({});
    json controls = json::array();
    for (std::size_t i = 0; i < setup_.Params.size(); ++i) controls.push_back(Control(setup_.Params[i], start.Values[i]));
    const Standin::FrameSettings& f = start.Frame;
    return Json(200, {{"controls", controls},
                      {"input",
                       {{"name", setup_.Names.Input}, {"width", setup_.Input->Width()}, {"height", setup_.Input->Height()}}},
                      {"time", f.Time},
                      {"timeScale", f.TimeScale},
                      {"downsample", fmt::format("{}/{}", f.DownsampleX.Numerator, f.DownsampleX.Denominator)}});
}

Answer Session::Render(const OptionTexts& query) {
    std::int64_t sequence = 0;
    for (const auto& [name, text] : query) {
        if (name != "seq") continue;
        // The number must use up the whole text: "12x" stops early and is refused, as are an empty
        // text and a number beyond 64 bits. If "seq" is repeated, each must be valid and the last
        // counts.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), sequence);
        if (ec != std::errc{} || end != text.data() + text.size()) {
            return Refusal(RefusedValue("seq", fmt::format("seq \"{}\": expected a whole number", text)));
        }
    }
    const EffectSettings s = Parse(query);
    // The pointer InputFor returns lives until this statement ends, so the image outlasts the
    // render even if proxy_ is replaced meanwhile.
    const std::optional<RenderResult> result = renders_.Render(sequence, *InputFor(s), s.Values, s.Frame);
    // Also the answer once a stop was asked for, or when the number is not above the highest seen:
    // a repeated "seq" gets no second picture.
    if (!result) return {204, "", "", {}};  // a newer request overtook this one
    // The checksum covers the rendered pixels, not the JPEG, so the encoder's losses do not affect
    // it.
    return {200,
            "image/jpeg",
            EncodeJpeg(result->Image),
            {{"X-Render-Ms", fmt::format("{:.1f}", result->Milliseconds)},
             {"X-Checksum", fmt::format("{:016x}", Standin::PixelChecksum(result->Image))},
             {"X-Quality", s.Frame.Quality == 0 ? "draft" : "final"},
             {"Cache-Control", "no-store"}}};
}

Answer Session::Handle(const std::string& method, const std::string& path, const OptionTexts& query) {
    try {
        if (method == "GET" && path == "/setup") return Setup();
        if (method == "GET" && path == "/input") return {200, "image/jpeg", EncodeJpeg(*setup_.Input), {}};
        if (method == "GET" && path == "/render") return Render(query);
        if (method == "GET" && path == "/commands") {
            const Equivalents e = MakeEquivalents(Parse(query), setup_.Names);
            return Json(200, {{"render", e.Render}, {"frei0r", e.Frei0r}, {"python", e.Python}});
        }
        if (method == "POST" && path == "/save") {
            const EffectSettings settings = Parse(query);
            // One save runs at a time; values are parsed before the lock, so a refusal does not
            // wait for it.
            std::lock_guard lock(saveMutex_);
            return Json(200, {{"path", setup_.Save(settings)}});
        }
        // Method and path must both match, so a POST to /render ends here too.
        return {404, "text/plain", fmt::format("{} {}: no such page\n", method, path), {}};
    } catch (const RefusedValue& e) {
        // Standing ahead of the general handler, this keeps refused input a 400 that names its
        // option and leaves 500 to other failures.
        return Refusal(e);
    } catch (const std::exception& e) {
        return Json(500, {{"option", ""}, {"message", e.what()}});
    }
}

}  // namespace Quivara::Cli::Preview

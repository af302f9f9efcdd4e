// quivara trace: renders one frame of the test card and prints every call the module made
// to the host during the render, in order, as JSON Lines.
#include "cli/commands/Commands.h"
#include "cli/options/RenderOptions.h"
#include "standin/TestCard.h"

#include <cstdio>

namespace Quivara::Cli {

void AddTraceCommand(CLI::App& app, EffectModule& module, RunContext& run) {
    auto options = std::make_shared<RenderOptions>(module.Params(), "high", "8x6");
    // Kept as text so that an option not given, left empty, can be told from a number; the
    // callback does the parsing.
    auto cancelAt = std::make_shared<std::string>();
    CLI::App* cmd = app.add_subcommand(
        "trace", "Render one frame of the test card and print each host call the effect makes, as JSON Lines");
    cmd->footer("Each line is one call, \"op\" first, then its arguments; sampling calls carry the Fixed x and y "
                "(65536 = one pixel). The last line is {\"result\": N}, the render's return code.\n\n"
                "Examples:\n"
                "  quivara trace --size 4x3 --quality low\n"
                "  quivara trace --wave-type smooth-noise --pinning all-edges --antialiasing high --depth 16\n"
                "  quivara trace --cancel-at 3 | tail -n 1");
    AddModuleOption(*cmd, module.ModuleArgument());
    options->AddTo(*cmd, RenderOptions::Inputs::TestCard);
    cmd->add_option("--cancel-at", *cancelAt, "Make the N-th Progress call ask the effect to stop, from 1")
        ->type_name("N");
    cmd->callback([&module, &run, options, cancelAt, cmd] {
        RefuseEmptyValues(*cmd);
        // Zero stands for no stop: the count below is raised before it is compared, so its first
        // value is 1 and 0 never matches.
        const std::int64_t stopAt =
            cancelAt->empty() ? 0
                              : ParseWhole("cancel-at", *cancelAt, 1, INT64_MAX, "a Progress call's number, from 1");
        options->Resolve();
        auto effect = module.OpenEffect();
        options->ApplyTo(*effect);
        const Size size = options->FrameSize();
        if (size.Width == 0 && options->Frame().Quality != 0) {
            // What the trace shows is the effect's answer; this says what it means.
            run.Console().Note("an output 0 pixels wide leaves the effect no strip to allocate at high quality: it "
                               "answers 516 with its out-of-memory message (render and sheet refuse such a frame)");
        }
        const Standin::HostImage input = Standin::MakeTestCard(size.Width, size.Height, options->FrameDepth());
        Standin::HostImage output(size.Width, size.Height, options->FrameDepth());

        Standin::Host& host = effect->GetHost();
        std::int64_t progressCalls = 0;
        // With --cancel-at 3 the answers are 0, 0, -1 and then 0 again: the stop is asked for
        // once, and calls after it are answered as usual.
        host.SetProgress([&](std::int32_t, std::int32_t) { return ++progressCalls == stopAt ? -1 : 0; });
        std::string pending;
        const auto flush = [&] {
            std::fwrite(pending.data(), 1, pending.size(), stdout);
            pending.clear();
        };
        // Recording starts only after ApplyTo, so host calls made while the options are set are
        // not in the output. The callback fills pending and writes it out once it passes 1 MiB (1
        // << 20 bytes), after a whole line, so the buffer stays small on a long trace.
        host.Recording().Start([&](const Standin::HostCall& call) {
            pending += call.dump();
            pending += '\n';
            if (pending.size() > (1 << 20)) flush();
        });
        const std::int32_t rc = effect->Render(input, output, options->Frame());
        // Stopped before the result is added, so that no later host call can follow it as the last
        // line.
        host.Recording().Stop();
        pending += nlohmann::ordered_json{{"result", rc}}.dump();
        pending += '\n';
        // This writes what is left below the limit, together with the result line.
        flush();
        std::fflush(stdout);
    });
}

}  // namespace Quivara::Cli

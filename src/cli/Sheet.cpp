// quivara sheet: a contact sheet of the wave shapes (or of the pinning modes), one tile
// per pop-up item, each tile the render `quivara render` makes with that item, labelled
// with the item's text.
#include "Commands.h"
#include "ImageFiles.h"
#include "Inputs.h"
#include "Progress.h"
#include "RenderOptions.h"
#include "Workers.h"
#include "standin/TestCard.h"

#include <fmt/format.h>

#ifdef QUIVARA_WITH_IMAGE_IO
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#endif

namespace Quivara::Cli {
namespace {

using Standin::HostImage;

struct SheetArgs {
    InputOutput Paths;
    std::vector<std::string> Files;  // from Paths, once parsed
    bool PinningModes = false;
    int Columns = 3;
    int Jobs = 0;
    bool Quiet = false;
};

struct Tile {
    std::int32_t Value;  // the pop-up item
    std::string Label;
};

// The largest tile width when the input is a file: larger pictures are rendered as proxies.
constexpr std::int32_t DefaultTileWidth = 640;

#ifdef QUIVARA_WITH_IMAGE_IO
namespace OIIO = OIIO_NAMESPACE;

// The registered pop-up whose option is `option`, as (parameter index, tiles).
std::pair<int, std::vector<Tile>> PopupTiles(const std::vector<Standin::RegisteredParam>& params,
                                             const std::string& option) {
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (params[i].Slot.Type != ParamTypePopup || OptionName(params[i].Name) != option) continue;
        std::vector<Tile> tiles;
        const auto items = params[i].ItemList();
        for (std::size_t k = 0; k < items.size(); ++k) {
            if (items[k] != "(-") tiles.push_back(Tile{static_cast<std::int32_t>(k + 1), items[k]});
        }
        return {static_cast<int>(i + 1), tiles};
    }
    throw std::runtime_error(fmt::format("the effect registers no --{} pop-up", option));
}


void Run(const Context& context, RenderOptions& options, const SheetArgs& args, bool sizeGiven, bool downsampleGiven) {
    if (args.Files.empty()) throw UsageError("expected [INPUT] OUTPUT; see quivara sheet --help");
    const std::string output = args.Files.back();
    const std::string input = args.Files.size() == 2 ? args.Files[0] : "";
    if (args.Columns < 1 || args.Columns > 64) throw UsageError(fmt::format("--columns \"{}\": expected 1 to 64", args.Columns));
    options.Resolve();
    const bool card = IsTestCard(input);
    if (sizeGiven && !card) throw UsageError(fmt::format("--size: only for the built-in test card, not for {}", input));
    Standin::FrameSettings frame = options.Frame();
    CheckOutputPath(output);
    if (args.Files.size() == 1) CheckTestCardTarget("sheet", output);

    std::shared_ptr<const HostImage> source;
    Standin::Depth depth = options.FrameDepth();
    if (card) {
        const Size size = options.FrameSize();
        source = std::make_shared<const HostImage>(Standin::MakeTestCard(size.Width, size.Height, depth));
    } else {
        LoadedImage loaded = ReadImage(input);
        if (!options.DepthGiven()) depth = loaded.Layout.RenderDepth();
        if (!downsampleGiven && loaded.Pixels.Width() > DefaultTileWidth) {
            // Each tile a proxy render of the full picture, as a host previews it.
            frame.DownsampleX = frame.DownsampleY =
                Ratio{DefaultTileWidth, static_cast<std::uint32_t>(loaded.Pixels.Width())};
        }
        source = std::make_shared<const HostImage>(std::move(loaded.Pixels));
    }
    CheckDownsampling(frame, options.DownsampleOptions());
    const auto tileInput = PrepareInput(source, depth, frame);
    const auto [param, tiles] = PopupTiles(options.Params(), args.PinningModes ? "pinning" : "wave-type");

    std::vector<HostImage> rendered(tiles.size());
    const int jobs = WorkerCount(args.Jobs, std::int64_t(tiles.size()));
    ProgressBar bar(std::int64_t(tiles.size()), jobs, "tile", args.Quiet);
    RunItems(
        context, jobs, std::int64_t(tiles.size()), bar, [&](Standin::Effect& effect) { options.ApplyTo(effect); },
        [&](WorkerSlot& slot, std::int64_t item) {
            const Tile& tile = tiles[std::size_t(item)];
            slot.Effect.SetValue(param, tile.Value);
            HostImage out(tileInput->Width(), tileInput->Height(), depth);
            CheckRender(slot.Effect.Render(*tileInput, out, frame), slot.Effect, tile.Label);
            rendered[std::size_t(item)] = std::move(out);
        });

    // The sheet: tiles over a dark ground (transparent parts of a render show it), each
    // with its label in the strip below.
    const int w = tileInput->Width(), h = tileInput->Height();
    const int gap = std::max(8, w / 48);
    const int fontSize = std::clamp(h / 12, 12, 48);
    const int strip = fontSize * 3 / 2 + gap / 2;
    const int cols = std::min<int>(args.Columns, int(tiles.size()));
    const int rows = (int(tiles.size()) + cols - 1) / cols;
    const std::int64_t sheetW = std::int64_t{cols} * w + std::int64_t{cols + 1} * gap;
    const std::int64_t sheetH = std::int64_t{rows} * (h + strip) + std::int64_t{rows + 1} * gap;
    if (sheetW > MaxImageSide || sheetH > MaxImageSide) {
        throw UsageError(fmt::format("the sheet would be {}x{} pixels; give --downsample or a smaller --size", sheetW,
                                     sheetH));
    }
    OIIO::ImageBuf sheet(OIIO::ImageSpec(int(sheetW), int(sheetH), 3, OIIO::TypeDesc::FLOAT));
    const float ground[3] = {0.11f, 0.115f, 0.13f};
    OIIO::ImageBufAlgo::fill(sheet, ground);
    const double max = depth == Standin::Depth::Bits8 ? 255.0 : 65535.0;
    for (std::size_t t = 0; t < tiles.size(); ++t) {
        const int x0 = gap + int(t % std::size_t(cols)) * (w + gap);
        const int y0 = gap + int(t / std::size_t(cols)) * (h + strip + gap);
        const HostImage& img = rendered[t];
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                float c[4];
                if (depth == Standin::Depth::Bits8) {
                    const Pixel8& p = img.Row<Pixel8>(y)[x];
                    c[0] = float(p.Red / max), c[1] = float(p.Green / max), c[2] = float(p.Blue / max);
                    c[3] = float(p.Alpha / max);
                } else {
                    const Pixel16& p = img.Row<Pixel16>(y)[x];
                    c[0] = float(p.Red / max), c[1] = float(p.Green / max), c[2] = float(p.Blue / max);
                    c[3] = float(p.Alpha / max);
                }
                const float v[3] = {c[0] * c[3] + ground[0] * (1 - c[3]), c[1] * c[3] + ground[1] * (1 - c[3]),
                                    c[2] * c[3] + ground[2] * (1 - c[3])};
                sheet.setpixel(x0 + x, y0 + y, v, 3);
            }
        }
        const float ink[3] = {0.92f, 0.92f, 0.92f};
        if (!OIIO::ImageBufAlgo::render_text(sheet, x0 + w / 2, y0 + h + strip / 2, tiles[t].Label, fontSize,
                                             "DejaVuSans", ink, OIIO::ImageBufAlgo::TextAlignX::Center,
                                             OIIO::ImageBufAlgo::TextAlignY::Center)) {
            throw std::runtime_error(fmt::format("the labels need a font: install fonts-dejavu-core ({})",
                                                 sheet.geterror()));
        }
    }
    if (Interrupted()) throw Cancelled();
    const OIIO::TypeDesc type = depth == Standin::Depth::Bits8 ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::UINT16;
    sheet.specmod().attribute("Software", "Quivara (quivara sheet)");
    WriteImageBuf(output, sheet, type);
    bar.Complete(fmt::format("wrote {}, {} tiles of {}x{}", output, tiles.size(), w, h));
}
#else
void Run(const Context&, RenderOptions&, const SheetArgs& args, bool, bool) {
    throw UsageError(fmt::format("{}: this quivara was built without image file support, which a sheet needs",
                                 args.Files.empty() ? "sheet" : args.Files.back()));
}
#endif

}  // namespace

void AddSheetCommand(CLI::App& app, Context& context) {
    auto options = std::make_shared<RenderOptions>(context.Params(), "high", "640x360");
    auto args = std::make_shared<SheetArgs>();
    CLI::App* cmd = app.add_subcommand("sheet", "A contact sheet: one labelled tile per wave shape (or per pinning "
                                                "mode) on the test card or on INPUT");
    cmd->footer("Each tile is what quivara render makes with that item and the other options as given. An INPUT "
                "wider than 640 pixels is rendered as a proxy (see --downsample) unless the downsampling is given. "
                "A single file given is the OUTPUT, as for quivara render.\n\n"
                "Examples:\n"
                "  quivara sheet waves.png\n"
                "  quivara sheet --pinning-modes --wave-height 20 pinning.png\n"
                "  quivara sheet plate.exr waves.jpg --wave-height 4 --wave-width 16");
    AddModuleOption(*cmd, context.ModuleArgument());
    args->Paths.AddTo(*cmd);
    options->AllowCombinedDownsample();
    options->AddTo(*cmd, RenderOptions::Inputs::TestCardOrFiles);
    cmd->add_flag("--pinning-modes", args->PinningModes, "One tile per Pinning mode instead of per Wave Type");
    cmd->add_option("--columns", args->Columns, "Tiles per row")->capture_default_str();
    cmd->add_option("--jobs", args->Jobs, "Tiles rendered at once (default: every core)")
        ->check(CLI::Range(0, 1024).description(""))
        ->type_name("N");
    cmd->add_flag("--quiet", args->Quiet, "No progress bar");
    cmd->callback([&context, options, args, cmd] {
        CatchInterrupt();
        args->Files = args->Paths.Files();
        const bool sizeGiven = cmd->get_option("--size")->count() > 0;
        const bool downsampleGiven = cmd->get_option("--downsample")->count() > 0 ||
                                     cmd->get_option("--downsample-x")->count() > 0 ||
                                     cmd->get_option("--downsample-y")->count() > 0;
        Run(context, *options, *args, sizeGiven, downsampleGiven);
    });
}

}  // namespace Quivara::Cli

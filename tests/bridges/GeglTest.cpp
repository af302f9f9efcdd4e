// The GEGL operation quivara:wave in a GEGL graph, loaded from its plug-in folder as the
// gegl tool and GIMP load it; each frame against the effect's own render of the same
// pixels through the stand-in host.
#include "bridges/common/HostValues.h"
#include "bridges/common/Session.h"
#include "DirectRender.h"
#include "standin/ParamValues.h"

#include <gegl.h>
#include <gegl-paramspecs.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <unistd.h>
#include <limits>
#include <string>
#include <vector>

namespace Quivara::Bridges {
namespace {

// Builds small graphs around the operation, blits them into byte buffers and compares the bytes
// with a direct render of the same plate. ThroughGegl makes and frees a graph for one blit, with a
// callback to set properties, while Rendered goes through the suite's shared session. The module
// folder and GEGL_PATH have to be ready before gegl_init. The mipmap switch belongs to GEGL's
// global configuration, so the two tests that need it turn it off again right after their blit.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

using Testing::Expect;

// GEGL, the session and the folder of modules are set up once for the suite, since gegl_init and
// gegl_exit act on the whole process.
class GeglOperation : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The operation beside the two system modules the graphs use (buffer-source,
        // checkerboard), not all of them: some keep what they allocate to the end.
        modules_ = std::filesystem::temp_directory_path() / ("quivara-gegl-" + std::to_string(getpid()));
        std::filesystem::create_directories(modules_);
        for (const std::string file : {QUIVARA_TEST_GEGL_SYSTEM_DIR "/gegl-core.so", QUIVARA_TEST_GEGL_SYSTEM_DIR "/gegl-common.so",
                                       QUIVARA_TEST_GEGL_DIR "/quivara.so"}) {
            // Each link keeps its target's file name. The folder name holds the process id, so
            // runs side by side do not meet on a link that already exists, which create_symlink
            // reports by throwing.
            std::filesystem::create_symlink(file, modules_ / std::filesystem::path(file).filename());
        }
        // GEGL loads its modules from this path during gegl_init, so setting it later would be too
        // late.
        setenv("GEGL_PATH", modules_.c_str(), 1);
        gegl_init(nullptr, nullptr);
        effect_ = new Session(Standin::PluginModule::Load(QUIVARA_TEST_MODULE));
    }
    static void TearDownTestSuite() {
        delete effect_;
        effect_ = nullptr;
        gegl_exit();
        // Removes the links and the folder; remove_all does not follow symbolic links, so the
        // modules they point to stay.
        std::filesystem::remove_all(modules_);
    }

    // A w x h plate whose pixels say where they are, with some transparency.
    static std::vector<std::uint8_t> Plate(int w, int h, int bytesPerChannel) {
        std::vector<std::uint8_t> p(std::size_t(w) * std::size_t(h) * 4 * std::size_t(bytesPerChannel));
        // The bytes run over 0 to 250 and repeat after 251, a prime, so the pattern does not fall
        // in step with pixels of 4 or 8 bytes. Byte 7, for example, is 259 % 251 = 8.
        for (std::size_t i = 0; i < p.size(); ++i) p[i] = std::uint8_t(i * 37 % 251);
        // Clears the alpha of every seventh pixel, beginning with the first. At 16 bits a pixel
        // has 8 bytes, so the step is 56 and bytes 6 and 7 are cleared.
        for (std::size_t i = 0; i < p.size(); i += 4 * std::size_t(bytesPerChannel) * 7) {
            std::fill_n(&p[i + 3 * std::size_t(bytesPerChannel)], bytesPerChannel, 0);
        }
        return p;
    }

    static const Babl* Format(int bytesPerChannel) {
        // The primes mark gamma-encoded colour, and alpha is not premultiplied. Source buffer and
        // blit use the same format, so the source bytes match what the direct render is given.
        return babl_format(bytesPerChannel == 1 ? "R'G'B'A u8" : "R'G'B'A u16");
    }

    // The graph plate -> quivara:wave, rendered at `scale` (a level 1 proxy at 0.5).
    static std::vector<std::uint8_t> ThroughGegl(const std::vector<std::uint8_t>& plate, int w, int h, int bpc,
                                                 const std::function<void(GeglNode*)>& set, double scale = 1.0) {
        GeglBuffer* buffer = gegl_buffer_new(GEGL_RECTANGLE(0, 0, w, h), Format(bpc));
        // A null rectangle means the buffer's whole extent.
        gegl_buffer_set(buffer, nullptr, 0, Format(bpc), plate.data(), GEGL_AUTO_ROWSTRIDE);
        GeglNode* graph = gegl_node_new();
        GeglNode* source = gegl_node_new_child(graph, "operation", "gegl:buffer-source", "buffer", buffer, nullptr);
        GeglNode* wave = gegl_node_new_child(graph, "operation", "quivara:wave", nullptr);
        gegl_node_link(source, wave);
        set(wave);
        // Rounded up so that a partly covered last pixel is still asked for: 61 at 0.5 gives 31.
        const int sw = int(std::ceil(w * scale)), sh = int(std::ceil(h * scale));
        // The fill shows up in the comparison if the blit leaves bytes unwritten.
        std::vector<std::uint8_t> out(std::size_t(sw) * std::size_t(sh) * 4 * std::size_t(bpc), 0xEE);
        // Rendering happens here, on demand, which is why the properties are set before this call.
        gegl_node_blit(wave, scale, GEGL_RECTANGLE(0, 0, sw, sh), Format(bpc), out.data(), GEGL_AUTO_ROWSTRIDE,
                       GEGL_BLIT_DEFAULT);
        // The graph owns its child nodes, so source and wave are released with it. The buffer has
        // a reference of its own to give back.
        g_object_unref(graph);
        g_object_unref(buffer);
        return out;
    }

    static std::vector<std::uint8_t> Rendered(const std::vector<std::uint8_t>& in, int w, int h, int bpc,
                                              const Expect& e) {
        std::vector<std::uint8_t> out(in.size());
        const std::ptrdiff_t row = std::ptrdiff_t(w) * 4 * bpc;
        // Packed rows, in bytes: 97 pixels at 16 bits are 97 x 4 x 2 = 776.
        const HostPixels p{w, h, bpc == 1 ? Standin::Depth::Bits8 : Standin::Depth::Bits16, row, row};
        Testing::RenderDirectly(*effect_, in.data(), out.data(), p, e);
        return out;
    }

    static Session* effect_;
    static std::filesystem::path modules_;
};
Session* GeglOperation::effect_ = nullptr;
std::filesystem::path GeglOperation::modules_;

TEST_F(GeglOperation, ItsPropertiesAreTheEffectsParameters) {
    for (const Standin::RegisteredParam& p : effect_->Params()) {
        const std::string property = Standin::OptionName(p.Name);
        SCOPED_TRACE(property);
        GParamSpec* spec = gegl_operation_find_property("quivara:wave", property.c_str());
        ASSERT_NE(spec, nullptr);
        EXPECT_EQ(std::string(g_param_spec_get_nick(spec)), Standin::ParamTitle(p.Name));
        const ParamValue& v = p.Slot.Value;
        // A popup becomes an enum property; the other types become doubles, checked after the
        // continue.
        if (p.Slot.Type == ParamTypePopup) {
            ASSERT_TRUE(G_IS_PARAM_SPEC_ENUM(spec));
            const GEnumClass* e = G_PARAM_SPEC_ENUM(spec)->enum_class;
            const auto items = Standin::ChoiceItems(p);
            // Fatal on failure, because the loop indexes items by the enum's positions.
            ASSERT_EQ(e->n_values, items.size());
            for (guint k = 0; k < e->n_values; ++k) {
                // Items are numbered from 1 and the list from 0, hence the subtraction. An enum
                // position k stands for the item items[k], which need not be k + 1.
                EXPECT_EQ(e->values[k].value_nick, Standin::ItemSpelling(p.ItemList()[std::size_t(items[k] - 1)]));
                if (items[k] == v.Popup.DefaultItem) {
                    // The effect's default is an item number, the property's default a position in
                    // the enum, so the two are matched through items.
                    EXPECT_EQ(G_PARAM_SPEC_ENUM(spec)->default_value, gint(k));
                }
            }
            continue;
        }
        ASSERT_TRUE(GEGL_IS_PARAM_SPEC_DOUBLE(spec));
        const GParamSpecDouble* d = G_PARAM_SPEC_DOUBLE(spec);
        const GeglParamSpecDouble* ui = GEGL_PARAM_SPEC_DOUBLE(spec);
        // The effect keeps 16.16 numbers, so 10 << 16 has to appear as 10.0. The range a value may
        // take and the shorter or equal range the slider shows are separate pairs, and both must
        // carry over.
        if (p.Slot.Type == ParamTypeFixedSlider) {
            EXPECT_EQ(d->default_value, v.Slider.Default / 65536.0);
            EXPECT_EQ(d->minimum, v.Slider.ValidMin / 65536.0);
            EXPECT_EQ(d->maximum, v.Slider.ValidMax / 65536.0);
            EXPECT_EQ(ui->ui_minimum, v.Slider.SliderMin / 65536.0);
            EXPECT_EQ(ui->ui_maximum, v.Slider.SliderMax / 65536.0);
        } else {
            EXPECT_EQ(d->default_value, v.Angle.Default / 65536.0);
            EXPECT_EQ(ui->ui_maximum, Standin::NoteOf(p).Period);  // one period on the slider
        }
    }
    const char* categories = gegl_operation_get_key("quivara:wave", "categories");
    // Fatal on failure, since building a std::string from a null pointer is undefined.
    ASSERT_NE(categories, nullptr);
    EXPECT_EQ(std::string(categories), "distort");  // GIMP's GEGL tool hides video and transform operations
    // Where a pixel lies decides what it becomes: GEGL must not reuse one part for another.
    const char* positioned = gegl_operation_get_key("quivara:wave", "position-dependent");
    ASSERT_NE(positioned, nullptr);
    EXPECT_EQ(std::string(positioned), "true");
}

TEST_F(GeglOperation, RendersTheEffectAtEightAndSixteenBitsAndOddSizes) {
    Expect e;
    // -(12 << 16) - 32768 is -12.5 in 16.16. The enum properties below count from 0 and the
    // effect's items from 1, so wave-type 8 is item 9, and pinning 2 and antialiasing 2 are item
    // 3. A time of 1.25 s is 5/4.
    e.WaveType = 9, e.Height = -(12 << 16) - 32768, e.Width = 7 << 16, e.Direction = 30 << 16, e.Pinning = 3;
    e.Phase = 64 << 16, e.Antialiasing = 3, e.Time = 5, e.TimeScale = 4;
    for (int bpc : {1, 2}) {
        for (const auto& [w, h] : {std::pair{97, 61}, {1, 1}, {1, 57}, {355, 1}, {854, 3}}) {
            SCOPED_TRACE(testing::Message() << bpc * 8 << " bits, " << w << "x" << h);
            const auto plate = Plate(w, h, bpc);
            const auto got = ThroughGegl(plate, w, h, bpc, [](GeglNode* n) {
                // gegl_node_set takes variable arguments and converts nothing: a double property
                // needs 7.0, not 7, an enum an int, and nullptr ends the list.
                gegl_node_set(n, "wave-type", 8, "wave-height", -12.5, "wave-width", 7.0, "direction", 30.0,
                              "pinning", 2, "phase", 64.0, "antialiasing", 2, "time", 1.25, nullptr);
            });
            EXPECT_EQ(got, Rendered(plate, w, h, bpc, e));
        }
    }
}

TEST_F(GeglOperation, DraftAndDefaults) {
    const auto plate = Plate(64, 40, 1);
    // With no property set, the operation's own defaults must agree with the values Expect starts
    // from.
    EXPECT_EQ(ThroughGegl(plate, 64, 40, 1, [](GeglNode*) {}), Rendered(plate, 64, 40, 1, Expect{}));
    Expect draft;
    draft.Quality = 0;
    EXPECT_EQ(ThroughGegl(plate, 64, 40, 1, [](GeglNode* n) { gegl_node_set(n, "draft", TRUE, nullptr); }),
              Rendered(plate, 64, 40, 1, draft));
}

TEST_F(GeglOperation, NotANumberLeavesTheDefaults) {
    // GLib refuses NaN for a ranged property (with a warning); the effect would take its defaults.
    const auto plate = Plate(40, 30, 2);
    const auto got = ThroughGegl(plate, 40, 30, 2, [](GeglNode* n) {
        // A refused value leaves the property as it was, here at its default, so the expected
        // render is that of a plain Expect.
        gegl_node_set(n, "wave-height", NaN, "wave-width", NaN, "direction", NaN, "wave-speed", NaN, "phase", NaN,
                      "time", NaN, nullptr);
    });
    EXPECT_EQ(got, Rendered(plate, 40, 30, 2, Expect{}));
}

TEST_F(GeglOperation, AMipmapLevelIsAProxy) {
    // GIMP previews a zoomed-out canvas from mipmaps: level 1 is the layer at half size,
    // which the effect renders with the downsampling 1/2.
    g_object_set(gegl_config(), "mipmap-rendering", TRUE, nullptr);
    constexpr int W = 120, H = 80;
    const auto plate = Plate(W, H, 1);
    const auto got = ThroughGegl(plate, W, H, 1, [](GeglNode*) {}, 0.5);
    // Turned off before the checks, so that a failing one cannot leave it on for the tests that
    // follow.
    g_object_set(gegl_config(), "mipmap-rendering", FALSE, nullptr);

    GeglBuffer* buffer = gegl_buffer_new(GEGL_RECTANGLE(0, 0, W, H), Format(1));
    gegl_buffer_set(buffer, nullptr, 0, Format(1), plate.data(), GEGL_AUTO_ROWSTRIDE);
    std::vector<std::uint8_t> half(std::size_t(W / 2) * (H / 2) * 4);
    // The expected side starts from the half-size pixels GEGL itself makes, so the comparison
    // covers the effect and not the scaling. The rectangle is in scaled pixels: 60 x 40 for a
    // plate of 120 x 80.
    gegl_buffer_get(buffer, GEGL_RECTANGLE(0, 0, W / 2, H / 2), 0.5, Format(1), half.data(), GEGL_AUTO_ROWSTRIDE,
                    GEGL_ABYSS_NONE);
    g_object_unref(buffer);
    Expect proxy;
    // The values are in full-size pixels; the ratio 1/2 tells the effect that its input is half as
    // large.
    proxy.Downsample = {1, 2};
    EXPECT_EQ(got, Rendered(half, W / 2, H / 2, 1, proxy));
}

TEST_F(GeglOperation, ALayerPastTheSampleReachPassesUnchangedWithOneLine) {
    // The host's sample positions reach 32767 pixels a side; past that the render would be
    // transparent there, so the layer comes out as it went in.
    for (const auto& [w, h] : {std::pair{32768, 2}, {1, 32768}}) {
        for (int bpc : {1, 2}) {
            SCOPED_TRACE(testing::Message() << w << "x" << h << ", " << bpc * 8 << " bits");
            const auto plate = Plate(w, h, bpc);
            testing::internal::CaptureStderr();
            const auto got = ThroughGegl(plate, w, h, bpc, [](GeglNode*) {});
            const std::string said = testing::internal::GetCapturedStderr();
            EXPECT_TRUE(got == plate) << "the layer changed";
            // Searched for within the output and not compared whole, because the logging adds text
            // of its own around the reason.
            const std::string reason = std::to_string(w) + "x" + std::to_string(h) +
                                       " pixels is too large: the host's 16.16 sample positions reach 32767 pixels "
                                       "a side; the layer passes unchanged";
            EXPECT_NE(said.find(reason), std::string::npos) << said;
            // The first and last places of the operation's name coincide when it occurs once, so a
            // second message would fail here.
            EXPECT_EQ(said.find("quivara:wave"), said.rfind("quivara:wave")) << "one line: " << said;
        }
    }
    // A proxy of such a layer is within reach, and renders as one.
    g_object_set(gegl_config(), "mipmap-rendering", TRUE, nullptr);
    // 32800 is past the reach of 32767, but half of it, 16400, is not: the limit has to be tested
    // against the size being rendered, not the full layer.
    constexpr int W = 32800, H = 4;
    const auto plate = Plate(W, H, 1);
    const auto got = ThroughGegl(plate, W, H, 1, [](GeglNode*) {}, 0.5);
    g_object_set(gegl_config(), "mipmap-rendering", FALSE, nullptr);
    GeglBuffer* buffer = gegl_buffer_new(GEGL_RECTANGLE(0, 0, W, H), Format(1));
    gegl_buffer_set(buffer, nullptr, 0, Format(1), plate.data(), GEGL_AUTO_ROWSTRIDE);
    std::vector<std::uint8_t> half(std::size_t(W / 2) * (H / 2) * 4);
    gegl_buffer_get(buffer, GEGL_RECTANGLE(0, 0, W / 2, H / 2), 0.5, Format(1), half.data(), GEGL_AUTO_ROWSTRIDE,
                    GEGL_ABYSS_NONE);
    g_object_unref(buffer);
    Expect proxy;
    proxy.Downsample = {1, 2};
    EXPECT_TRUE(got == Rendered(half, W / 2, H / 2, 1, proxy));
}

TEST_F(GeglOperation, AnInfiniteLayerPassesUnchanged) {
    GeglNode* graph = gegl_node_new();
    // A checkerboard has no edges, so the operation gets an input without a finite size.
    GeglNode* board = gegl_node_new_child(graph, "operation", "gegl:checkerboard", "x", 4, "y", 4, nullptr);
    GeglNode* wave = gegl_node_new_child(graph, "operation", "quivara:wave", nullptr);
    gegl_node_link(board, wave);
    std::vector<std::uint8_t> want(16 * 16 * 4), got(16 * 16 * 4, 0xEE);
    // The board blitted without the operation is the expected picture. The second blit asks for
    // the same 16 x 16 area, so the two must be equal byte for byte.
    gegl_node_blit(board, 1.0, GEGL_RECTANGLE(0, 0, 16, 16), Format(1), want.data(), GEGL_AUTO_ROWSTRIDE,
                   GEGL_BLIT_DEFAULT);
    gegl_node_blit(wave, 1.0, GEGL_RECTANGLE(0, 0, 16, 16), Format(1), got.data(), GEGL_AUTO_ROWSTRIDE,
                   GEGL_BLIT_DEFAULT);
    g_object_unref(graph);
    EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace Quivara::Bridges

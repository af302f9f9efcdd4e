// quivara preview's own logic: a request parsed as the command line parses it, the
// equivalent command lines read back by their parsers, and the newest request stopping an
// older render at its next row.
#include "bridges/frei0r/Frei0rParams.h"
#include "cli/job/EffectModule.h"
#include "cli/preview/Equivalents.h"
#include "cli/preview/Http.h"
#include "cli/preview/NewestRender.h"
#include "cli/preview/Request.h"
#include "cli/preview/SaveName.h"
#include "standin/ParamNames.h"
#include "standin/TestCard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <sstream>
#include <thread>

namespace Quivara::Cli::Preview {
namespace {

// The module is loaded on the first call and kept in a function-local static, so the references
// that Module() and Params() hand out stay valid from one test to the next.
const EffectModule& Module() {
    static const EffectModule module(QUIVARA_TEST_MODULE);
    return module;
}
const std::vector<Standin::RegisteredParam>& Params() { return Module().Params(); }

// Gives an option's position in Params(), which is also its position in EffectSettings::Values. An
// unknown name is recorded as a failure and yields 0, so the calling test carries on with an
// ordinary index instead of reading out of range.
int IndexOf(const std::string& option) {
    for (std::size_t i = 0; i < Params().size(); ++i) {
        if (Standin::OptionName(Params()[i].Name) == option) return int(i);
    }
    ADD_FAILURE() << "no parameter " << option;
    return 0;
}

TEST(PreviewRequest, ParsesAsTheCommandLineOverTheStartingValues) {
    // The first list holds the start-up values and the second the request. wave-height stands in
    // both, so the checks show that the request's 12.5 wins over 4, while size and time, absent
    // from the request, come through from the start-up list.
    const EffectSettings s = ParseSettings(Params(), {{"wave-height", "4"}, {"size", "320x200"}, {"time", "7"}},
                                           {{"wave-height", "12.5"}, {"wave-type", "square"}, {"quality", "low"},
                                            {"downsample", "1/2"}});
    // Sliders are stored in fixed point with 16 fraction bits: 12.5 is 12 * 65536 plus half of
    // 65536, or 819200.
    EXPECT_EQ(s.Values[std::size_t(IndexOf("wave-height"))], 12 * 65536 + 32768);
    // Menu items count from 1, so "square", the second wave type, is stored as 2.
    EXPECT_EQ(s.Values[std::size_t(IndexOf("wave-type"))], 2);
    EXPECT_EQ(s.Frame.Quality, 0);
    EXPECT_EQ(s.Frame.Time, 7);
    EXPECT_EQ(s.Frame.DownsampleX.Denominator, 2u);
    EXPECT_EQ(s.FrameSize.Width, 320);
    EXPECT_TRUE(s.SizeGiven);
}

TEST(PreviewRequest, RefusesWithTheToolsMessageNamingTheOption) {
    struct Case {
        OptionTexts Request;
        const char* Option;
        const char* Message;
    };
    const Case cases[] = {
        {{{"wave-width", "0"}}, "wave-width", "--wave-width \"0\": expected 1 to 32000"},
        {{{"wave-type", "zigzag"}}, "wave-type", "--wave-type \"zigzag\": expected sine, square"},
        {{{"direction", "north"}}, "direction", "--direction \"north\": expected a number"},
        {{{"time", "1.5"}}, "time", "--time \"1.5\": expected a whole number"},
        {{{"downsample", "2/1"}}, "downsample", "--downsample \"2/1\": expected a reduction"},
        {{{"wave-height", ""}}, "wave-height", "--wave-height \"\": an empty value"},
        // What the page may not change: the input was decoded at this size, once.
        {{{"size", "10x10"}}, "size", "--size: not an option a preview request sets"},
        {{{"wave_height", "3"}}, "wave_height",
         "--wave_height: not an option a preview request sets; did you mean --wave-height?"},
    };
    for (const Case& c : cases) {
        try {
            ParseSettings(Params(), {}, c.Request);
            // Reached only when ParseSettings did not throw. An exception of a type other than
            // RefusedValue is not caught here and fails the whole test.
            ADD_FAILURE() << c.Message << ": accepted";
        } catch (const RefusedValue& e) {
            EXPECT_EQ(e.Option(), c.Option);
            // rfind with position 0 is a prefix test: the message must start with the expected
            // text but may go on after it, as the list of wave types does beyond "sine, square".
            EXPECT_EQ(std::string(e.what()).rfind(c.Message, 0), 0u) << e.what();
        }
    }
}

TEST(PreviewRequest, OnlyItsOwnAddressIsItsHost) {
    EXPECT_TRUE(IsOwnHost("127.0.0.1:8800", 8800));
    EXPECT_TRUE(IsOwnHost("localhost:8800", 8800));
    for (const char* other : {"127.0.0.1:8801", "evil.example:8800", "127.0.0.1", "", "127.0.0.1:8800.evil.example",
                              "0.0.0.0:8800", "[::1]:8800"}) {
        EXPECT_FALSE(IsOwnHost(other, 8800)) << other;
    }
}

// ---- The equivalent command lines, read back ---------------------------------------------

std::vector<std::string> Words(const std::string& line) {
    // Splits on white space and knows nothing of shell quotes, so it suits only command lines
    // whose words need no quoting. The option values in EquivalentCases must therefore stay free
    // of spaces.
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Requests chosen to strain the trip through text: none at all, negative numbers, an angle beyond
// one turn, and fractions that fall between fixed-point steps. 1.00003 lies less than two steps of
// 1/65536 above 1, so a line printed with too few digits would read back as a different stored
// value.
const OptionTexts EquivalentCases[] = {
    {},
    {{"wave-height", "12.3456"}, {"wave-width", "1.00003"}, {"direction", "-33.3"}},
    {{"wave-type", "smooth-noise"}, {"pinning", "left-edge"}, {"antialiasing", "high"}, {"phase", "100.75"}},
    {{"wave-speed", "-2.5"}, {"time", "17"}, {"time-scale", "24"}, {"quality", "low"}},
    {{"wave-height", "-7"}, {"downsample", "1/3"}, {"direction", "720"}},
};

TEST(PreviewEquivalents, TheCommandLineParsesBackToTheSameRender) {
    for (const OptionTexts& request : EquivalentCases) {
        const EffectSettings s = ParseSettings(Params(), {{"size", "640x360"}}, request);
        const Equivalents e = MakeEquivalents(s, {"builtin:testcard", "out.png", 640});
        const std::vector<std::string> words = Words(e.Render);
        ASSERT_GE(words.size(), 4u);
        EXPECT_EQ(words[0] + " " + words[1] + " " + words[2] + " " + words[3], "quivara render builtin:testcard out.png");
        OptionTexts back;
        // Starts after the four fixed words and takes the rest in pairs, dropping the leading
        // "--": "--wave-height 12.3456" becomes {"wave-height", "12.3456"}. The i + 1 bound keeps
        // a last word without a partner from being read past the end.
        for (std::size_t i = 4; i + 1 < words.size(); i += 2) back.emplace_back(words[i].substr(2), words[i + 1]);
        // --size is no request's: it comes back through the start-up values.
        OptionTexts startup;
        // Moves size from one list to the other while erasing it, since ParseSettings refuses size
        // inside a request.
        std::erase_if(back, [&](const auto& o) {
            if (o.first != "size") return false;
            startup.push_back(o);
            return true;
        });
        const EffectSettings again = ParseSettings(Params(), startup, back);
        // Compares stored integers, so the text must restore the exact value, with no tolerance
        // for rounding.
        EXPECT_EQ(again.Values, s.Values) << e.Render;
        EXPECT_EQ(again.Frame.Quality, s.Frame.Quality) << e.Render;
        EXPECT_EQ(again.Frame.Time, s.Frame.Time) << e.Render;
        EXPECT_EQ(again.Frame.TimeScale, s.Frame.TimeScale) << e.Render;
        EXPECT_EQ(again.Frame.DownsampleX.Denominator, s.Frame.DownsampleX.Denominator) << e.Render;
        EXPECT_EQ(again.FrameSize.Width, 640) << e.Render;
    }
}

TEST(PreviewEquivalents, TheFrei0rFilterStoresTheSameValues) {
    const Bridges::Frei0r::Mapper mapper(Params());
    for (const OptionTexts& request : EquivalentCases) {
        const EffectSettings s = ParseSettings(Params(), {}, request);
        const Equivalents e = MakeEquivalents(s, {"builtin:testcard", "out.png", 1920});
        const std::string prefix = "frei0r=filter_name=quivara:filter_params=";
        ASSERT_EQ(e.Frei0r.rfind(prefix, 0), 0u) << e.Frei0r;
        Bridges::Frei0r::Values values{};
        std::istringstream in(e.Frei0r.substr(prefix.size()));
        std::size_t n = 0;
        for (std::string v; std::getline(in, v, '|'); ++n) {
            // Checked before the write below, so a string with too many fields ends the test
            // rather than writing beyond the array. The check after the loop catches too few.
            ASSERT_LT(n, values.size()) << e.Frei0r;
            values[n] = std::stod(v);
        }
        ASSERT_EQ(n, values.size()) << e.Frei0r;
        for (const auto& [index, value] : mapper.EffectValues(values)) {
            // The mapper numbers effect parameters from 1, while Values starts at 0.
            EXPECT_EQ(value, s.Values[std::size_t(index - 1)]) << e.Frei0r << " parameter " << index;
        }
        // The filter string carries no frame width, so the reduction has to be recovered from the
        // width of the reduced frame: 1920 at 1/3 gives 640.
        const std::int32_t proxyWidth = std::int32_t(1920 * s.Frame.DownsampleX.Numerator / s.Frame.DownsampleX.Denominator);
        const Standin::FrameSettings f = mapper.Frame(values, proxyWidth);
        EXPECT_EQ(f.Quality, s.Frame.Quality) << e.Frei0r;
        // Cross-multiplied so that equal ratios pass whatever terms they are written in: 640/1920
        // and 1/3 both give 1920.
        EXPECT_EQ(f.DownsampleX.Numerator * s.Frame.DownsampleX.Denominator,
                  s.Frame.DownsampleX.Numerator * f.DownsampleX.Denominator)
            << e.Frei0r;
    }
}

TEST(PreviewEquivalents, ThePythonCallNamesTheModulesKeywords) {
    const EffectSettings s = ParseSettings(
        Params(), {}, {{"wave-type", "smooth-noise"}, {"wave-height", "2.5"}, {"time", "3"}, {"downsample", "1/2"}});
    // The whole string is compared, which also pins what is left out: direction, not requested,
    // does not appear. time_scale does appear, as 30, though the request gave only time, and the
    // single downsample option becomes two keywords.
    EXPECT_EQ(MakeEquivalents(s, {"builtin:testcard", "out.png", 640}).Python,
              "quivara.render(image, wave_type='smooth-noise', wave_height=2.5, time=3, time_scale=30, "
              "downsample_x='1/2', downsample_y='1/2')");
}

TEST(PreviewEquivalents, ShellWordsSurviveTheShell) {
    EXPECT_EQ(ShellWord("plate.exr"), "plate.exr");
    EXPECT_EQ(ShellWord("my plate.exr"), "'my plate.exr'");
    // A single quote cannot stand inside single quotes, so the word closes them, adds an escaped
    // quote and opens them again.
    EXPECT_EQ(ShellWord("it's.png"), "'it'\\''s.png'");
    // Unquoted, a leading # would start a shell comment and swallow the rest of the line.
    EXPECT_EQ(ShellWord("#1.png"), "'#1.png'");
    // An empty word must still be written as a pair of quotes, or the shell would drop the
    // argument and shift those after it.
    EXPECT_EQ(ShellWord(""), "''");
}

TEST(PreviewSave, TakesTheFirstNameNoFileHas) {
    const std::set<std::string> taken{"shots/plate-preview.exr", "shots/plate-preview-2.exr"};
    // The file check and the format check are passed in as functions, so this test needs no files
    // on disk.
    const auto exists = [&](const std::string& p) { return taken.count(p) > 0; };
    const auto writable = [](const std::string& p) { return !p.ends_with(".mp4"); };
    // Both "-preview" and "-preview-2" are taken, so the count goes on to 3.
    EXPECT_EQ(SaveName("shots/plate.exr", exists, writable), "shots/plate-preview-3.exr");
    // The .mp4 ending is reported as not writable, so the name falls back to .png.
    EXPECT_EQ(SaveName("clip.mp4", exists, writable), "clip-preview.png");
    EXPECT_EQ(SaveName("builtin:testcard", exists, writable), "testcard-preview.png");
}

// ---- One render at a time, the newest ----------------------------------------------------

struct Rendering {
    StopToken Stop;
    // Members are initialized in declaration order, so Stop has to be declared before Renders,
    // which is built from it.
    NewestRender Renders{Module(), 1, Stop};
    std::vector<std::int32_t> Values;
    Rendering() {
        // One default per parameter, in Params() order, so that IndexOf also finds the right place
        // in this list.
        for (const auto& p : Params()) Values.push_back(p.DefaultValue());
        Values[std::size_t(IndexOf("antialiasing"))] = 3;  // 4x4 samples: long enough to be overtaken
    }
};

TEST(PreviewNewestRender, ANewerRequestStopsTheRunningRenderAtItsNextRow) {
    Rendering r;
    const Standin::HostImage large = Standin::MakeTestCard(3000, 2000, Standin::Depth::Bits8);
    const Standin::HostImage small = Standin::MakeTestCard(64, 48, Standin::Depth::Bits8);
    // The lambda borrows r and large by reference. Both are declared before the future, whose
    // destructor waits for the task, so they outlive the render even if the test returns early.
    auto first = std::async(std::launch::async, [&] { return r.Renders.Render(1, large, r.Values, {}); });
    // Gives the first render time to get going. It must still be running when request 2 arrives;
    // if it had finished by then, it would return an image and the check below would fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const auto second = r.Renders.Render(2, small, r.Values, {});
    const auto overtaken = first.get();
    EXPECT_FALSE(overtaken.has_value());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->Image.Width(), 64);
}

TEST(PreviewNewestRender, TheOvertakenRenderStopsWithinOneRow) {
    Rendering r;
    const Standin::HostImage large = Standin::MakeTestCard(3000, 2000, Standin::Depth::Bits8);
    auto first = std::async(std::launch::async, [&] { return r.Renders.Render(1, large, r.Values, {}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // A request that asks and then is itself overtaken before it starts: the first render
    // is stopped, and what it reports is the first's.
    auto second = std::async(std::launch::async, [&] { return r.Renders.Render(2, large, r.Values, {}); });
    // Waits for the first render to end, which happens early only once request 2 has overtaken it.
    EXPECT_FALSE(first.get().has_value());
    // Read before request 3 is made, so the count is not mixed with the overtaking of request 2.
    EXPECT_EQ(r.Renders.CallsAfterOvertaken(), 1);
    const auto third = r.Renders.Render(3, Standin::MakeTestCard(8, 8, Standin::Depth::Bits8), r.Values, {});
    // Whether request 2 was still waiting or already drawing when request 3 came, it must return
    // nothing.
    EXPECT_FALSE(second.get().has_value());
    EXPECT_TRUE(third.has_value());
}

TEST(PreviewNewestRender, AnOlderRequestGetsNothingAndAStopEndsTheRender) {
    Rendering r;
    const Standin::HostImage small = Standin::MakeTestCard(16, 16, Standin::Depth::Bits8);
    // The first number seen is 5: requests need not start at 1 or follow each other without gaps.
    ASSERT_TRUE(r.Renders.Render(5, small, r.Values, {}).has_value());
    EXPECT_FALSE(r.Renders.Render(4, small, r.Values, {}).has_value());
    // Repeating the newest number is refused too; a request must have a strictly higher one.
    EXPECT_FALSE(r.Renders.Render(5, small, r.Values, {}).has_value());
    r.Stop.Request();
    // Number 6 is newer than 5 and would otherwise be drawn, so the empty result comes from the
    // stop.
    EXPECT_FALSE(r.Renders.Render(6, small, r.Values, {}).has_value());
}

}  // namespace
}  // namespace Quivara::Cli::Preview

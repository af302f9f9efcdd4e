// The built quivara tool's commands, run as a user runs them, against the built module.
#include "support/Records.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
// The Windows C runtime spells these two with a leading underscore; the mapping lets RunTool use
// one spelling on both platforms.
#  define popen _popen
#  define pclose _pclose
#else
#  include <sys/wait.h>
#endif

namespace Quivara::Testing {
namespace {

// Status starts at -1 so that a run whose pipe never opened cannot pass for a success with empty
// output.
struct ToolRun {
    int Status = -1;  // the exit status, or -1 if the tool did not exit normally
    std::string Out;  // standard output; standard error goes to the test's own
};

// The arguments go to the shell as one raw string, so callers quote their own paths and may add a
// redirection such as 2>&1 to get standard error into Out. The call returns once the tool has
// ended.
ToolRun RunTool(const std::string& args) {
    // The macro must expand to a string literal, since it is joined to its neighbours at compile
    // time.
    std::string command = "\"" QUIVARA_TEST_TOOL "\" " + args;
#ifdef _WIN32
    command = "\"" + command + "\"";  // cmd /c strips one pair of quotes around the whole line
#endif
    ToolRun run;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    // Output is drained to its end before pclose, which waits for the tool: a tool blocked on a
    // full pipe would never exit. Appending by count keeps a short last block exact.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.Out.append(buffer, n);
    const int status = pclose(pipe);
#ifdef _WIN32
    run.Status = status;
#else
    // POSIX pclose returns a wait status, not the exit code, so the code has to be extracted; a
    // tool ended by a signal gives -1.
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    return run;
}

// Starts with a space so that it can be appended directly to a command.
const std::string ModuleOption = " --module \"" QUIVARA_TEST_MODULE "\"";

// Blank lines inside the text are kept, but a final newline adds no extra entry: "a\n\nb\n" gives
// three lines. The about test counts on this.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Splits at each bar and keeps empty items, so "a||b" gives "a", "" and "b", and an empty string
// gives one empty item.
nlohmann::json Items(const std::string& list) {
    nlohmann::json items = nlohmann::json::array();
    std::string::size_type start = 0;
    for (;;) {
        const auto bar = list.find('|', start);
        items.push_back(list.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) return items;
        start = bar + 1;
    }
}

// The value is expected to equal the default, as no run here sets a parameter. The numbers are
// doubles, but the JSON library compares integers and floats by value, so 10 and 10.0 match.
nlohmann::json Slider(int index, const char* name, std::uint32_t flags, double validMin, double validMax,
                      double sliderMin, double sliderMax, double def, int precision) {
    return {{"index", index},         {"name", name},           {"type", 2},         {"flags", flags},
            {"value", def},           {"valid_min", validMin},  {"valid_max", validMax},
            {"slider_min", sliderMin}, {"slider_max", sliderMax}, {"default", def},
            {"precision", precision}, {"display_flags", 0}};
}

// Value and default are fixed at 1, so this fits only popups that start on 1.
nlohmann::json Popup(int index, const char* name, const char* items) {
    return {{"index", index}, {"name", name}, {"type", 7}, {"flags", 0}, {"value", 1}, {"default", 1}, {"items", Items(items)}};
}

nlohmann::json Angle(int index, const char* name, double degrees) {
    return {{"index", index}, {"name", name}, {"type", 3}, {"flags", 0}, {"value", degrees}, {"default", degrees}};
}

// The registration and each parameter are compared as whole objects, so an added or missing key
// fails as well as a wrong value. Names and notes are taken out of that comparison and sampled
// separately at the end.
TEST(ToolInfo, JsonReportsRegistrationResourceSetUpAndParameters) {
    const ToolRun run = RunTool("info --json" + ModuleOption);
    ASSERT_EQ(run.Status, 0) << run.Out;
    nlohmann::json j;
    ASSERT_NO_THROW(j = nlohmann::json::parse(run.Out)) << run.Out;

    const nlohmann::json registration = {
        {"name_key", "$$$/KV/Effect/Name/Quivara=Quivara"},
        {"match_name", "BRTL Quivara"},
        {"category_key", "$$$/Tallisk/FiltersAndEffects/Category/Distort=Distort"},
        {"entry_point", "FilterMain"},
        {"kind", 0x65464B54},
        {"interfaces", {13, 15}},
        {"last", 0},
        {"result", 0},
    };
    EXPECT_EQ(j["registration"], registration) << j["registration"].dump(2);
    EXPECT_EQ(j["resource"], Hex(ExpectedRegistrationResource()));
    EXPECT_EQ(j["version"], 0x00138E00);
    EXPECT_EQ(j["out_flags"], 0x02000004);
    // One more than the eight entries in the parameters array, whose indices start at 1.
    EXPECT_EQ(j["param_count"], 9);

    const std::string about = j["about"];
    EXPECT_TRUE(StartsWith(about, "Quivara, v2.7#{cr}#{cr}")) << about;
    EXPECT_TRUE(EndsWith(about, AboutEnd)) << about;

    // Order matters: each entry is compared with the reported one at the same position.
    const nlohmann::json parameters = {
        Popup(1, "Wave Type", WaveTypeItems),
        Slider(2, "Wave Height", 0, -32000, 32000, 0, 100, 10, 0),
        Slider(3, "Wave Width", 0, 1, 32000, 1, 100, 40, 0),
        Angle(4, "Direction", 90),
        Slider(5, "Wave Speed", 4, -100, 100, 0, 5, 1, 1),
        Popup(6, "Pinning", PinningItems),
        Angle(7, "Phase", 0),
        Popup(8, "Antialiasing (Best Quality)", AntialiasingItems),
    };
    ASSERT_TRUE(j["parameters"].is_array());
    // Must stop the test on a mismatch, because the loop below indexes the reported array by the
    // expected length.
    ASSERT_EQ(j["parameters"].size(), parameters.size()) << j["parameters"].dump(2);
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        // A copy, so that erasing keys here leaves names and notes in j for the checks after the
        // loop.
        nlohmann::json registered = j["parameters"][i];
        registered.erase("names");
        registered.erase("notes");
        EXPECT_EQ(registered, parameters[i]) << "got " << registered.dump() << "\nwant " << parameters[i].dump();
    }
    // Beside the registration, the names every front end gives it, and its units.
    const nlohmann::json pinning = {{"option", "pinning"}, {"keyword", "pinning"}, {"title", "Pinning"},
                                    {"items", nlohmann::json::parse(R"(["none", "all-edges", "center", null,
                                     "left-edge", "top-edge", "right-edge", "bottom-edge", null,
                                     "horizontal-edges", "vertical-edges"])")}};
    // Array positions are one below the parameter's index: position 5 is Pinning, index 6.
    EXPECT_EQ(j["parameters"][5]["names"], pinning);
    const nlohmann::json antialiasing = {{"option", "antialiasing"}, {"keyword", "antialiasing"},
                                         {"title", "Antialiasing"}, {"items", {"low", "medium", "high"}}};
    EXPECT_EQ(j["parameters"][7]["names"], antialiasing);
    EXPECT_EQ(j["parameters"][1]["names"]["keyword"], "wave_height");
    EXPECT_EQ(j["parameters"][1]["notes"]["unit"], "pixels");
    // Direction and Phase are both angle parameters, yet their periods differ: 360 for one and 256
    // for the other.
    EXPECT_EQ(j["parameters"][3]["notes"]["period"], 360);
    EXPECT_EQ(j["parameters"][6]["notes"]["period"], 256);
}

// The JSON report carries this text with its #{cr} marks; here none may remain, and the two pairs
// of marks become two blank lines between three lines of text.
TEST(ToolAbout, PrintsTheAboutTextWithLineBreaks) {
    const ToolRun run = RunTool("about" + ModuleOption);
    ASSERT_EQ(run.Status, 0) << run.Out;
    EXPECT_EQ(run.Out.find("#{cr}"), std::string::npos) << run.Out;
    const auto lines = Lines(run.Out);
    ASSERT_EQ(lines.size(), 5u) << run.Out;
    EXPECT_EQ(lines[0], "Quivara, v2.7");
    EXPECT_EQ(lines[1], "");
    EXPECT_FALSE(lines[2].empty());  // the copyright notice
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4], "Use a wave to distort a layer along an axis.");
}

// The options come from the registration, which has no units; the help still gives them.
TEST(Tool, HelpGivesEachParameterItsUnit) {
    const std::pair<const char*, const char*> units[] = {
        {"--wave-height", "in pixels at full resolution"}, {"--wave-width", "in pixels at full resolution"},
        {"--wave-speed", "in periods per second"},         {"--direction", "in degrees"},
        {"--phase", "in degrees"},
    };
    for (const char* command : {"render", "sheet", "trace"}) {
        SCOPED_TRACE(command);
        const ToolRun run = RunTool(std::string(command) + " --help" + ModuleOption);
        ASSERT_EQ(run.Status, 0) << run.Out;
        for (const auto& [option, unit] : units) {
            std::string line;
            for (const std::string& l : Lines(run.Out)) {
                // Searching backwards from position 0 matches only at the start of the line, so a
                // mention of the option inside another description is not taken. If nothing
                // matches, line stays empty and the check below fails.
                if (l.rfind(std::string("  ") + option + " ", 0) == 0) line = l;
            }
            EXPECT_NE(line.find(unit), std::string::npos) << option << ": \"" << line << "\"";
        }
    }
}

// Neither run names a module. The mistyped command redirects standard error into Out, where its
// message is looked for.
TEST(Tool, VersionAndUnknownCommands) {
    const ToolRun version = RunTool("--version");
    EXPECT_EQ(version.Status, 0);
    EXPECT_EQ(version.Out.rfind("quivara 2.7", 0), 0u) << version.Out;
    const ToolRun typo = RunTool("rendr out.png 2>&1");
    EXPECT_EQ(typo.Status, 2);
    EXPECT_NE(typo.Out.find("\"rendr\" is not a command"), std::string::npos) << typo.Out;
    EXPECT_NE(typo.Out.find("; did you mean render? (see quivara --help)"), std::string::npos) << typo.Out;
}

// A module that cannot be found gives status 1, unlike the 2 for an unknown command, and leaves
// standard output empty.
TEST(Tool, MissingModuleFailsWithStatusOne) {
    const ToolRun run = RunTool("about --module \"" QUIVARA_TEST_MODULE ".missing\"");
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Out, "");
}

}  // namespace
}  // namespace Quivara::Testing

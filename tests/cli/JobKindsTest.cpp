// Files and options to the kind of job they ask for, or the one-line refusal: the command
// line parsed as render parses it, against a small world of files that the test makes up.
#include "cli/job/JobKinds.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace Quivara::Cli {
namespace {

// What exists in the made-up world, and what its files hold.
class FakeFacts final : public PathFacts {
public:
    // A folder counts as existing too; a path in neither set, like missing.png, does not.
    bool Exists(const std::string& path) const override { return files.count(path) || folders.count(path); }
    bool IsFolder(const std::string& path) const override { return folders.count(path) != 0; }
    // A path not listed holds one image, whether or not it exists, so anim.gif with its 12 is the
    // only animated input here.
    int ImagesIn(const std::string& path) const override {
        const auto it = images.find(path);
        return it == images.end() ? 1 : it->second;
    }
    // Goes by the ending alone, so an output not yet written can be asked about. This is what lets
    // wave.tif with --frames be an animation while wave.png stays a single file.
    bool HoldsFrames(const std::string& path) const override {
        return path.ends_with(".tif") || path.ends_with(".exr");
    }

    std::set<std::string> files{"a.png", "b.png", "c.png", "plate.exr", "clip.mp4", "anim.gif"};
    // The set compares whole strings, so both spellings that the rows use have to be listed.
    std::set<std::string> folders{"out", "out/"};
    std::map<std::string, int> images{{"anim.gif", 12}};
};

// When Refusal is set, Settings holds only what was filled in before the error, so callers look at
// Refusal first.
struct Parsed {
    JobSettings Settings;
    std::string Refusal;  // the usage error, when the command line is refused as it is parsed
};

// `args` as `quivara render ARGS` parses them (the effect's own options aside), with
// QUIVARA_MEMORY_LIMIT set to `environment` (null: unset).
Parsed ParseRender(std::vector<std::string> args, const char* environment = nullptr, bool sheet = false) {
    Parsed p;
    CLI::App app;
    CLI::App* cmd = app.add_subcommand(sheet ? "sheet" : "render");
    InputOutput files;
    files.AddTo(*cmd, !sheet);
    if (!sheet) AddSequenceOptions(*cmd, p.Settings);
    AddJobOptions(*cmd, p.Settings);
    cmd->add_flag("--checksum", p.Settings.Checksum);
    args.insert(args.begin(), sheet ? "sheet" : "render");
    // CLI11 takes a vector of arguments last one first, so render a.png b.png is passed as b.png,
    // a.png, render.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
        p.Settings.Command = sheet ? "sheet" : "render";
        // No sheet options are registered on this command, so the request is filled in by hand,
        // after parsing has succeeded.
        if (sheet) p.Settings.Sheet = SheetRequest{"wave-type", 3};
        p.Settings.Files = files.Files();
        // Kept inside the try so that a bad limit, from the option or the environment, ends in
        // Refusal like any other usage error.
        p.Settings.Limits.MemoryBytes = MemoryLimitFrom(p.Settings.MemoryLimit, environment);
    } catch (const UsageError& e) {
        p.Refusal = e.what();
    }
    return p;
}

// Input and Output are compared only when Refusal is null; in a refused row they just tell the
// reader what was asked for.
struct Row {
    std::vector<std::string> Args;
    InputKind Input;
    OutputKind Output;
    const char* Refusal;  // a part of the line; null: the job plans
};

using In = InputKind;
using Out = OutputKind;

// The last path is the output and those before it are inputs, so a.png b.png out/ is two stills
// into a folder. A lone path is the output, fed by the test card, unless --checksum is given,
// which leaves no output and makes a.png the input.
const Row Rows[] = {
    {{}, In::TestCard, Out::Checksums, "expected [INPUT] OUTPUT (or --checksum)"},
    {{"--checksum"}, In::TestCard, Out::Checksums, nullptr},
    {{"out.png"}, In::TestCard, Out::File, nullptr},
    {{"builtin:testcard", "w.####.png", "--frames", "0-9"}, In::TestCard, Out::Numbered, nullptr},
    {{"--frames", "0-59", "wave.mp4"}, In::TestCard, Out::Movie, nullptr},
    {{"--frames", "0-2", "wave.tif"}, In::TestCard, Out::Animation, nullptr},
    {{"--frames", "0-2", "wave.png"}, In::TestCard, Out::File, nullptr},  // refused by its planner, past the format
    {{"a.png", "b.png"}, In::Still, Out::File, nullptr},
    {{"a.png", "--checksum"}, In::Still, Out::Checksums, nullptr},
    {{"a.png", "f.####.png", "--frames", "1-5"}, In::Still, Out::Numbered, nullptr},
    {{"anim.gif", "f.####.png", "--frames", "0-11"}, In::Animated, Out::Numbered, nullptr},
    {{"anim.gif", "one.png"}, In::Still, Out::File, nullptr},  // its first image
    // Rendered whole, as a movie is, into an output that holds frames.
    {{"anim.gif", "w.gif"}, In::Animated, Out::Movie, nullptr},
    {{"anim.gif", "f.####.png"}, In::Animated, Out::Numbered, nullptr},
    {{"a.png", "w.gif"}, In::Still, Out::Movie, nullptr},
    {{"s.####.exr", "w.####.exr"}, In::Sequence, Out::Numbered, nullptr},
    {{"s.####.exr", "w.####.exr", "--frames", "1001-1100"}, In::Sequence, Out::Numbered, nullptr},
    {{"s.%04d.exr", "w.mov", "--frames", "1-9"}, In::Sequence, Out::Movie, nullptr},
    {{"clip.mp4", "w.mp4"}, In::Movie, Out::Movie, nullptr},
    {{"clip.mp4", "f.####.png"}, In::Movie, Out::Numbered, nullptr},
    {{"clip.mp4", "first.png"}, In::Movie, Out::File, nullptr},
    {{"a.png", "b.png", "out/"}, In::Stills, Out::Folder, nullptr},
    {{"a.png", "b.png", "c.png", "out"}, In::Stills, Out::Folder, nullptr},
    {{"a.png", "b.png", "out/{name}-w.png"}, In::Stills, Out::Folder, nullptr},
    {{"a.png", "b.png", "--checksum"}, In::Stills, Out::Checksums, nullptr},
    {{"a.png", "b.png", "missing.png", "--checksum"}, In::Stills, Out::Checksums,
     "--checksum prints the hashes instead of writing \"missing.png\": give only INPUT"},
    {{"a.png", "b.png", "c.png"}, In::Stills, Out::File,
     "\"c.png\": several inputs go into a folder (ending in /, like out/) or a name pattern with {name}"},
    {{"a.png", "b.png", "out/{name}.####.png"}, In::Stills, Out::Numbered,
     "\"out/{name}.####.png\": stills have no frame numbers for its frame-number pattern; name each output after "
     "its input with {name} alone, like out/{name}.png"},
    {{"a.png", "b.png", "out/{name}.%04d.png"}, In::Stills, Out::Numbered, "like out/{name}.png"},
    {{"a.png", "b.png", "out/{name}.mp4"}, In::Stills, Out::Movie, "a movie OUTPUT holds one input's frames"},
    // Options are parsed, and refused, whatever the files: one input or several.
    {{"a.png", "b.png", "out/", "--memory-limit", "banana"}, In::Stills, Out::Folder,
     "--memory-limit \"banana\": expected a size in bytes"},
    {{"a.png", "out.png", "--memory-limit", "banana"}, In::Still, Out::File,
     "--memory-limit \"banana\": expected a size in bytes"},
    {{"a.png", "b.png", "out/", "--jobs", "2000"}, In::Stills, Out::Folder, "--jobs \"2000\": expected"},
    {{"a.png", "out.png", "--frames", "9-1"}, In::Still, Out::File, "--frames \"9-1\""},
    {{"a.png", "out.png", "--slice", "8/8"}, In::Still, Out::File, "--slice \"8/8\""},
    {{"a.png", "out.png", "--fps", ""}, In::Still, Out::File, "--fps \"\": an empty value"},
};

TEST(JobKinds, FilesAndOptionsGiveTheKindOrTheOneLineRefusal) {
    const FakeFacts facts;
    for (const Row& row : Rows) {
        std::string shown;
        for (const std::string& a : row.Args) shown += " " + a;
        SCOPED_TRACE("render" + shown);
        const Parsed p = ParseRender(row.Args);
        // Parsing and classifying can both refuse; either message lands in this one string, so a
        // row need not say which stage objects.
        std::string refusal = p.Refusal;
        JobShape shape;
        if (refusal.empty()) {
            try {
                shape = Classify(p.Settings, facts);
            } catch (const UsageError& e) {
                refusal = e.what();
            }
        }
        if (row.Refusal == nullptr) {
            EXPECT_EQ(refusal, "");
            // Names are compared, not the enum values, so a failure prints words.
            EXPECT_EQ(NameOf(shape.Input), NameOf(row.Input));
            EXPECT_EQ(NameOf(shape.Output), NameOf(row.Output));
        } else {
            // A part of the message is enough, which lets a row quote only the piece it is about.
            EXPECT_NE(refusal.find(row.Refusal), std::string::npos) << refusal;
        }
    }
}

TEST(JobKinds, ASheetIsOnePictureWhoseNamesAreOnlyNames) {
    const FakeFacts facts;
    const Parsed p = ParseRender({"s.####.png", "sheet.png"}, nullptr, true);
    ASSERT_EQ(p.Refusal, "");
    const JobShape shape = Classify(p.Settings, facts);
    EXPECT_EQ(shape.Input, InputKind::Still);  // the name's #### is no frame number for a sheet
    EXPECT_EQ(shape.Output, OutputKind::Sheet);
    // ParseRender catches its own usage errors, so one that arrives here was thrown by Classify: a
    // sheet cannot go into a folder.
    EXPECT_THROW(Classify(ParseRender({"a.png", "out/"}, nullptr, true).Settings, facts), UsageError);
}

TEST(JobKinds, TheMemoryLimitComesFromTheOptionThenTheEnvironmentForOneInputOrSeveral) {
    // The same checks run for both shapes of command line, since the limit must not depend on how
    // many inputs there are.
    for (const std::vector<std::string>& files : {std::vector<std::string>{"a.png", "out.png"},
                                                  std::vector<std::string>{"a.png", "b.png", "out/"}}) {
        SCOPED_TRACE(files.size() == 2 ? "one input" : "several");
        std::vector<std::string> args = files;
        args.insert(args.end(), {"--memory-limit", "1K"});
        // K is binary: 1K is 1024 bytes.
        EXPECT_EQ(ParseRender(args).Settings.Limits.MemoryBytes, 1024u);
        EXPECT_EQ(ParseRender(args, "8G").Settings.Limits.MemoryBytes, 1024u);  // the option wins
        // 1.5M is 1.5 * 1024 * 1024 = 1572864 bytes, the same as 1536 * 1024.
        EXPECT_EQ(ParseRender(files, "1.5M").Settings.Limits.MemoryBytes, 1536u * 1024u);
        // An empty variable counts as unset and gives the default, unlike an empty option value,
        // which is refused as --fps is in the table.
        EXPECT_EQ(ParseRender(files, "").Settings.Limits.MemoryBytes, Files::DefaultMemoryLimit());
        // The refusal names the variable and not --memory-limit, so the user knows which of the
        // two to correct.
        EXPECT_NE(ParseRender(files, "banana").Refusal.find("QUIVARA_MEMORY_LIMIT \"banana\""), std::string::npos);
    }
}

}  // namespace
}  // namespace Quivara::Cli

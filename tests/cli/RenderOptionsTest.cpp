// The rendering commands' option names and value parsing.
#include "cli/options/RenderOptions.h"
#include "standin/Host.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace Quivara::Cli {
namespace {

// ---- ParseRatio and ParseSize ------------------------------------------------------------------

TEST(ParseRatio, ReadsNumeratorOverDenominator) {
    struct Case {
        const char* Text;
        bool Unchecked;
        std::int32_t N;
        std::uint32_t D;
    };
    // A bare 3 means 3/1. The numerator is a signed 32-bit number and the denominator an unsigned
    // one, hence the limits 2147483647 and 4294967295. Unchecked lets zero, negative and 1/0
    // ratios through as written.
    const Case cases[] = {
        {"1/2", false, 1, 2},      {"3", false, 3, 1},          {"+2/3", false, 2, 3},
        {"2147483647/4294967295", false, INT32_MAX, 4294967295u},
        {"0/1", true, 0, 1},       {"-1/2", true, -1, 2},       {"1/0", true, 1, 0},
        {"-2147483648/1", true, INT32_MIN, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        const Ratio r = ParseRatio("pixel-aspect", c.Text, c.Unchecked);
        EXPECT_EQ(r.Numerator, c.N);
        EXPECT_EQ(r.Denominator, c.D);
    }
}

TEST(ParseRatio, RejectsWhatIsNotARatioNamingTheOption) {
    struct Case {
        const char* Text;
        bool Unchecked;
    };
    // The first three are readable and refused only because they are checked; the test above takes
    // the same texts unchecked. The rest are refused even unchecked, being malformed or one past
    // what a term can hold, like 2147483648/1.
    const Case cases[] = {
        {"0/1", false}, {"-1/2", false}, {"1/0", false}, {"1/-2", true}, {"a/b", true}, {"1/", true},
        {"/2", true},   {"", true},      {"1/2/3", true}, {"2147483648/1", true}, {"1/4294967296", true},
        {"0.5", true},
    };
    // A reduction is refused outside 1 <= N <= D however unchecked, and says what it takes.
    for (const char* text : {"0/0", "0/1", "3/2", "1/0", "-1/2"}) {
        SCOPED_TRACE(text);
        try {
            // The last argument asks for a reduction, whose range holds although the argument
            // before it says unchecked.
            ParseRatio("downsample", text, true, true);
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("--downsample \"") + text + "\": expected a reduction N/D with 1 <= N <= D, like 1/2");
        }
    }
    // 1/1 is the top of the range, so no reduction at all is accepted.
    EXPECT_EQ(ParseRatio("downsample", "1/1", false, true).Denominator, 1u);
    EXPECT_EQ(ParseRatio("downsample", "2/3", false, true).Numerator, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        try {
            ParseRatio("downsample-x", c.Text, c.Unchecked);
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find("--downsample-x"), std::string::npos) << e.what();
        }
    }
}

TEST(ParseSize, ReadsWidthByHeight) {
    EXPECT_EQ(ParseSize("size", "5x3", false).Width, 5);
    EXPECT_EQ(ParseSize("size", "5x3", false).Height, 3);
    EXPECT_EQ(ParseSize("size", "1920X1080", false).Width, 1920);
    EXPECT_EQ(ParseSize("size", "32767x1", false).Width, 32767);
    // Unchecked moves the limits of a side from 1..32767 to 0..100000 and does not remove them:
    // 100001 and -1 are still refused below.
    EXPECT_EQ(ParseSize("size", "100000x1", true).Width, 100000);  // for the effect alone (trace)
    EXPECT_EQ(ParseSize("size", "0x3", true).Width, 0);
    EXPECT_EQ(ParseSize("size", "4x0", true).Height, 0);
    for (const auto& [text, unchecked] : std::initializer_list<std::pair<const char*, bool>>{
             {"0x3", false}, {"3x0", false}, {"-1x3", true}, {"32768x1", false}, {"1x32768", false},
             {"100001x1", true}, {"1x100001", true}, {"5", false},
             {"5x", false}, {"x3", false}, {"5x3x2", false}, {"axb", false}, {"", false}, {"5*3", false}}) {
        SCOPED_TRACE(text);
        try {
            ParseSize("size", text, unchecked);
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find("--size"), std::string::npos) << e.what();
        }
    }
}

TEST(ParseByteSize, TakesBytesAndBinaryUnits) {
    // K, KB and KiB all mean 1024, in either case, so 16KB is 16384. Fractions work in the unit
    // given: 1.5G is 3 * 2^29 = 1610612736.
    const std::pair<const char*, std::uint64_t> cases[] = {
        {"1024", 1024},           {"16K", 16384},      {"16k", 16384},          {"16KiB", 16384},
        {"16KB", 16384},          {"512M", 512u << 20}, {"8G", 8ull << 30},     {"1.5G", 3ull << 29},
        {"2T", 2ull << 40},       {"0.5k", 512},       {"100b", 100},
    };
    for (const auto& [text, bytes] : cases) EXPECT_EQ(ParseByteSize("--memory-limit", text), bytes) << text;
    // A number needs digits on both sides of its point, and zero is refused with any unit.
    // 99999999999T is well formed, but about 1.1e23 bytes is more than 64 bits can count.
    for (const char* text : {"", "0", "0K", "G", "-1G", "1.5.5G", "8X", "8 G", "1e9", ".5G", "1.G", "99999999999T"}) {
        SCOPED_TRACE(text);
        try {
            // The name is given whole, as it should appear, because it may be a variable;
            // ParseRatio, ParseSize and ParseWhole put the dashes on themselves.
            ParseByteSize("QUIVARA_MEMORY_LIMIT", text);
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            // Position 0 means the message begins with the name and the text as given; what
            // follows is left free.
            EXPECT_EQ(std::string(e.what()).find(std::string("QUIVARA_MEMORY_LIMIT \"") + text + "\": expected a size"),
                      0u)
                << e.what();
        }
    }
}

TEST(ParseWhole, NamesTheOptionAndEchoesTheTextAsGiven) {
    EXPECT_EQ(ParseWhole("time", "-2147483648", INT32_MIN, INT32_MAX, "x"), INT32_MIN);
    EXPECT_EQ(ParseWhole("time", "+7", INT32_MIN, INT32_MAX, "x"), 7);
    // 2147483648 is one past the range asked for and 9223372036854775808 one past a signed 64-bit
    // number. Both get the same message as text that is no number.
    for (const char* text : {"9223372036854775808", "2147483648", "", "1e3", "abc", " 1", "0x10"}) {
        SCOPED_TRACE(text);
        try {
            ParseWhole("time", text, INT32_MIN, INT32_MAX, "a whole number");
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("--time \"") + text + "\": expected a whole number");
        }
    }
}

// ---- Shared helpers ---------------------------------------------------------------------------

TEST(RenderMarkup, EachBreakBecomesALineBreak) {
    EXPECT_EQ(Standin::RenderMarkup("a#{cr}b"), "a\nb");
    EXPECT_EQ(Standin::RenderMarkup("#{cr}#{cr}x#{cr}"), "\n\nx\n");
    EXPECT_EQ(Standin::RenderMarkup("no markup"), "no markup");
    // Only the exact mark is replaced; one with a space inside or without its closing brace stays
    // as it is.
    EXPECT_EQ(Standin::RenderMarkup("#{c r} #{cr"), "#{c r} #{cr");
    EXPECT_EQ(Standin::RenderMarkup(""), "");
}

TEST(FindModuleArgument, TakesBothSpellingsAndStopsAtDoubleDash) {
    // The strings are the lambda's own copy and outlive the call, so the pointers in argv stay
    // good while it runs. No null ends the array, so the count alone bounds it.
    const auto find = [](std::vector<std::string> args) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        return FindModuleArgument(static_cast<int>(argv.size()), argv.data());
    };
    EXPECT_EQ(find({"quivara", "about", "--module", "a.so"}), "a.so");
    EXPECT_EQ(find({"quivara", "info", "--module=b.so", "--json"}), "b.so");
    EXPECT_EQ(find({"quivara", "about"}), "");
    // With no value after it, --module gives the same empty answer as when it is absent.
    EXPECT_EQ(find({"quivara", "about", "--module"}), "");
    // What follows a double dash is not an option, so c.so is not taken.
    EXPECT_EQ(find({"quivara", "about", "--", "--module", "c.so"}), "");
}

}  // namespace
}  // namespace Quivara::Cli

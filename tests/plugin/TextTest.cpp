// The bounded-text helpers, driven with a host whose CopyText copies without any bound, as
// a real host's does: whatever the module hands it must already fit the field.
#include "Text.h"

#include "support/Records.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace Quivara::Testing {
namespace {

std::string gHanded;  // the last text the host was handed

std::int32_t UnboundedCopy(char* dest, const char* text) {
    gHanded = text;
    std::strcpy(dest, text);
    return 0;
}

HostUtilities UnboundedHost() {
    HostUtilities u{};
    u.CopyText = &UnboundedCopy;
    return u;
}

// A field on the heap with nothing after it, so AddressSanitizer sees any byte written past
// it; and a field followed by a canary, for builds without it.
template <std::size_t N>
struct Field {
    char Text[N];
};
template <std::size_t N>
struct GuardedField {
    char Text[N];
    unsigned char Canary[16];
};

const std::string E = "\xC3\xA9";             // 2 bytes
const std::string Euro = "\xE2\x82\xAC";       // 3 bytes
const std::string Face = "\xF0\x9F\x98\x80";  // 4 bytes

struct CutCase {
    const char* Name;
    std::string Text;
    std::string Kept;  // into a 32-byte field: at most 31 bytes of whole characters
};

const CutCase NameCases[] = {
    {"Empty", "", ""},
    {"Fits", "Antialiasing (Best Quality)", "Antialiasing (Best Quality)"},
    {"Exactly31", std::string(31, 'a'), std::string(31, 'a')},
    {"Exactly32", std::string(32, 'b'), std::string(31, 'b')},
    {"FarTooLong", std::string(1000, 'c'), std::string(31, 'c')},
    {"TwoByteCharacterAcrossTheEnd", std::string(30, 'd') + E + "x", std::string(30, 'd')},
    {"TwoByteCharacterEndingAtTheEnd", std::string(29, 'd') + E + "x", std::string(29, 'd') + E},
    {"TwoByteCharacters", Repeat(E, 16), Repeat(E, 15)},
    {"ThreeByteCharacters", Repeat(Euro, 11), Repeat(Euro, 10)},
    {"ThreeByteCharactersEndingAtTheEnd", "a" + Repeat(Euro, 11), "a" + Repeat(Euro, 10)},
    {"FourByteCharacters", Repeat(Face, 8), Repeat(Face, 7)},
    {"FourByteCharacterAcrossTheEnd", std::string(28, 'f') + Face, std::string(28, 'f')},
    {"FourByteCharacterEndingAtTheEnd", std::string(27, 'f') + Face + "z", std::string(27, 'f') + Face},
};

TEST(CopyTextInto, CutsAtTheFieldsCapacityOnACharacterBoundary) {
    const HostUtilities u = UnboundedHost();
    for (const CutCase& c : NameCases) {
        SCOPED_TRACE(c.Name);
        auto field = std::make_unique<Field<ParamNameCapacity>>();
        gHanded = "(not called)";
        CopyTextInto(u, field->Text, c.Text.c_str());
        EXPECT_EQ(gHanded, c.Kept);
        EXPECT_EQ(std::string(field->Text), c.Kept);

        auto guarded = std::make_unique<GuardedField<ParamNameCapacity>>();
        std::memset(guarded->Canary, 0xA5, sizeof guarded->Canary);
        CopyTextInto(u, guarded->Text, c.Text.c_str());
        for (unsigned char b : guarded->Canary) ASSERT_EQ(b, 0xA5) << "written past the field";
    }
}

TEST(CopyTextInto, NullTextBecomesEmpty) {
    const HostUtilities u = UnboundedHost();
    auto field = std::make_unique<Field<ParamNameCapacity>>();
    std::memset(field->Text, 'x', sizeof field->Text);
    CopyTextInto(u, field->Text, nullptr);
    EXPECT_EQ(gHanded, "");
    EXPECT_EQ(field->Text[0], '\0');
}

TEST(CopyTextInto, MessageTextHoldsAtMost255Bytes) {
    const HostUtilities u = UnboundedHost();
    auto field = std::make_unique<Field<MessageTextCapacity>>();
    CopyTextInto(u, field->Text, std::string(600, 'm').c_str());
    EXPECT_EQ(std::string(field->Text), std::string(255, 'm'));
    CopyTextInto(u, field->Text, (std::string(254, 'm') + Euro).c_str());
    EXPECT_EQ(std::string(field->Text), std::string(254, 'm'));
}

// ---- Formats -----------------------------------------------------------------------------

// Whether a fitted format is safe for FormatText with `conversions` 32-bit numbers: every
// "%" either escapes a "%" or begins one of at most `conversions` "%ld".
bool OnlyLongConversions(const std::string& f, int conversions) {
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%') continue;
        if (i + 1 < f.size() && f[i + 1] == '%') {
            ++i;
        } else if (f.compare(i, 3, "%ld") == 0 && conversions-- > 0) {
            i += 2;
        } else {
            return false;
        }
    }
    return true;
}

// The text as a host's formatter would produce it, with the numbers as longs.
std::string Formatted(const char* format, long a, long b) {
    char out[1024];
    const int n = std::snprintf(out, sizeof out, format, a, b);
    return n < 0 ? "(format error)" : std::string(out, std::size_t(n));
}

struct FormatCase {
    const char* Name;
    std::string Format;
    std::string Shown;  // with 2 and 7
};

const FormatCase FormatCases[] = {
    {"Plain", "Quivara, v%ld.%ld", "Quivara, v2.7"},
    {"Percent", "100%% sure, v%ld.%ld", "100% sure, v2.7"},
    {"OtherConversions", "%s %d %n %x %ld %lu %ld", "%s %d %n %x 2 %lu 7"},
    {"ThirdLong", "%ld %ld %ld", "2 7 %ld"},
    {"EscapedThenLong", "%%ld %ld", "%ld 2"},
    {"LonePercentAtEnd", "v%ld.%ld %", "v2.7 %"},
    {"OnlyAPercent", "%", "%"},
    {"HalfAConversion", "%l", "%l"},
    {"Empty", "", ""},
    {"Long", std::string(300, 'x'), std::string(255, 'x')},
    {"LongEscapes", Repeat("%s", 300), Repeat("%s", 127) + "%"},
    {"LongMultibyte", std::string(254, 'x') + E, std::string(254, 'x')},
    {"MultibyteEndingAtTheEnd", std::string(253, 'x') + E + "yyy", std::string(253, 'x') + E},
};

TEST(FitFormat, LeavesTwoLongConversionsAndFitsMessageText) {
    constexpr std::int32_t version[] = {2, 7};
    for (const FormatCase& c : FormatCases) {
        SCOPED_TRACE(c.Name);
        char scratch[FitFormatScratch<MessageTextCapacity, 2>];
        const char* fitted = FitFormat<MessageTextCapacity>(c.Format.c_str(), version, scratch);
        ASSERT_TRUE(OnlyLongConversions(fitted, 2)) << fitted;
        EXPECT_EQ(Formatted(fitted, 2, 7), c.Shown);
        EXPECT_TRUE(IsWholeUtf8(Formatted(fitted, 2, 7)));
    }
}

// A format is passed as it stands whenever its formatted text fits, up to the last byte.
TEST(FitFormat, CutsOnlyWhatTheFormattedTextWouldNotFit) {
    constexpr std::int32_t version[] = {2, 7};
    for (std::size_t length : {239u, 240u, 250u, 259u, 260u, 261u}) {
        SCOPED_TRACE(length);
        const std::string format = "v%ld.%ld" + std::string(length - 8, 'x');  // formats to length - 4
        char scratch[FitFormatScratch<MessageTextCapacity, 2>];
        const char* fitted = FitFormat<MessageTextCapacity>(format.c_str(), version, scratch);
        const std::string shown = Formatted(fitted, 2, 7);
        if (length - 4 <= MessageTextCapacity - 1) {
            EXPECT_EQ(fitted, format.c_str());
        } else {
            EXPECT_EQ(shown.size(), std::size_t{MessageTextCapacity - 1});
        }
        EXPECT_TRUE(StartsWith(shown, "v2.7xxx")) << shown;
    }
}

TEST(FitFormat, CountsEachNumberAtItsOwnWidth) {
    constexpr std::int32_t widest[] = {INT32_MIN, -5};
    char scratch[FitFormatScratch<MessageTextCapacity, 2>];
    const std::string format = "%ld" + std::string(300, 'x') + "%ld";
    const std::string shown = Formatted(FitFormat<MessageTextCapacity>(format.c_str(), widest, scratch), INT32_MIN, -5);
    EXPECT_EQ(shown, "-2147483648" + std::string(MessageTextCapacity - 1 - 11, 'x'));
}

// Kept conversions and escaped percents make the scratch text longer than the field.
TEST(FitFormat, StaysInsideItsScratchWhenEveryShownByteTakesSeveral) {
    constexpr std::int32_t version[] = {2, 7};
    struct {
        char Scratch[FitFormatScratch<MessageTextCapacity, 2>];
        char Canary[16];
    } buffer;
    std::memset(buffer.Canary, 0x5A, sizeof buffer.Canary);
    for (const std::string& format : {"%ld%ld" + Repeat("%%", 300), "%ld%ld" + Repeat("% ", 300),
                                      Repeat("%%", 127) + "%ld%ld" + Repeat("%%", 200)}) {
        SCOPED_TRACE(format.substr(0, 12));
        const std::string shown = Formatted(FitFormat<MessageTextCapacity>(format.c_str(), version, buffer.Scratch), 2, 7);
        EXPECT_EQ(shown.size(), std::size_t{MessageTextCapacity - 1});
        for (char c : buffer.Canary) ASSERT_EQ(c, 0x5A) << "written past the scratch";
    }
}

TEST(FitFormat, NeverCutsAConversionInTwo) {
    constexpr std::int32_t version[] = {2, 7};
    char small[FitFormatScratch<8, 2>];
    EXPECT_STREQ(FitFormat<8>("v%ld.%ld", version, small), "v%ld.%ld");  // "v2.7" fits
    char scratch[FitFormatScratch<16, 2>];
    const char* fitted = FitFormat<16>("version %ld.%ld", version, scratch);
    EXPECT_STREQ(fitted, "version %ld.%ld");  // formats to 11 bytes
    constexpr std::int32_t wide[] = {123456, 76543210};
    fitted = FitFormat<16>("v%ld.%ld", wide, scratch);
    EXPECT_STREQ(fitted, "v%ld.");  // "v123456.76543210" would be 16 bytes
}

}  // namespace
}  // namespace Quivara::Testing

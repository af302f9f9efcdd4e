// The values of the effect's parameters as every front end reads them: command-line text
// and real numbers to the words the host stores, and those back to text.
#include "standin/ParamNames.h"
#include "standin/ParamValues.h"
#include "support/Fixtures.h"

#include <climits>
#include <cmath>
#include <limits>
#include <string>

namespace Quivara::Standin {
namespace {

constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

TEST(FixedFromReal, RoundsToTheNearestSixtyFifthThousandthAndHoldsTheRange) {
    struct Case {
        double Value;
        Fixed Want;
    };
    // The fallback 7 matches no clamped or rounded result in the table, so the NaN row can pass
    // only by taking the fallback.
    const Fixed lo = -100 * 65536, hi = 100 * 65536, fallback = 7;
    const Case cases[] = {
        {10.0, 655360},
        {(0.55 - 0.5) * 200, 655360},         // 10.000000000000009, as a frei0r host's 0.55 scales
        {0.5 / 65536, 1},                     // a half rounds away from zero
        {-0.5 / 65536, -1},
        {0.49999 / 65536, 0},
        {-1.25, -81920},
        {100.0, hi},
        {1e300, hi},
        {Inf, hi},
        {-Inf, lo},
        {-100.00001, lo},
        {NaN, fallback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Value);
        EXPECT_EQ(FixedFromReal(c.Value, lo, hi, fallback), c.Want);
    }
}

// An angle that fits a Fixed keeps its turns; a larger one is reduced to the remainder of the
// period, keeping its sign.
TEST(AngleFromReal, WrapsOnlyPastTheFixedRange) {
    EXPECT_EQ(AngleFromReal(360.0, 360, 0), 360 * 65536);  // a whole turn is kept as given
    EXPECT_EQ(AngleFromReal(-45.5, 360, 0), -45 * 65536 - 32768);
    // 36030 is past the largest Fixed, just under 32768, so its 100 whole turns are dropped and 30
    // degrees remain.
    EXPECT_EQ(AngleFromReal(36000.0 + 30.0, 360, 0), 30 * 65536);
    // The remainder follows the sign of the input: -256064 is 1000 periods of 256 and -64 more,
    // and the result is -64, not 192.
    EXPECT_EQ(AngleFromReal(-(256.0 * 1000 + 64.0), 256, 0), -64 * 65536);
    EXPECT_EQ(AngleFromReal(1e300, 360, 0), FixedFromReal(std::fmod(1e300, 360.0), INT32_MIN, INT32_MAX, 0));
    // Infinity has no remainder, so it takes the fallback here, whereas FixedFromReal holds it at
    // the end of the range.
    EXPECT_EQ(AngleFromReal(Inf, 360, 9), 9);
    EXPECT_EQ(AngleFromReal(NaN, 360, 9), 9);
}

// ---- ParseFixed ----------------------------------------------------------------------------

struct FixedCase {
    const char* Text;
    Fixed Want;
};

// The decimal written is what is rounded, not its nearest double: 2^-17 = 0.00000762939453125
// is exactly half of 1/65536, so it and the numbers around it test the rounding itself.
const FixedCase FixedCases[] = {
    {"0", 0},
    {"-0", 0},
    {"1", 65536},
    {"-1", -65536},
    {"+2.5", 163840},
    {"0.5", 32768},
    {".5", 32768},
    {"5.", 327680},
    {"10", 655360},
    {"90", 5898240},
    {"-100", -6553600},
    {"32000", 2097152000},
    {"-32000", -2097152000},
    {"0.00000762939453125", 1},    // a half: away from zero
    {"-0.00000762939453125", -1},  // a half: away from zero
    {"0.0000076293945312", 0},     // just below the half
    {"0.00000762939453126", 1},
    {"-0.0000076293945312", 0},
    {"1.0000076293945312", 65536},  // just below 65536.5
    {"1.00000762939453125", 65537},
    {"2.50000762939453125", 163841},
    {"0.0000152587890625", 1},  // exactly 1/65536
    {"0.00000762939453124999999999999999999", 0},  // below the half in its last digit
    {"0.000007629394531250000000000000000001", 1},  // above it in its last digit
    {"000000000000000000000000000000001", 65536},  // leading zeros are not digits that count
    {"32767.9999847412109375", INT32_MAX},   // 32768 - 1/65536
    {"32767.99999237060546874", INT32_MAX},  // just below the half above it
    {"-32768", INT32_MIN},
    {"-32768.0000076293945312", INT32_MIN},
    {"1e2", 6553600},
    {"2.5E-1", 16384},
    {"1e-10", 0},
    {"0.1", 6554},  // 6553.6
    {"-0.1", -6554},
    {"0.3", 19661},  // 19660.8
};

TEST(ParseFixed, RoundsTheExactDecimalHalvesAwayFromZero) {
    for (const FixedCase& c : FixedCases) EXPECT_EQ(ParseFixed(c.Text), c.Want) << c.Text;
}

// Past any exponent that could reach the range, only the sign of the exponent matters.
TEST(ParseFixed, ExponentsOfAnyLength) {
    EXPECT_EQ(ParseFixed("1e-999"), 0);
    // This exponent is too long for a 64-bit integer, yet the text is a valid number that rounds
    // to zero.
    EXPECT_EQ(ParseFixed("1e-99999999999999999999"), 0);
    // Zero times any power of ten is zero, so a huge exponent alone must not count as out of
    // range.
    EXPECT_EQ(ParseFixed("0e999"), 0);
    EXPECT_EQ(ParseFixed("0.000e+99999999999999999999"), 0);
    EXPECT_EQ(ParseFixed("0.00001e5"), 65536);
    for (const char* text : {"1e308", "1e41", "1e99999999999999999999"}) {
        SCOPED_TRACE(text);
        try {
            // The second argument replaces the standard out-of-range message, which lets a caller
            // name its own limits.
            ParseFixed(text, "expected -32000 to 32000");
            ADD_FAILURE() << "accepted";
        } catch (const ValueError& e) {
            // Made a std::string because comparing two char pointers would compare addresses, not
            // text.
            EXPECT_EQ(std::string(e.what()), "expected -32000 to 32000");
        }
    }
}

TEST(ParseFixed, OutOfRangeAndMalformedTextAreRefused) {
    // The closest refusals are halves: 32767.99999237060546875 scales to 2147483647.5, which
    // rounds away from zero to 2^31, one past INT32_MAX. Its negative counterpart scales to
    // -2147483648.5 and lands one below INT32_MIN.
    const char* bad[] = {
        // out of range
        "32768", "-32769", "32767.99999237060546875", "-32768.00000762939453125", "1e10", "99999999999",
        "100000000000000000000000000", "1e308", "-1e41", "1e99999999999999999999",
        // malformed
        "", " 1", "1 ", "abc", "1.2.3", "1,5", "--1", "+-1", "1e", "e5", ".", "-", "1x", "0x10", "inf", "nan",
        "1e+", "1..0",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        try {
            ParseFixed(text);
            ADD_FAILURE() << "accepted";
        } catch (const ValueError& e) {
            const std::string what = e.what();
            // Either message passes, so this list does not pin down which of the two a given text
            // receives.
            EXPECT_TRUE(what == "expected a number" || what == "out of range for a 16.16 fixed-point value") << what;
        }
    }
}


// ---- The registered parameters -------------------------------------------------------------

class RegisteredValues : public ::testing::Test {
protected:
    // release() hands the effect to the static pointer, which then owns it until TearDownTestSuite
    // deletes it.
    static void SetUpTestSuite() { effect_ = Testing::OpenTestEffect().release(); }
    static void TearDownTestSuite() {
        delete effect_;
        effect_ = nullptr;
    }
    static const RegisteredParam& Param(const char* name) {
        const auto& params = effect_->GetHost().Params();
        // FindParam counts from 1 and gives 0 for an unknown name, hence the index less one below.
        // Pass only registered names.
        const int index = FindParam(params, name);
        EXPECT_NE(index, 0) << name;
        return params[std::size_t(index - 1)];
    }
    // Turns the outcome into one string, so that a test can compare the message and, through the
    // suffix, whether the same text would pass with checking off.
    static std::string Refusal(const char* name, const char* text, bool unchecked = false) {
        try {
            ParseValue(Param(name), text, unchecked);
        } catch (const ValueError& e) {
            return std::string(e.what()) + (e.PassedUnchecked() ? " [unchecked passes]" : "");
        }
        return "accepted";
    }
    static Effect* effect_;
};
Effect* RegisteredValues::effect_ = nullptr;

TEST_F(RegisteredValues, EachStartsAtItsDefault) {
    EXPECT_EQ(DefaultValues(effect_->GetHost().Params()),
              (std::vector<std::int32_t>{1, 10 * 65536, 40 * 65536, 90 * 65536, 65536, 1, 0, 1}));
}

TEST_F(RegisteredValues, TextBecomesTheHostsWordOrOneReason) {
    EXPECT_EQ(ParseValue(Param("Pinning"), "Left_Edge", false), 5);
    EXPECT_EQ(ParseValue(Param("Pinning"), "4", false), 4);  // a separator's number, as hosts store it
    // Pinning has 11 items; unchecked reading stores 99 all the same.
    EXPECT_EQ(ParseValue(Param("Pinning"), "99", true), 99);
    EXPECT_EQ(ParseValue(Param("Wave Height"), "-12.5", false), -12 * 65536 - 32768);
    EXPECT_EQ(ParseValue(Param("Wave Height"), "-32768", true), INT_MIN);
    EXPECT_EQ(ParseValue(Param("Phase"), "30000", false), 30000 * 65536);
    EXPECT_EQ(Refusal("Wave Type", "sinus"),
              "expected sine, square, triangle, sawtooth, circle, semicircle, uncircle, noise, smooth-noise or an "
              "item number 1 to 9; did you mean sine?");
    EXPECT_EQ(Refusal("Wave Type", "zigzag").find("did you mean"), std::string::npos);
    EXPECT_EQ(Refusal("Antialiasing (Best Quality)", "0"), "expected an item number 1 to 3 or one of low, medium, high");
    // 0 is below the range but fits the host's word, so the error reports that it would pass
    // unchecked.
    EXPECT_EQ(Refusal("Wave Width", "0"), "expected 1 to 32000 [unchecked passes]");
    EXPECT_EQ(Refusal("Wave Width", "1e9"), "expected 1 to 32000");  // past the host's word too
    // With the parameter's range out of play, the limit of the 16.16 word itself still applies.
    EXPECT_EQ(Refusal("Wave Width", "1e9", true), "out of range for a 16.16 fixed-point value");
    EXPECT_EQ(Refusal("Direction", "east"), "expected a number");
}

TEST_F(RegisteredValues, ValueTextReadsBackToTheSameValue) {
    // Words of 1 and -1 are 1/65536 either side of zero, so they come back only if the text
    // carries enough digits.
    const std::pair<const char*, std::int32_t> cases[] = {
        {"Wave Type", 9}, {"Pinning", 4}, {"Pinning", 11}, {"Wave Height", 655360}, {"Wave Height", -1},
        {"Wave Height", 1}, {"Wave Speed", 6554}, {"Wave Width", 2097152000}, {"Direction", INT_MIN},
        {"Phase", INT_MAX}, {"Phase", 12345678},
    };
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(testing::Message() << name << " " << value);
        const std::string text = ValueText(Param(name), value);
        // Read unchecked, so the parameter's range cannot refuse a word and only the text's
        // precision is tested.
        EXPECT_EQ(ParseValue(Param(name), text, true), value) << text;
    }
    EXPECT_EQ(ValueText(Param("Wave Type"), 9), "smooth-noise");
    // Item 4 is a separator with no name to show, so its number is written.
    EXPECT_EQ(ValueText(Param("Pinning"), 4), "4");
    EXPECT_EQ(ValueText(Param("Wave Height"), 655360), "10");
    EXPECT_EQ(ValueText(Param("Wave Speed"), 32768), "0.5");
}

TEST_F(RegisteredValues, RealsHeldByHostsOrCheckedForScripts) {
    const RegisteredParam& height = Param("Wave Height");
    const RegisteredParam& phase = Param("Phase");
    const RegisteredParam& direction = Param("Direction");
    EXPECT_EQ(HeldFromReal(height, 1e9), 32000 * 65536);
    // NaN takes the parameter's default, 10 for Wave Height.
    EXPECT_EQ(HeldFromReal(height, NaN), 10 * 65536);
    // The period matters: 256064 leaves 64 over 256 but would leave 104 over 360.
    EXPECT_EQ(HeldFromReal(phase, 256.0 * 1000 + 64.0), 64 * 65536);       // the Phase's period is 256
    EXPECT_EQ(HeldFromReal(direction, 360.0 * 1000 + 64.0), 64 * 65536);  // a Direction's a turn
    EXPECT_EQ(CheckedFromReal(height, -12.5), -12 * 65536 - 32768);
    EXPECT_EQ(CheckedFromReal(phase, -32768.0), INT_MIN);
    // Values HeldFromReal would clamp, wrap or replace are errors here. 32768.0 is the first whole
    // degree past the word, while -32768.0 above still fits.
    const std::pair<const RegisteredParam*, double> refused[] = {
        {&height, 32000.5}, {&height, NaN}, {&height, -Inf}, {&phase, 32768.0}, {&direction, Inf}};
    for (const auto& [param, v] : refused) {
        SCOPED_TRACE(v);
        EXPECT_THROW(CheckedFromReal(*param, v), ValueError);
    }
    EXPECT_EQ(RangeText(height), "-32000 to 32000");
    EXPECT_EQ(RangeText(phase), "degrees from -32768 to 32767");
}

}  // namespace
}  // namespace Quivara::Standin

/*
 * Converts parameter values between text, doubles and the integers the host keeps: 1/65536 steps
 * for sliders and angles, plain item numbers for pop-ups. Text enters through ParseValue, which
 * chooses item lookup or ParseFixed by the parameter's type. Doubles enter through HeldFromReal,
 * which pulls a bad value into range or to the default, or through CheckedFromReal, which throws
 * ValueError. Both of these treat whatever is not an angle as a slider, so they are not for
 * pop-ups. NoteOf supplies units for messages and the period by which AngleFromReal wraps.
 */
#include "standin/ParamValues.h"

#include "standin/ParamNames.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

namespace Quivara::Standin {
namespace {

// Kept in 64 bits so that wider results are compared with them before being narrowed.
constexpr std::int64_t Int32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t Int32Max = std::numeric_limits<std::int32_t>::max();
constexpr Fixed FixedMin = std::numeric_limits<Fixed>::min();
constexpr Fixed FixedMax = std::numeric_limits<Fixed>::max();
constexpr const char* AngleRange = "degrees from -32768 to 32767";  // what a script may give

// The effect's own units, which its registration does not carry. An angle's value is in
// degrees by the host's definition; the Phase's are table steps, 256 to a period.
constexpr ParamNote Notes[] = {
    {"Wave Type", "", "ITEM", "", 0, "The shape of the wave"},
    {"Wave Height", "in pixels at full resolution", "PIXELS", "pixels", 0,
     "How far pixels are pushed, in pixels; negative flips the wave"},
    {"Wave Width", "in pixels at full resolution", "PIXELS", "pixels", 0,
     "Half the wave's period, in pixels (one period spans twice this)"},
    {"Direction", "", "DEGREES", "degrees", 360,
     "The direction the wave travels, in degrees: 90 runs along the rows and pushes up and down, 0 runs up the "
     "columns and pushes sideways"},
    {"Wave Speed", "in periods per second", "REAL", "", 0, "Periods per second, at the Time given"},
    {"Pinning", "", "ITEM", "", 0, "Where the picture is held still"},
    {"Phase", "", "DEGREES", "", 256, "Where the wave starts, in degrees of which 256 make one period"},
    {"Antialiasing (Best Quality)", "", "ITEM", "", 0, "Samples per pixel on each axis: 2, 3 or 4"},
};

}  // namespace

std::optional<std::int64_t> ParseInteger(std::string_view text) {
    std::int64_t v = 0;
    const char* end = text.data() + text.size();
    // std::from_chars takes a minus but no plus, so a leading plus is stepped over; a lone "+" is
    // left in place and fails.
    const char* begin = text.data() + (text.size() > 1 && text[0] == '+' ? 1 : 0);
    const auto [ptr, ec] = std::from_chars(begin, end, v);
    // The whole text must be used, so "3.5" is no integer. A number past 64 bits also gives
    // nullopt, and ParseValue then tries it as a spelling.
    if (ec != std::errc{} || ptr != end || begin == end) return std::nullopt;
    return v;
}

ParamNote NoteOf(const RegisteredParam& param) {
    // Matched on the exact display name; a parameter registered under another name gets the
    // general note for its type below.
    for (const ParamNote& n : Notes) {
        if (param.Name == n.Name) return n;
    }
    const bool angle = param.Slot.Type == ParamTypeAngle;
    // An angle needs a period other than 0: AngleFromReal takes fmod by it, and fmod by 0 is NaN,
    // which would turn a large angle into the fallback.
    return ParamNote{"", "", param.Slot.Type == ParamTypePopup ? "ITEM" : angle ? "DEGREES" : "REAL",
                     angle ? "degrees" : "", angle ? 360.0 : 0.0, ""};
}

std::vector<std::int32_t> DefaultValues(const std::vector<RegisteredParam>& params) {
    std::vector<std::int32_t> values;
    values.reserve(params.size());
    for (const RegisteredParam& p : params) values.push_back(p.DefaultValue());
    return values;
}

// Six significant digits, for messages only: the largest Fixed shows as "32768". ValueText is the
// one that writes a value exactly.
std::string FixedText(Fixed v) { return fmt::format("{:g}", v / 65536.0); }

std::string ValueText(const RegisteredParam& param, std::int32_t value) {
    if (param.Slot.Type == ParamTypePopup) {
        const auto items = param.ItemList();
        // The lower bound is tested before the cast, which would turn a negative value into a huge
        // index. A value that names no item is written as its number.
        if (value >= 1 && std::size_t(value) <= items.size() && !IsSeparator(items[std::size_t(value - 1)])) {
            return ItemSpelling(items[std::size_t(value - 1)]);
        }
        return std::to_string(value);
    }
    // The shortest decimal that reads back as the double, which is the Fixed value
    // exactly; read back, it is far nearer that value than the next 1/65536.
    return fmt::format("{}", value / 65536.0);
}

std::string RangeText(const RegisteredParam& param) {
    if (param.Slot.Type == ParamTypeAngle) return AngleRange;
    const ParamValue& v = param.Slot.Value;
    return fmt::format("{} to {}", FixedText(v.Slider.ValidMin), FixedText(v.Slider.ValidMax));
}

// Takes an optional sign, digits with at most one point, and an optional exponent; anything else,
// spaces included, throws. `tooLarge` is the message for a number that does not fit. "1.5" becomes
// mantissa 15 and scale 1, then (2 * 983040 + 10) / 20 = 98304, which is 1.5 * 65536.
Fixed ParseFixed(std::string_view text, const std::string& tooLarge) {
    // Decimal digits are kept exactly (an integer mantissa and a power of ten) so that the
    // rounding to 1/65536 is that of the number written, not of its nearest double.
    const auto bad = [](const std::string& why) { return ValueError(why); };
    constexpr int MaxDigits = 25;  // beyond these, a digit can only break a tie
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    __int128 mantissa = 0;
    int digits = 0;
    int scale = 0;  // value = mantissa * 10^-scale
    bool any = false, point = false, sticky = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        any = true;
        if (digits < MaxDigits) {
            mantissa = mantissa * 10 + (c - '0');
            // Leading zeros do not count towards MaxDigits, though after the point they still
            // raise the scale.
            if (mantissa != 0) ++digits;
            if (point) ++scale;
        } else if (!point) {
            throw bad(tooLarge);
        } else if (c != '0') {
            sticky = true;
        }
    }
    if (!any) throw bad("expected a number");
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        // Any number of digits: past the bounds below, only the sign of the exponent matters.
        std::size_t k = i + 1;
        const bool negativeExponent = k < text.size() && text[k] == '-';
        if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
        if (k == text.size()) throw bad("expected a number");
        std::int64_t exponent = 0;
        for (; k < text.size(); ++k) {
            if (!std::isdigit(static_cast<unsigned char>(text[k]))) throw bad("expected a number");
            // The cap keeps a long run of exponent digits from overflowing, and is still past both
            // bounds tested below.
            exponent = std::min<std::int64_t>(exponent * 10 + (text[k] - '0'), 100000);
        }
        // Settled before the exponent is judged, or "0e99" would be refused as too large.
        if (mantissa == 0 && !sticky) return 0;
        if (!negativeExponent && exponent > 40) throw bad(tooLarge);
        if (negativeExponent && exponent > 400) return 0;  // far below 1/65536
        // "1.5e2" has scale 1 - 2 = -1, so the mantissa 15 is multiplied by ten once below.
        scale -= static_cast<int>(negativeExponent ? -exponent : exponent);
        i = text.size();
    }
    if (i != text.size()) throw bad("expected a number");
    if (sticky) {  // something after the kept digits: just above what they say
        mantissa = mantissa * 10 + 1;
        ++scale;
    }
    // The mantissa has at most 26 digits here, so the product stays under 7e30, well inside 128
    // bits.
    __int128 scaled = mantissa * 65536;
    for (; scale < 0; ++scale) {
        scaled *= 10;
        // Tested at each step so that the product cannot overflow. The bound is ten times too wide
        // on purpose of speed only in appearance: the exact test follows the rounding.
        if (scaled > Int32Max * __int128{10}) throw bad(tooLarge);
    }
    if (scale > 36) return 0;  // far below 1/65536 (and 2 * 10^scale must fit)
    __int128 divisor = 1;
    for (; scale > 0; --scale) divisor *= 10;
    // Halves away from zero: the magnitude is rounded, then the sign applied.
    const __int128 rounded = (2 * scaled + divisor) / (2 * divisor);
    const __int128 value = negative ? -rounded : rounded;
    // Tested with the sign applied, since -32768 fits and 32768 does not.
    if (value < Int32Min || value > Int32Max) throw bad(tooLarge);
    return static_cast<Fixed>(value);
}

// The upper number counts separators too, because they take up item numbers.
std::string ItemsExpected(const RegisteredParam& param) {
    return fmt::format("expected {} or an item number 1 to {}", fmt::join(ChoiceSpellings(param), ", "),
                       param.ItemList().size());
}

std::int32_t ItemFromSpelling(const RegisteredParam& param, std::string_view spelling) {
    if (const std::int32_t item = ItemBySpelling(param, spelling)) return item;
    throw ValueError(ItemsExpected(param) + DidYouMean(spelling, ChoiceSpellings(param)));
}

std::int32_t ParseValue(const RegisteredParam& param, std::string_view text, bool unchecked) {
    const ParamValue& v = param.Slot.Value;
    switch (param.Slot.Type) {
    case ParamTypePopup: {
        const auto count = static_cast<std::int64_t>(param.ItemList().size());
        // Text that reads as an integer is an item number even where an item is spelled with the
        // same digits; other text is looked up as a spelling.
        if (const auto n = ParseInteger(text)) {
            if (unchecked && *n >= Int32Min && *n <= Int32Max) return static_cast<std::int32_t>(*n);
            if (*n >= 1 && *n <= count) return static_cast<std::int32_t>(*n);
            throw ValueError(fmt::format("expected an item number 1 to {} or one of {}", count,
                                         fmt::join(ChoiceSpellings(param), ", ")));
        }
        return ItemFromSpelling(param, text);
    }
    case ParamTypeFixedSlider: {
        const std::string range = "expected " + RangeText(param);
        // With the range as its overflow message, a number too large for Fixed is reported like
        // one just past the slider's limits. Unchecked values skip those limits but must still fit
        // a Fixed.
        const Fixed value = unchecked ? ParseFixed(text) : ParseFixed(text, range);
        if (!unchecked && (value < v.Slider.ValidMin || value > v.Slider.ValidMax)) throw ValueError(range, true);
        return value;
    }
    default: return ParseFixed(text);
    }
}

// NaN goes first because it fails both comparisons. The limits are tested before the cast, as
// converting a double that does not fit is undefined; infinities end at `lo` or `hi`. 0.1 gives
// 6553.6, rounded to 6554.
Fixed FixedFromReal(double v, Fixed lo, Fixed hi, Fixed fallback) {
    if (std::isnan(v)) return fallback;
    if (v <= lo / 65536.0) return lo;
    if (v >= hi / 65536.0) return hi;
    return static_cast<Fixed>(std::round(v * 65536.0));  // exact product; round() ties away from zero
}

Fixed AngleFromReal(double degrees, double period, Fixed fallback) {
    // Whole periods are dropped only when the angle nears the end of the Fixed range: 720 stays
    // 720, while 40000 with period 360 becomes 40.
    if (std::fabs(degrees) >= 32767.0) degrees = std::fmod(degrees, period);  // infinities become NaN
    return FixedFromReal(degrees, FixedMin, FixedMax, fallback);
}

// NaN gives the default for both kinds. An infinity gives an angle's default, but a slider's
// nearer limit.
std::int32_t HeldFromReal(const RegisteredParam& param, double v) {
    const ParamValue& p = param.Slot.Value;
    if (param.Slot.Type == ParamTypeAngle) return AngleFromReal(v, NoteOf(param).Period, p.Angle.Default);
    return FixedFromReal(v, p.Slider.ValidMin, p.Slider.ValidMax, p.Slider.Default);
}

std::int32_t CheckedFromReal(const RegisteredParam& param, double v) {
    if (param.Slot.Type == ParamTypeAngle) {
        // The upper end is open because 32768 * 65536 does not fit in 32 bits; a value just under
        // it is held at FixedMax.
        if (!std::isfinite(v) || v < -32768.0 || v >= 32768.0) throw ValueError("expected " + RangeText(param));
        return FixedFromReal(v, FixedMin, FixedMax, 0);
    }
    const ParamValue& p = param.Slot.Value;
    const std::string range = "expected " + RangeText(param);
    // Needed before the conversion, which would turn NaN into 0, a value the slider may allow.
    if (!std::isfinite(v)) throw ValueError(range);
    // Clamped to the whole Fixed range, not the slider's, or a value outside the slider would be
    // pulled in and pass. The test follows the rounding, so with a maximum of 100 the value
    // 100.000001 is accepted as 100.
    const Fixed f = FixedFromReal(v, FixedMin, FixedMax, 0);
    if (f < p.Slider.ValidMin || f > p.Slider.ValidMax) throw ValueError(range);
    return f;
}

}  // namespace Quivara::Standin

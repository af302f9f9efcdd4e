/*
 * Turns the text of a time option into a signed 32-bit count of time units. Text without a final s
 * goes to ParseWhole as an integer. Text with one is split into digits by ParseSeconds and scaled
 * by ParseTime in 128-bit integers, so whether it falls on a whole unit is decided exactly.
 * Floating point serves only the wording of messages.
 */
#include "cli/options/TimeValue.h"

#include "cli/options/RenderOptions.h"

#include <fmt/format.h>

#include <cctype>
#include <limits>
#include <optional>

namespace Quivara::Cli {
namespace {

constexpr std::int64_t Int32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t Int32Max = std::numeric_limits<std::int32_t>::max();
// Enough digits for any time the 32-bit field holds at any scale, and the products below
// stay well inside 128 bits: 10^12 * 2^32 and 10^24 * 2^32.
constexpr std::size_t MostWholeDigits = 12, MostFractionDigits = 24;

const char* const Expected =
    "a whole number of time units, -2147483648 to 2147483647, or seconds like 1.5s";

using Wide = unsigned __int128;

// A decimal number of seconds, held exactly: Whole + Fraction / 10^Digits.
struct Seconds {
    // Kept apart from the unsigned numbers, because the Whole of "-0.5" is 0 and could not carry
    // the sign.
    bool Negative = false;
    Wide Whole = 0, Fraction = 0;
    std::size_t Digits = 0;
};

// Takes the number with its s already cut off: "1.50" gives Whole 1, Fraction 5, Digits 1. An
// exponent, a second dot or a lone sign gives nullopt.
std::optional<Seconds> ParseSeconds(std::string number) {
    Seconds s;
    if (!number.empty() && (number[0] == '-' || number[0] == '+')) {
        s.Negative = number[0] == '-';
        number.erase(0, 1);
    }
    const std::size_t dot = number.find('.');
    // Without a dot, `dot` is npos and this takes all of the text. One side of the dot may be
    // empty, so ".5" and "5." pass, but "." does not.
    std::string whole = number.substr(0, dot);
    std::string fraction = dot == std::string::npos ? std::string() : number.substr(dot + 1);
    if (whole.empty() && fraction.empty()) return std::nullopt;
    for (const std::string* part : {&whole, &fraction}) {
        for (const char c : *part) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        }
    }
    // Outer zeros add no value, so they go before the digit limits are checked. In a part of zeros
    // alone, npos is cut to the size here and wraps round to 0 in the next line, so both erase the
    // whole part.
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
    fraction.erase(fraction.find_last_not_of('0') + 1);
    if (whole.size() > MostWholeDigits || fraction.size() > MostFractionDigits) return std::nullopt;
    for (const char c : whole) s.Whole = s.Whole * 10 + unsigned(c - '0');
    for (const char c : fraction) s.Fraction = s.Fraction * 10 + unsigned(c - '0');
    s.Digits = fraction.size();
    return s;
}

// Units as the seconds they stand for, for messages: "1 s", "1.03333 s".
std::string SecondsText(std::int64_t units, std::uint32_t scale) {
    return fmt::format("{:g} s", double(units) / double(scale));
}

}  // namespace

std::int32_t ParseTime(const std::string& text, std::uint32_t timeScale) {
    if (text.empty() || (text.back() != 's' && text.back() != 'S')) {
        return static_cast<std::int32_t>(ParseWhole("time", text, Int32Min, Int32Max, Expected));
    }
    const std::optional<Seconds> seconds = ParseSeconds(text.substr(0, text.size() - 1));
    if (!seconds) throw UsageError(fmt::format("--time \"{}\": expected {}", text, Expected));
    // At scale 0 the products below would turn any number of seconds into 0 units.
    if (timeScale == 0) {
        throw UsageError(fmt::format("--time \"{}\": --time-scale 0 has no seconds; give whole time units", text));
    }
    // For 1.5s at 30, unit is 10 and fraction 5 * 30 = 150, so below is 30 + 15 = 45 and left is
    // 0.
    Wide unit = 1;
    for (std::size_t k = 0; k < seconds->Digits; ++k) unit *= 10;
    const Wide fraction = seconds->Fraction * timeScale;
    // The magnitude in units, rounded down, and what is left of a unit.
    const Wide below = seconds->Whole * timeScale + fraction / unit;
    const Wide left = fraction % unit;
    const std::int64_t sign = seconds->Negative ? -1 : 1;
    // The negative side reaches one unit further, to 2147483648. At the limit itself any remainder
    // is already past the end.
    const Wide most = seconds->Negative ? Wide(Int32Max) + 1 : Wide(Int32Max);
    if (below > most || (below == most && left != 0)) {
        throw UsageError(fmt::format("--time \"{}\": past the host's 32-bit time, {} to {} time units at "
                                     "--time-scale {} ({} to {})",
                                     text, Int32Min, Int32Max, timeScale, SecondsText(Int32Min, timeScale),
                                     SecondsText(Int32Max, timeScale)));
    }
    const std::int64_t units = sign * std::int64_t(below);
    if (left == 0) return static_cast<std::int32_t>(units);
    // below was rounded towards zero, so the other neighbour lies one unit away from zero: -1.01s
    // at 30 gives -30 and -31. It stays in range because a remainder at the limit was refused
    // above.
    const std::int64_t other = units + sign;
    const std::int64_t lower = std::min(units, other), upper = std::max(units, other);
    const double exact = double(sign) * (double(below) + double(left) / double(unit));
    throw UsageError(fmt::format("--time \"{}\": {:g} time units at --time-scale {}, not a whole number; the nearest "
                                 "are {} ({}) and {} ({})",
                                 text, exact, timeScale, lower, SecondsText(lower, timeScale), upper,
                                 SecondsText(upper, timeScale)));
}

}  // namespace Quivara::Cli

#include "HostValues.h"

#include <cmath>
#include <limits>

namespace Quivara::Bridges {
namespace {

using Wide = unsigned __int128;

struct Fraction {
    Wide Num = 0;
    Wide Den = 1;
};

// The fraction with the smallest denominator in [lo, hi] (0 <= lo <= hi), found from the
// continued fractions of the two ends in exact integers at a resolution of 2^-64. When
// that fraction would pass `maxNum` or `maxDen`, the last convergent within them.
Fraction SimplestWithin(double lo, double hi, Wide maxNum, Wide maxDen) {
    // Both ends as multiples of 2^-64, rounded inward; a 41-bit value times 2^64 fits.
    Wide a = static_cast<Wide>(std::ceil(std::ldexp(lo, 64)));
    Wide c = static_cast<Wide>(std::floor(std::ldexp(hi, 64)));
    Wide b = Wide{1} << 64, d = b;
    if (c < a) c = a;  // an interval narrower than the resolution: its lower end
    Fraction previous{1, 0}, beforePrevious{0, 1};
    // The next convergent, with last term t, unless it passes the bounds (checked without
    // overflowing: a term can be as large as 2^105).
    const auto extend = [&](Wide t, Fraction& out) {
        const auto fits = [t](Wide p, Wide pp, Wide most) { return p == 0 ? pp <= most : pp <= most && t <= (most - pp) / p; };
        if (!fits(previous.Num, beforePrevious.Num, maxNum) || !fits(previous.Den, beforePrevious.Den, maxDen)) return false;
        out = {t * previous.Num + beforePrevious.Num, t * previous.Den + beforePrevious.Den};
        return true;
    };
    const auto fallback = [&] { return previous.Den == 0 ? Fraction{0, 1} : previous; };
    for (;;) {
        const Wide t = a / b;
        Fraction next;
        const bool exact = a % b == 0;
        if (exact || t + 1 <= c / d) {  // an integer lies in the interval: the last term
            return extend(exact ? t : t + 1, next) ? next : fallback();
        }
        if (!extend(t, next)) return fallback();
        beforePrevious = previous;
        previous = next;
        // What is left past t, inverted: [1 / (hi - t), 1 / (lo - t)].
        const Wide na = d, nb = c - t * d, nc = b, nd = a - t * b;
        a = na, b = nb, c = nc, d = nd;
    }
}

Wide Gcd(Wide x, Wide y) {
    while (y != 0) {
        const Wide r = x % y;
        x = y;
        y = r;
    }
    return x;
}

std::optional<HostTime> Reduced(bool negative, Wide num, Wide den) {
    if (num == 0) return HostTime{0, 1};
    const Wide g = Gcd(num, den);
    num /= g;
    den /= g;
    if (num > Wide{std::numeric_limits<std::int32_t>::max()} || den > Wide{std::numeric_limits<std::uint32_t>::max()}) {
        return std::nullopt;
    }
    const auto n = static_cast<std::int32_t>(num);
    return HostTime{negative ? -n : n, static_cast<std::uint32_t>(den)};
}

}  // namespace

std::optional<HostTime> TimeFromUnits(double value, std::uint32_t unitsPerSecond) {
    if (!std::isfinite(value) || unitsPerSecond == 0) return std::nullopt;
    const double units = unitsPerSecond;
    const double magnitude = std::fabs(value);
    constexpr double Most = std::numeric_limits<std::int32_t>::max();
    if (magnitude / units > Most) return std::nullopt;
    const bool negative = value < 0;
    // Far wider than a host's rounding (a few parts in 10^16), far narrower than the gap
    // between frame times: 10^-14 of the value, and never under a picosecond.
    const double tolerance = std::max(magnitude * 1e-14, units * 1e-12);
    const double lo = std::max(0.0, magnitude - tolerance), hi = magnitude + tolerance;
    const Wide maxNum = Wide{std::numeric_limits<std::int32_t>::max()} * unitsPerSecond;
    const Wide maxDen = std::numeric_limits<std::uint32_t>::max();
    const Fraction f = SimplestWithin(lo, hi, maxNum, maxDen);
    if (auto t = Reduced(negative, f.Num, f.Den * unitsPerSecond)) return t;
    // Too fine a ratio for the unit's scale: the closest the 32-bit pair holds.
    const double seconds = magnitude / units;
    const double secondsTolerance = tolerance / units;
    const Fraction s = SimplestWithin(std::max(0.0, seconds - secondsTolerance), seconds + secondsTolerance,
                                      Wide{std::numeric_limits<std::int32_t>::max()}, maxDen);
    return Reduced(negative, s.Num, s.Den);
}

}  // namespace Quivara::Bridges

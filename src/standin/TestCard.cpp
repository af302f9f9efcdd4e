#include "TestCard.h"

#include <algorithm>
#include <cmath>

namespace Quivara::Standin {
namespace {

struct Colour {
    double R, G, B;
};

Colour Mix(const Colour& a, const Colour& b, double t) {
    return {a.R + (b.R - a.R) * t, a.G + (b.G - a.G) * t, a.B + (b.B - a.B) * t};
}

Colour Hue(double h) {  // h in [0, 1): fully saturated
    const double k = h * 6;
    const auto f = [&](double n) {
        const double m = std::fmod(n + k, 6.0);
        return 1 - std::clamp(std::min(m, 4 - m), 0.0, 1.0);
    };
    return {f(5), f(3), f(1)};
}

// Coverage of a line of half-width `half` at distance `d`: soft edges, so the card itself
// has no jaggies of its own to confuse with the effect's.
double Line(double d, double half) { return std::clamp(half + 0.5 - std::abs(d), 0.0, 1.0); }

Colour CardAt(double x, double y, double w, double h) {
    static const Colour Bars[] = {{0.9, 0.9, 0.9}, {0.9, 0.9, 0.1}, {0.1, 0.9, 0.9}, {0.1, 0.8, 0.1},
                                  {0.9, 0.1, 0.9}, {0.9, 0.1, 0.1}, {0.1, 0.1, 0.9}, {0.05, 0.05, 0.05}};
    const double barBottom = h * 0.14;
    const double rampTop = h * 0.84;
    if (y < barBottom) return Bars[std::clamp(int(x / w * 8), 0, 7)];
    if (y >= rampTop) {
        const double t = std::clamp(x / std::max(w - 1, 1.0), 0.0, 1.0);
        if (y < (rampTop + h) / 2) return Hue(t * 0.999);
        return {t, t, t};
    }
    Colour c{0.32, 0.34, 0.38};
    const double unit = std::max(4.0, std::min(w, h) / 12);
    const double gx = std::fmod(x - w / 2 + unit * 1000, unit);
    const double gy = std::fmod(y - h / 2 + unit * 1000, unit);
    const double half = std::max(0.5, unit / 32);
    const double grid = std::max(Line(std::min(gx, unit - gx), half), Line(std::min(gy, unit - gy), half));
    c = Mix(c, {0.92, 0.92, 0.92}, grid);
    // sqrt, not hypot: sqrt is correctly rounded everywhere, so the card is the same on every
    // platform.
    const double r = std::sqrt((x - w / 2) * (x - w / 2) + (y - h / 2) * (y - h / 2));
    const double ring = std::fmod(r + unit, 2 * unit);
    c = Mix(c, {1.0, 0.55, 0.1}, Line(std::min(ring, 2 * unit - ring), half * 1.5));
    c = Mix(c, {1.0, 0.2, 0.2}, Line(r, unit / 5));  // a dot at the centre
    return c;
}

}  // namespace

HostImage MakeTestCard(std::int32_t width, std::int32_t height, Depth depth) {
    HostImage card(width, height, depth);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            const Colour c = CardAt(x + 0.5, y + 0.5, width, height);
            if (depth == Depth::Bits8) {
                const auto q = [](double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 1.0) * 255 + 0.5); };
                card.Row<Pixel8>(y)[x] = Pixel8{q(c.R), q(c.G), q(c.B), 255};
            } else {
                const auto q = [](double v) { return static_cast<std::uint16_t>(std::clamp(v, 0.0, 1.0) * 65535 + 0.5); };
                card.Row<Pixel16>(y)[x] = Pixel16{q(c.R), q(c.G), q(c.B), 65535};
            }
        }
    }
    return card;
}

}  // namespace Quivara::Standin

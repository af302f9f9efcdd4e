#include "WaveTable.h"

#include "Arithmetic.h"

namespace Quivara {
namespace {

constexpr double TwoPi = 6.283185307179586;
constexpr double OneOver256 = 1.0 / 256;

// Not the minimal-standard step: the high part is added, no modulus is taken, and the
// sum never wraps in 32 unsigned bits. The state passes 2^31 - 1 early, so it must stay
// unsigned or the sequence changes.
struct NoiseGenerator {
    std::uint32_t State = 17245;
    std::uint32_t Next() {
        const std::uint32_t hi = State / 44488;
        const std::uint32_t lo = State % 44488;
        State = 48271 * lo + 3399 * hi;
        return State;
    }
};

void FillNoise(WaveTable& t) {
    NoiseGenerator noise;  // restarts from the seed: the same pattern in every frame
    for (Fixed& e : t.Entry) {
        const std::uint32_t bits = (noise.Next() >> 7) & 0x7FFF;  // 0..32767
        e = static_cast<Fixed>(bits) * 4 - 65536;
    }
}

// One three-tap pass with wrap-around; reads only `in`, so no entry sees its own update.
void Smooth(const Fixed* in, Fixed* out) {
    for (int j = 0; j < WaveTableSize; ++j) {
        const Fixed sum = in[(j + WaveTableSize - 1) % WaveTableSize] + in[j] + in[(j + 1) % WaveTableSize];
        out[j] = sum / 3;  // toward zero
    }
}

}  // namespace

void BuildWaveTable(const HostPort& port, WaveShape shape, WaveTable& table) {
    Fixed* t = table.Entry;
    switch (shape) {
    case WaveSine:
        for (int i = 0; i < WaveTableSize; ++i) t[i] = RoundToFixed(port.Sine((i * TwoPi) * OneOver256));
        break;
    case WaveSquare:
        for (int i = 0; i < WaveTableSize; ++i) {
            const double up = i < 128 ? 1.0 : 0.0;
            t[i] = RoundToFixed(2 * up - 1);
        }
        break;
    case WaveTriangle:
        for (int i = 0; i < WaveTableSize; ++i) {
            const double w = i < 128 ? i : 256 - i;
            t[i] = RoundToFixed((w * 4) * OneOver256 - 1);
        }
        break;
    case WaveSawtooth:
        for (int i = 0; i < WaveTableSize; ++i) t[i] = RoundToFixed((i * 2.0) * OneOver256 - 1);
        break;
    case WaveCircle:
        for (int k = 0; k < 128; ++k) {
            const double x = -1 + k / 64.0;  // x and x*x are exact
            const double s = port.SquareRoot(1 - x * x);
            t[k] = RoundToFixed(s);
            t[k + 128] = RoundToFixed(-s);
        }
        break;
    case WaveSemicircle:
        for (int k = 0; k < WaveTableSize; ++k) {
            const double x = -1 + k / 128.0;
            const double s = port.SquareRoot(1 - x * x);
            t[k] = RoundToFixed(1 - 2 * s);
        }
        break;
    case WaveUncircle:
        for (int k = 0; k < 128; ++k) {
            const double x = -1 + k / 64.0;
            const double s = port.SquareRoot(1 - x * x);
            t[k] = RoundToFixed(1 - s);
            t[k + 128] = RoundToFixed(s - 1);
        }
        break;
    case WaveNoise:
        FillNoise(table);
        break;
    case WaveSmoothNoise: {
        FillNoise(table);
        Fixed scratch[WaveTableSize];
        for (int round = 0; round < 10; ++round) {
            Smooth(t, scratch);
            Smooth(scratch, t);
        }
        break;
    }
    case WaveNone:
    default:
        break;  // not a shape: the table keeps what it held
    }
}

}  // namespace Quivara

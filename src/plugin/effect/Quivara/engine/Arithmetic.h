// Integer conversions and wrap-around exactly as the warp is defined.
//
// The warp's results are pinned bit for bit, so every conversion from double is a
// truncation toward zero with one defined answer for values that do not fit, and the
// phase accumulators and positions wrap as 32-bit two's complement. Plain C++ makes
// both undefined (signed overflow, out-of-range float-to-int), so they are spelled out.
#pragma once

#include <cstdint>
#include <limits>

namespace Quivara {

constexpr std::int32_t WrapAdd(std::int32_t a, std::int32_t b) noexcept {
    // Unsigned arithmetic is modular; the conversion back is modular since C++20.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

constexpr std::int32_t WrapSub(std::int32_t a, std::int32_t b) noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

constexpr std::int32_t WrapNeg(std::int32_t a) noexcept { return WrapSub(0, a); }

// Toward zero; out of range or not-a-number gives INT32_MIN, as x86's own conversion does.
constexpr std::int32_t TruncateToInt32(double v) noexcept {
    return (v > -2147483649.0 && v < 2147483648.0) ? static_cast<std::int32_t>(v)
                                                   : std::numeric_limits<std::int32_t>::min();
}

// The half is added to the double product before truncating. This is not the same as
// rounding the exact product (it differs where the addition itself rounds), so no library
// rounding function may stand in for it. Not-a-number takes +0.5 and ends as INT32_MIN.
constexpr std::int32_t RoundToFixed(double v) noexcept {
    return TruncateToInt32(v * 65536.0 + (v < 0 ? -0.5 : 0.5));
}

}  // namespace Quivara

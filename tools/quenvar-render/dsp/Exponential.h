#pragma once

#include <cstdint>
#include <cstring>

namespace quenvar::render
{
// e to the power of x for x from -700 to 0, within a few units in the last place of std::exp and
// exactly 1 at zero. Plain arithmetic without a branch or a call, so that a loop of them
// vectorises, with the same figures at every vector width.
inline double exponentialOfNonPositive (double x) noexcept
{
    constexpr double log2OfE = 1.4426950408889634;
    // ln 2 in two parts, the first with trailing zeros, so that n times it is exact.
    constexpr double ln2High = 6.93147180369123816490e-01;
    constexpr double ln2Low = 1.90821492927058770002e-10;
    // Adding and taking away 1.5 * 2^52 rounds to the nearest integer, which the low bits then hold.
    constexpr double roundingShift = 6755399441055744.0;
    constexpr std::uint64_t roundingShiftBits = 0x4338000000000000;
    constexpr std::uint64_t exponentBias = 1023;

    const auto shifted = x * log2OfE + roundingShift;
    const auto n = shifted - roundingShift;
    const auto r = (x - n * ln2High) - n * ln2Low; // |r| <= ln 2 / 2, near enough

    // e^r by its series to the 13th power, whose remainder is far below a unit in the last place.
    auto series = 1.0 / 6227020800.0;
    series = series * r + 1.0 / 479001600.0;
    series = series * r + 1.0 / 39916800.0;
    series = series * r + 1.0 / 3628800.0;
    series = series * r + 1.0 / 362880.0;
    series = series * r + 1.0 / 40320.0;
    series = series * r + 1.0 / 5040.0;
    series = series * r + 1.0 / 720.0;
    series = series * r + 1.0 / 120.0;
    series = series * r + 1.0 / 24.0;
    series = series * r + 1.0 / 6.0;
    series = series * r + 0.5;
    series = series * r + 1.0;
    series = series * r + 1.0;

    // 2^n, made from n's bits: n is at least -1010, so the power is a normal number.
    std::uint64_t shiftedBits;
    std::memcpy (&shiftedBits, &shifted, sizeof (shiftedBits));
    const auto powerBits = (shiftedBits - roundingShiftBits + exponentBias) << 52;
    double power;
    std::memcpy (&power, &powerBits, sizeof (power));
    return series * power;
}

} // namespace quenvar::render

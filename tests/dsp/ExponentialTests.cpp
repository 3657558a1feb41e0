// The limiter's exponential against std::exp over the whole of its range.
#include "dsp/Exponential.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace
{
using quenvar::render::exponentialOfNonPositive;

TEST (Exponential, AgreesWithTheStandardLibraryWithinAFewUnitsInTheLastPlace)
{
    // The largest error found, in units of the last place, and where.
    auto largestUnits = 0.0, largestAt = 0.0;
    const auto expectClose = [&] (double x)
    {
        const auto expected = std::exp (x);
        const auto units =
            std::abs (exponentialOfNonPositive (x) - expected) / (std::numeric_limits<double>::epsilon() * expected);

        if (! (units <= largestUnits))
        {
            largestUnits = units;
            largestAt = x;
        }
    };

    // Every step of a release's decibels comes here, from the deepest reduction to none: a sweep,
    // the halfway points of the range reduction, where the rounding to n turns, and random points.
    for (int step = 0; step <= 700000; ++step)
        expectClose (-static_cast<double> (step) * 0.001);

    for (int n = 0; n < 1000; ++n)
        for (const auto nudge : { -1.0e-12, 0.0, 1.0e-12 })
            expectClose (-(n + 0.5) * std::log (2.0) + nudge);

    std::mt19937_64 generator (20261230);
    std::uniform_real_distribution<double> anywhere (-700.0, 0.0);
    std::uniform_real_distribution<double> nearZero (-1.0e-3, 0.0);

    for (int i = 0; i < 100000; ++i)
    {
        expectClose (anywhere (generator));
        expectClose (nearZero (generator));
    }

    EXPECT_LE (largestUnits, 4.0) << "at " << largestAt;
}

// A release that has ended gives a gain of exactly one, which the limiter tells apart.
TEST (Exponential, IsExactlyOneAtZero)
{
    EXPECT_EQ (exponentialOfNonPositive (0.0), 1.0);
    EXPECT_EQ (exponentialOfNonPositive (-0.0), 1.0);
}

} // namespace

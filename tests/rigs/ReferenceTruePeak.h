#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace quenvar::test
{
// A fine true-peak reading, independent of the code under test: the signal interpolated 16 times
// in double precision by a long Kaiser-windowed sinc (256 taps, sidelobes near -90 dB), taking
// the samples outside the signal as zero. It is flat to within a thousandth of a dB up to 0.45
// of the sample rate, which the interpolator tests check against signals known in closed form.
class ReferenceTruePeak
{
public:
    static constexpr int subSamples = 16;
    static constexpr int halfLength = 128;

    ReferenceTruePeak()
    {
        for (int position = 0; position < subSamples; ++position)
            for (int tap = 0; tap < 2 * halfLength; ++tap)
            {
                // Tap k meets input sample i + k - halfLength + 1, for the time i + position / 16.
                const auto distance =
                    static_cast<double> (tap - halfLength + 1) - static_cast<double> (position) / subSamples;
                const auto x = pi * distance;
                const auto sinc = distance == 0.0 ? 1.0 : std::sin (x) / x;
                const auto edge = distance / (halfLength + 1);
                kernels[static_cast<size_t> (position)][static_cast<size_t> (tap)] =
                    sinc * besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - edge * edge))) / besselI0 (beta);
            }
    }

    // The interpolated value at time index + position / 16.
    double valueAt (const std::vector<float>& signal, long index, int position) const
    {
        const auto& kernel = kernels[static_cast<size_t> (position)];
        double sum = 0.0;
        const auto first = index - halfLength + 1;

        for (long tap = std::max (0L, -first); tap < 2 * halfLength && first + tap < static_cast<long> (signal.size());
             ++tap)
            sum += kernel[static_cast<size_t> (tap)] * signal[static_cast<size_t> (first + tap)];

        return sum;
    }

    // For each sample i, the largest magnitude over [i, i + 1).
    std::vector<double> peaks (const std::vector<float>& signal) const
    {
        std::vector<double> result (signal.size());

        for (size_t i = 0; i < signal.size(); ++i)
            for (int position = 0; position < subSamples; ++position)
                result[i] = std::max (result[i], std::abs (valueAt (signal, static_cast<long> (i), position)));

        return result;
    }

    double maximum (const std::vector<float>& signal) const
    {
        const auto all = peaks (signal);
        return all.empty() ? 0.0 : *std::max_element (all.begin(), all.end());
    }

private:
    static constexpr double pi = 3.14159265358979323846;
    static constexpr double beta = 12.0;

    static double besselI0 (double x)
    {
        double sum = 1.0;
        double term = 1.0;

        for (int k = 1; term > 1.0e-15 * sum; ++k)
        {
            const auto half = x / (2.0 * k);
            term *= half * half;
            sum += term;
        }

        return sum;
    }

    std::array<std::array<double, 2 * halfLength>, subSamples> kernels {};
};

} // namespace quenvar::test

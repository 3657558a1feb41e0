#include "loudness/KWeighting.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace quenvar::render
{
namespace
{
    // The analog prototypes whose bilinear transforms at 48 kHz are BS.1770's published filters.
    constexpr double preFilterHz = 1681.974450955533;
    constexpr double preFilterGainDb = 3.999843853973347;
    constexpr double preFilterQ = 0.7071752369554196;
    constexpr double preFilterBandGainExponent = 0.4996667741545416; // the shelf's gain at its middle
    constexpr double highPassHz = 38.13547087602444;
    constexpr double highPassQ = 0.5003270373238773;
} // namespace

BiquadCoefficients kWeightingPreFilter (double sampleRateHz)
{
    const auto k = std::tan (juce::MathConstants<double>::pi * preFilterHz / sampleRateHz);
    const auto highGain = std::pow (10.0, preFilterGainDb / 20.0);
    const auto bandGain = std::pow (highGain, preFilterBandGainExponent);
    const auto a0 = 1.0 + k / preFilterQ + k * k;
    return { (highGain + bandGain * k / preFilterQ + k * k) / a0,
             2.0 * (k * k - highGain) / a0,
             (highGain - bandGain * k / preFilterQ + k * k) / a0,
             2.0 * (k * k - 1.0) / a0,
             (1.0 - k / preFilterQ + k * k) / a0 };
}

// BS.1770 leaves the high-pass's numerator at 1, -2, 1 rather than normalising it with a0.
BiquadCoefficients kWeightingHighPass (double sampleRateHz)
{
    const auto k = std::tan (juce::MathConstants<double>::pi * highPassHz / sampleRateHz);
    const auto a0 = 1.0 + k / highPassQ + k * k;
    return { 1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / highPassQ + k * k) / a0 };
}

template <typename Sample>
KWeighting<Sample>::KWeighting (double sampleRateHz, int numChannels)
    : channelCount (numChannels),
      pre (kWeightingPreFilter (sampleRateHz)),
      high (kWeightingHighPass (sampleRateHz)),
      groups ((static_cast<size_t> (numChannels) + lanes - 1) / lanes)
{
}

template <typename Sample>
void KWeighting<Sample>::addSquares (const float* const* channels, int numSamples, double* sumsOfSquares)
{
    // A decaying filter would otherwise crawl through denormal numbers after the sound stops.
    const juce::ScopedNoDenormals noDenormals;

    for (size_t group = 0; group < groups.size(); ++group)
    {
        const auto first = group * lanes;
        const auto count = static_cast<size_t> (channelCount);
        const float* laneSamples[lanes];
        double laneSums[lanes] {};

        // A group's unused lanes repeat its last channel; their sums are dropped.
        for (size_t lane = 0; lane < lanes; ++lane)
            laneSamples[lane] = channels[std::min (first + lane, count - 1)];

        addSquares (groups[group], laneSamples, numSamples, laneSums);

        for (size_t lane = 0; lane < lanes && first + lane < count; ++lane)
            sumsOfSquares[first + lane] += laneSums[lane];
    }
}

// Direct form I: each output depends on the previous one through one multiply and one add, the
// shortest chain a second-order recursion allows, and the high-pass takes the pre-filter's
// outputs as its input history. The squares add up in Sample precision over short runs only.
template <typename Sample>
void KWeighting<Sample>::addSquares (LaneGroup& group,
                                     const float* const* laneSamples,
                                     int numSamples,
                                     double* laneSums) const
{
    constexpr int samplesPerRun = 32;
    const auto expand = [] (double coefficient) { return Lanes::expand (static_cast<Sample> (coefficient)); };
    const auto preB0 = expand (pre.b0), preB1 = expand (pre.b1), preB2 = expand (pre.b2);
    const auto preA1 = expand (pre.a1), preA2 = expand (pre.a2);
    const auto highB0 = expand (high.b0), highB1 = expand (high.b1), highB2 = expand (high.b2);
    const auto highA1 = expand (high.a1), highA2 = expand (high.a2);
    auto x1 = group.x1, x2 = group.x2, y1 = group.y1, y2 = group.y2, z1 = group.z1, z2 = group.z2;
    auto squares = Lanes::expand (0);

    const auto step = [&] (Lanes x)
    {
        const auto y = ((preB0 * x + preB1 * x1) + (preB2 * x2 - preA2 * y2)) - preA1 * y1;
        const auto z = ((highB0 * y + highB1 * y1) + (highB2 * y2 - highA2 * z2)) - highA1 * z1;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        z2 = z1;
        z1 = z;
        squares += z * z;
    };

    for (int runStart = 0; runStart < numSamples; runStart += samplesPerRun)
    {
        const auto runEnd = std::min (numSamples, runStart + samplesPerRun);
        squares = Lanes::expand (0);
        auto i = runStart;

#if defined(__SSE2__)
        // Four samples of each of four channels, turned into four instants of every channel, in
        // registers: gathered one sample at a time through memory, the lanes cost more than the
        // filters.
        if constexpr (std::is_same_v<Sample, float> && lanes == 4)
        {
            for (; i + 4 <= runEnd; i += 4)
            {
                auto first = _mm_loadu_ps (laneSamples[0] + i);
                auto second = _mm_loadu_ps (laneSamples[1] + i);
                auto third = _mm_loadu_ps (laneSamples[2] + i);
                auto fourth = _mm_loadu_ps (laneSamples[3] + i);
                _MM_TRANSPOSE4_PS (first, second, third, fourth);

                for (const auto instant : { first, second, third, fourth })
                    step (Lanes::fromNative (instant));
            }
        }
#endif

        for (; i < runEnd; ++i)
        {
            alignas (Lanes::SIMDRegisterSize) Sample input[lanes];

            for (size_t lane = 0; lane < lanes; ++lane)
                input[lane] = static_cast<Sample> (laneSamples[lane][i]);

            step (Lanes::fromRawArray (input));
        }

        alignas (Lanes::SIMDRegisterSize) Sample runSums[lanes];
        squares.copyToRawArray (runSums);

        for (size_t lane = 0; lane < lanes; ++lane)
            laneSums[lane] += static_cast<double> (runSums[lane]);
    }

    group = { x1, x2, y1, y2, z1, z2 };
}

template class KWeighting<float>;
template class KWeighting<double>;

} // namespace quenvar::render

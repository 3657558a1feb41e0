#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

namespace quenvar::render
{
// A second-order section's coefficients, normalised so that a0 is 1.
struct BiquadCoefficients
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

// BS.1770's K-weighting for any sample rate: the pre-filter (a high shelf for the head's
// acoustics) and the RLB high-pass, each made from its analog prototype by the bilinear
// transform. At 48 kHz they are the coefficients BS.1770 publishes.
BiquadCoefficients kWeightingPreFilter (double sampleRateHz);
BiquadCoefficients kWeightingHighPass (double sampleRateHz);

// K-weights several channels at once and sums the squares of what comes out. The channels run
// side by side, one in each lane of a vector register (four floats or two doubles), because the
// filters' recursion leaves no other parallelism within a channel. Sample is the precision of the
// filters' state.
template <typename Sample>
class KWeighting
{
public:
    using Lanes = juce::dsp::SIMDRegister<Sample>;
    static constexpr size_t lanes = Lanes::SIMDNumElements;

    KWeighting (double sampleRateHz, int numChannels);

    // The squares add up in Sample precision over runs of this many samples from the start of
    // each call, then in double; every path sums them so, and the figures are the same on every
    // processor.
    static constexpr int samplesPerRun = 32;

    // Filters numSamples of every channel and adds the squares of the K-weighted samples to
    // sumsOfSquares[channel].
    void addSquares (const float* const* channels, int numSamples, double* sumsOfSquares);

private:
    // The state of `lanes` channels: the last two inputs, the pre-filter's last two outputs
    // (the high-pass's inputs) and the high-pass's last two outputs.
    struct LaneGroup
    {
        Lanes x1 {}, x2 {}, y1 {}, y2 {}, z1 {}, z2 {};
    };

    void addSquares (LaneGroup& group, const float* const* laneSamples, int numSamples, double* laneSums) const;

    int channelCount;
    BiquadCoefficients pre, high;
    std::vector<LaneGroup> groups;
};

extern template class KWeighting<float>;
extern template class KWeighting<double>;

} // namespace quenvar::render

#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>
#include <random>

namespace quenvar::test
{
inline constexpr double sampleRateHz = 48000.0;

// The constant amplitude whose mean square reads levelDb.
inline float amplitudeForLevelDb (double levelDb)
{
    return static_cast<float> (std::sqrt (std::pow (10.0, levelDb / 10.0)));
}

inline void fillConstant (juce::AudioBuffer<float>& buffer, float amplitude)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), amplitude, buffer.getNumSamples());
}

// Uniform white noise with a given RMS level per channel, from a fixed seed so runs repeat.
class NoiseSource
{
public:
    NoiseSource (double rmsLevelDb, std::uint32_t seed)
        : peak (static_cast<float> (std::sqrt (3.0) * std::pow (10.0, rmsLevelDb / 20.0))), generator (seed)
    {
    }

    void fill (juce::AudioBuffer<float>& buffer)
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (channel, i, nextSample());
    }

private:
    float nextSample()
    {
        // mt19937 is fully specified, unlike the standard distributions, so the noise is the
        // same with every standard library.
        const auto unit = static_cast<double> (generator()) / 4294967296.0;
        return peak * static_cast<float> (2.0 * unit - 1.0);
    }

    float peak;
    std::mt19937 generator;
};

} // namespace quenvar::test

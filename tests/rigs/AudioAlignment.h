#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

// Where a decoded copy of some audio lines up with the original, for checking that a codec's
// delay and padding were removed.
struct Alignment
{
    int lagSamples = 0;        // how much later the decoded audio comes
    double correlation = -2.0; // normalised, at that lag: 1 for the same waveform
};

// Searches ±maxLag samples on channel 0 (every other sample, which is plenty for wideband audio).
inline Alignment
align (const juce::AudioBuffer<float>& original, const juce::AudioBuffer<float>& decoded, int maxLag = 1500)
{
    const auto* a = original.getReadPointer (0);
    const auto* b = decoded.getReadPointer (0);
    const auto end = std::min (original.getNumSamples(), decoded.getNumSamples()) - maxLag;
    Alignment best;

    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        double sum = 0.0, energyA = 0.0, energyB = 0.0;

        for (int i = maxLag; i < end; i += 2)
        {
            sum += static_cast<double> (a[i]) * b[i + lag];
            energyA += static_cast<double> (a[i]) * a[i];
            energyB += static_cast<double> (b[i + lag]) * b[i + lag];
        }

        const auto correlation = sum / std::sqrt (std::max (energyA * energyB, 1.0e-30));

        if (correlation > best.correlation)
            best = { lag, correlation };
    }

    return best;
}

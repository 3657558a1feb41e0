/*
 * Meters loudness, counts samples beyond full scale and applies a fixed gain, three independent
 * parts of a render. The two observers only read the blocks and add to running totals, so their
 * results are complete once the last block has been observed. The gain changes its block in place.
 */
#include "render/LoudnessStages.h"

#include "dsp/TruePeakInterpolator.h"

#include <cmath>

namespace quenvar::render
{
namespace
{
    // The order here fixes the indices used for the figures: the input, if measured, is signal 0
    // and the output 1; otherwise the output is 0.
    std::vector<MeteredSignal> meteredSignals (const StreamInfo& stream, bool measureInput, bool measureInputTruePeak)
    {
        std::vector<MeteredSignal> signals;

        if (measureInput)
            signals.push_back ({ stream.numChannels, measureInputTruePeak });

        signals.push_back ({ stream.numChannels, true });
        return signals;
    }
} // namespace

LoudnessObserver::LoudnessObserver (const StreamInfo& stream, bool measureInput, bool measureInputTruePeak)
    : measuresInput (measureInput),
      meter (stream.sampleRateHz, meteredSignals (stream, measureInput, measureInputTruePeak))
{
}

void LoudnessObserver::observe (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output)
{
    if (measuresInput)
        meter.add ({ &input, &output }, output.getNumSamples());
    else
        meter.add (output, output.getNumSamples());
}

LoudnessFigures LoudnessObserver::inputFigures()
{
    // Without a measured input, signal 0 is the output, whose figures would be returned here.
    jassert (measuresInput);
    return meter.figures (0);
}

LoudnessFigures LoudnessObserver::outputFigures()
{
    return meter.figures (measuresInput ? 1 : 0);
}

void ClippingCounter::observe (const juce::AudioBuffer<float>&, const juce::AudioBuffer<float>& output)
{
    for (int channel = 0; channel < output.getNumChannels(); ++channel)
    {
        const auto* samples = output.getReadPointer (channel);
        const auto numSamples = output.getNumSamples();

        // Most blocks lie within full scale: one vectorised look settles them (NaN, which is
        // never counted, passed over).
        if (largestMagnitude (samples, numSamples) <= 1.0f)
            continue;

        // Channels count separately: 1.2 in both channels of a stereo frame adds two, while
        // exactly 1.0 or -1.0 adds nothing.
        for (int i = 0; i < numSamples; ++i)
            if (std::abs (samples[i]) > 1.0f)
                ++count;
    }
}

// Decibels become an amplitude factor once, up front: 0 dB gives 1, and -20 dB gives 0.1.
StaticGain::StaticGain (double gainDb) : gain (static_cast<float> (std::pow (10.0, gainDb / 20.0)))
{
}

void StaticGain::process (juce::AudioBuffer<float>& block)
{
    block.applyGain (gain);
}

} // namespace quenvar::render

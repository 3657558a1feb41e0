#include "render/LoudnessStages.h"

#include <cmath>

namespace quenvar::render
{
LoudnessObserver::LoudnessObserver (const StreamInfo& stream, bool measureInput, bool measureInputTruePeak)
    : inputMeter (measureInput ? std::make_unique<BackgroundLoudnessMeter> (stream.sampleRateHz,
                                                                            stream.numChannels,
                                                                            measureInputTruePeak)
                               : nullptr),
      outputMeter (stream.sampleRateHz, stream.numChannels)
{
}

void LoudnessObserver::observe (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output)
{
    if (inputMeter != nullptr)
        inputMeter->add (input, input.getNumSamples());

    outputMeter.add (output, output.getNumSamples());
}

LoudnessFigures LoudnessObserver::inputFigures()
{
    jassert (inputMeter != nullptr);
    return inputMeter->figures();
}

LoudnessFigures LoudnessObserver::outputFigures()
{
    return outputMeter.figures();
}

void ClippingCounter::observe (const juce::AudioBuffer<float>&, const juce::AudioBuffer<float>& output)
{
    for (int channel = 0; channel < output.getNumChannels(); ++channel)
    {
        const auto* samples = output.getReadPointer (channel);
        const auto numSamples = output.getNumSamples();

        // Most blocks lie within full scale: one vectorised look settles them.
        if (const auto range = juce::FloatVectorOperations::findMinAndMax (samples, numSamples);
            range.getStart() >= -1.0f && range.getEnd() <= 1.0f)
            continue;

        for (int i = 0; i < numSamples; ++i)
            if (std::abs (samples[i]) > 1.0f)
                ++count;
    }
}

StaticGain::StaticGain (double gainDb) : gain (static_cast<float> (std::pow (10.0, gainDb / 20.0)))
{
}

void StaticGain::process (juce::AudioBuffer<float>& block)
{
    block.applyGain (gain);
}

} // namespace quenvar::render

/*
 * Measures the loudness of blocks before and after processing, counts output samples over full
 * scale, and applies a fixed gain. The loudness work is only queued here, on background meters, so
 * observing a block waits only when a meter's queue is full. Asking for figures waits for the
 * queue to empty and ends that meter's use, so it belongs after the last block.
 */
#include "LoudnessStages.h"

#include <cmath>

namespace quenvar::render
{
LoudnessObserver::LoudnessObserver (const StreamInfo& stream,
                                    int blockSize,
                                    bool measureInput,
                                    bool measureInputTruePeak)
    : inputMeter (measureInput ? std::make_unique<BackgroundLoudnessMeter> (stream.sampleRateHz,
                                                                            stream.numChannels,
                                                                            blockSize,
                                                                            measureInputTruePeak)
                               : nullptr),
      outputMeter (stream.sampleRateHz, stream.numChannels, blockSize)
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
    // Valid only when the observer was built with measureInput; otherwise there is no input meter
    // to ask.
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

        // A sample at exactly 1.0 or -1.0 is not counted; two channels over at the same instant
        // count twice.
        for (int i = 0; i < output.getNumSamples(); ++i)
            if (std::abs (samples[i]) > 1.0f)
                ++count;
    }
}

// Converts decibels to an amplitude factor: 20 dB gives 10, -20 dB gives 0.1.
StaticGain::StaticGain (double gainDb) : gain (static_cast<float> (std::pow (10.0, gainDb / 20.0)))
{
}

void StaticGain::process (juce::AudioBuffer<float>& block)
{
    block.applyGain (gain);
}

} // namespace quenvar::render

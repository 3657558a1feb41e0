/*
 * Makes sine test signals, puts a processor into a known state and judges the buffers that come
 * out. SineSource carries its phase from one fill to the next, so consecutive blocks join into one
 * unbroken tone. The remaining functions keep nothing between calls.
 */
#include "rigs/ProcessorRig.h"

#include "processor/Parameters.h"

#include <cmath>

namespace quenvar::rig
{
SineSource::SineSource (double sampleRateHz, double frequencyHz, double levelDb)
    : phaseIncrement (juce::MathConstants<double>::twoPi * frequencyHz / sampleRateHz)
{
    setLevelDb (levelDb);
}

// Takes an RMS level: -20 dB gives an amplitude of about 0.141. The phase is untouched, so the
// level can change between blocks.
void SineSource::setLevelDb (double levelDb)
{
    // A sine's RMS is its amplitude over the square root of two.
    amplitude = std::sqrt (2.0) * std::pow (10.0, levelDb / 20.0);
}

void SineSource::fill (juce::AudioBuffer<float>& buffer)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto sample = static_cast<float> (amplitude * std::sin (phase));
        // Wrapping at a full turn keeps the phase small, so long runs lose no precision.
        phase = std::fmod (phase + phaseIncrement, juce::MathConstants<double>::twoPi);

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            buffer.setSample (channel, i, sample);
    }
}

void setAllParametersToDefaults (QuenvarProcessor& processor)
{
    for (const auto* id : allParameterIds)
    {
        auto* parameter = processor.parameters.getParameter (id);
        // Both calls use the normalised 0 to 1 scale, so no conversion is needed.
        parameter->setValueNotifyingHost (parameter->getDefaultValue());
    }
}

// Asks for the same channel set on one input and one output bus; false means the layout was not
// accepted.
bool setMainLayout (QuenvarProcessor& processor, int channels)
{
    const auto set = juce::AudioChannelSet::canonicalChannelSet (channels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    return processor.setBusesLayout (layout);
}

// Fails on NaN as well as on either infinity; an empty buffer passes.
bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (channel, i)))
                return false;

    return true;
}

// An exact test with no tolerance: even the faintest non-zero sample, or a NaN, counts as sound.
bool channelIsSilent (const juce::AudioBuffer<float>& buffer, int channel)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        if (buffer.getSample (channel, i) != 0.0f)
            return false;

    return true;
}

// RMS over the first given number of channels together, which must hold at least one sample. The
// small term makes digital silence read -120 dB instead of minus infinity.
double levelDb (const juce::AudioBuffer<float>& buffer, int channels)
{
    double sum = 0.0;

    for (int channel = 0; channel < channels; ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            sum += juce::square (static_cast<double> (buffer.getSample (channel, i)));

    return 10.0 * std::log10 (sum / (channels * buffer.getNumSamples()) + 1e-12);
}

} // namespace quenvar::rig

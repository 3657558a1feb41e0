#pragma once

#include "rigs/ParameterAccess.h"

#include <vector>

// Drives one QuenvarProcessor the way a host does, for the reliability tests.
namespace quenvar::rig
{
// A sine on every channel whose RMS level is levelDb; the phase runs on across blocks.
class SineSource
{
public:
    SineSource (double sampleRateHz, double frequencyHz, double levelDb);

    void setLevelDb (double levelDb);
    void fill (juce::AudioBuffer<float>& buffer);

private:
    double phase = 0.0;
    double phaseIncrement;
    double amplitude = 0.0;
};

using test::allParameterIds;
using test::parameterValue;
using test::setNormalisedParameter;
using test::setParameter;

void setAllParametersToDefaults (QuenvarProcessor& processor);

// Mono or stereo on both sides; false if the processor refuses it.
bool setMainLayout (QuenvarProcessor& processor, int channels);

bool allFinite (const juce::AudioBuffer<float>& buffer);
bool channelIsSilent (const juce::AudioBuffer<float>& buffer, int channel);
// The RMS level in dB of the first `channels` channels.
double levelDb (const juce::AudioBuffer<float>& buffer, int channels);

} // namespace quenvar::rig

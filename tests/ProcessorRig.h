#pragma once

#include "processor/QuenvarProcessor.h"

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

// Sets a parameter to a value in its own unit, as an automation write from the host would.
void setParameter (QuenvarProcessor& processor, const char* id, float value);
// Sets a parameter to a position of its travel, 0 to 1.
void setNormalisedParameter (QuenvarProcessor& processor, const char* id, float normalised);
void setAllParametersToDefaults (QuenvarProcessor& processor);
float parameterValue (QuenvarProcessor& processor, const char* id);

// The IDs of all seven parameters, in host order.
const std::vector<const char*>& allParameterIds();

// Mono or stereo on both sides; false if the processor refuses it.
bool setMainLayout (QuenvarProcessor& processor, int channels);

bool allFinite (const juce::AudioBuffer<float>& buffer);
bool channelIsSilent (const juce::AudioBuffer<float>& buffer, int channel);
// The RMS level in dB of the first `channels` channels.
double levelDb (const juce::AudioBuffer<float>& buffer, int channels);

} // namespace quenvar::rig

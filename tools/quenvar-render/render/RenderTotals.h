#pragma once

#include "base/Observer.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace quenvar::render
{
// The gain the plug-in ended each block with, measured from the audio: output over input at the
// block's last measurable sample. A block with none keeps the gain of the block before.
class EndGainMeter
{
public:
    double measure (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output);

private:
    double gainDb = 0.0;
};

// The output's RMS level: of the floats as processed, or of the file as stored.
class OutputLevel : public BlockObserver
{
public:
    void observe (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output) override;

    double outputLevelDb() const;

private:
    double squares = 0.0;
    double sampleCount = 0.0;
};

// Whole-file figures for the summary line; the output's level is an OutputLevel's, which watches
// whichever output the figures are of.
class RenderTotals : public BlockObserver
{
public:
    void observe (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output) override;

    double inputLevelDb() const;
    double lowestGainDb() const;
    double highestGainDb() const;
    juce::int64 samplesPerChannel() const;

private:
    EndGainMeter endGain;
    double inputSumOfSquares = 0.0;
    double sampleCount = 0.0;
    double lowest = 0.0;
    double highest = 0.0;
    juce::int64 samples = 0;
};

} // namespace quenvar::render

#pragma once

#include "base/Observer.h"
#include "base/StreamInfo.h"
#include "dsp/LoudnessMeter.h"
#include "render/PluginStage.h"

namespace quenvar::render
{
// The BS.1770 loudness of the blocks as read and as processed, side by side in one meter. The
// input side is optional: a second pass has only its output to measure. The input's true peak,
// the costliest figure, is measured only when asked for (a report shows it).
class LoudnessObserver : public BlockObserver
{
public:
    LoudnessObserver (const StreamInfo& stream, bool measureInput, bool measureInputTruePeak = true);

    void observe (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output) override;

    LoudnessFigures inputFigures();
    LoudnessFigures outputFigures();

private:
    bool measuresInput;
    LoudnessMeter meter; // the output, after the input where that is measured
};

// Counts the output samples beyond full scale, which an integer output format clips.
class ClippingCounter : public BlockObserver
{
public:
    void observe (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output) override;

    juce::int64 clippedSamples() const
    {
        return count;
    }

private:
    juce::int64 count = 0;
};

// One gain for the whole signal, for the second pass of a normalisation.
class StaticGain : public BlockProcessor
{
public:
    explicit StaticGain (double gainDb);

    void process (juce::AudioBuffer<float>& block) override;

private:
    float gain;
};

} // namespace quenvar::render

#pragma once

#include "processor/RiderEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace quenvar::render
{
struct BlockMeters
{
    double timeSeconds;   // where the block starts
    double inputLevelDb;  // the detected input level, frozen while holding, -100 before the warm-up
    double outputLevelDb; // the input level plus the gain, as the plug-in's own meter shows it
    double gainDb;        // the gain the plug-in reached at the block's end, measured from the audio
    bool holding;
};

// Meters one processed block the way the plug-in's editor sees it. The gain is measured from the
// audio: output over input at the block's last measurable sample. The input level and the hold flag come from this
// build's own level detector run on a copy of the input, since a VST3 host cannot read the
// plug-in's meter feed; the detector depends on the input only, never on the gain.
class BlockMeter
{
public:
    BlockMeter (double sampleRateHz, int numChannels, int maximumBlockSize, const RiderSettings& settings);

    BlockMeters measure (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, int numSamples);

private:
    double sampleRateHz;
    RiderSettings settings;
    RiderEngine detector;
    juce::AudioBuffer<float> scratch;
    juce::int64 samplesDone = 0;
    double gainDb = 0.0;
};

// Whole-file figures for the summary line.
struct RenderTotals
{
    void add (const juce::AudioBuffer<float>& input,
              const juce::AudioBuffer<float>& output,
              int numSamples,
              const BlockMeters&);

    double inputLevelDb() const;
    double outputLevelDb() const;

    double inputSumOfSquares = 0.0;
    double outputSumOfSquares = 0.0;
    double sampleCount = 0.0;
    double lowestGainDb = 0.0;
    double highestGainDb = 0.0;
    bool anyBlock = false;
};

// The meters as CSV, one row per block, written beside the target and put in place by commit.
class MeterCsv
{
public:
    explicit MeterCsv (const juce::File& target);
    ~MeterCsv();

    bool openedOk() const;
    void write (const BlockMeters& row);
    juce::Result commit();

private:
    juce::File target;
    juce::TemporaryFile temporary;
    std::unique_ptr<juce::FileOutputStream> stream;
};

} // namespace quenvar::render

#pragma once

#include "base/Observer.h"
#include "output/OutputTarget.h"
#include "base/Spool.h"
#include "base/StreamInfo.h"
#include "processor/RiderEngine.h"
#include "render/Render.h"
#include "render/RenderTotals.h"
#include "report/BlockMeters.h"
#include "report/LimiterTrace.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <optional>

namespace quenvar::render
{
// Meters one processed block the way the plug-in's editor sees it. The gain is measured from the
// audio: output over input at the block's last measurable sample. The input level and the hold flag come from this
// build's own level detector measuring the input, since a VST3 host cannot read the plug-in's
// meter feed; the detector depends on the input only, never on the gain. With measuresOutput a
// twin of it measures the output as well.
class BlockMeter
{
public:
    BlockMeter (double sampleRateHz, const RiderSettings& settings, bool measuresOutput);

    BlockMeters measure (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output);

private:
    double outputLevelDb (const juce::AudioBuffer<float>& output, double gainDb);

    double sampleRateHz;
    RiderSettings settings;
    RiderEngine detector;
    std::optional<RiderEngine> outputDetector;
    juce::int64 samplesDone = 0;
    EndGainMeter endGain;
};

// The meters as CSV, one row per block, written into the target as OutputTarget.h says and put
// in place by commit. Both throw Failure.
class MeterCsv
{
public:
    explicit MeterCsv (const juce::File& target);
    ~MeterCsv();

    void write (const BlockMeters& row);
    void commit();

private:
    OutputFile file;
};

class LevelPlot;

// The meters (--meters), the plot (--plot) and the report's shares of time, from the tool's own
// detector, which runs only for them. What comes after the ride is known only once the file is
// written, so the blocks' meters are spooled until then; finish() writes them out with the
// limiter's trace and the normalisation gain, and puts the files in place.
class MeterOutputs : public RideWatch
{
public:
    // Throws Failure when the meters file cannot be opened. An empty file is not written.
    MeterOutputs (const StreamInfo& stream,
                  const RiderSettings& settings,
                  int blockSize,
                  const juce::File& metersFile,
                  const juce::File& plotFile,
                  const juce::String& plotTitle);
    ~MeterOutputs() override;

    void observe (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output) override;
    void finish() override;

    // None where neither the meters nor the plot are written.
    LimiterObserver* limiterObserver() override
    {
        return rows != nullptr ? &trace : nullptr;
    }

    void noteAfterTheRide (const AfterTheRide& stages) override
    {
        afterTheRide = stages;
    }

    // Its detector costs about what the plug-in does.
    bool watchesOnAThreadOfItsOwn() const override
    {
        return true;
    }

    // Of the time rendered: holding, and with the output level between Min and Max.
    double percentHolding() const;
    double percentInTargetWindow() const;

private:
    void writeRows();

    BlockMeter meter;
    float lowEdgeDb;
    float highEdgeDb;
    juce::int64 samplesSeen = 0;
    juce::int64 samplesHolding = 0;
    juce::int64 samplesInWindow = 0;
    std::unique_ptr<MeterCsv> csv;
    std::unique_ptr<LevelPlot> plot;
    juce::File plotFile;
    std::unique_ptr<Spool<BlockMeters>> rows; // for the meters or the plot
    LimiterTrace trace;
    AfterTheRide afterTheRide;
};

} // namespace quenvar::render

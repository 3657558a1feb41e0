#pragma once

#include "audio-files/Source.h"
#include "loudness/TruePeakLimiter.h"
#include "render/PluginStage.h"

namespace quenvar::render
{
// A processing stage followed by the true-peak limiter, the last thing a render does to the
// audio. Its lag is the limiter's; the pipeline lines the output up with the input again.
class LimitedStage : public BlockProcessor
{
public:
    LimitedStage (BlockProcessor& stage, const StreamInfo& stream, double ceilingDbtp);

    void process (juce::AudioBuffer<float>& block) override;
    int latencySamples() const override;

    LimiterStatistics statistics() const
    {
        return limiter.statistics();
    }

private:
    BlockProcessor& stage;
    TruePeakLimiter limiter;
};

} // namespace quenvar::render

/*
 * Passes each block through a borrowed stage, which must outlive this object, and then in place
 * through the limiter.
 */
#include "render/LimitedStage.h"

namespace quenvar::render
{
LimitedStage::LimitedStage (BlockProcessor& processingStage, const StreamInfo& stream, double ceilingDbtp)
    : stage (processingStage)
{
    limiter.prepare (stream.sampleRateHz, stream.numChannels, ceilingDbtp);
}

void LimitedStage::process (juce::AudioBuffer<float>& block)
{
    stage.process (block);
    limiter.process (block, block.getNumSamples());
}

int LimitedStage::latencySamples() const
{
    // The two run in series, so their delays add up.
    return stage.latencySamples() + limiter.latencySamples();
}

} // namespace quenvar::render

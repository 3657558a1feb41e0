#include "render/LimiterStage.h"

namespace quenvar::render
{
LimiterStage::LimiterStage (const StreamInfo& stream, double ceiling, std::optional<LimiterFigures>& limiterOutcome)
    : ceilingDbtp (ceiling), outcome (limiterOutcome)
{
    limiter.prepare (stream.sampleRateHz, stream.numChannels, ceilingDbtp);
}

LimiterStage::~LimiterStage()
{
    outcome = LimiterFigures { ceilingDbtp, limiter.statistics() };
}

void LimiterStage::process (juce::AudioBuffer<float>& block)
{
    limiter.process (block, block.getNumSamples());
}

int LimiterStage::latencySamples() const
{
    return limiter.latencySamples();
}

} // namespace quenvar::render

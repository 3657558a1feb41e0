/*
 * Limits blocks in place and, given a trace, passes on the gains without those of the start-up
 * delay. Construction opens the trace's pass; destruction fills in the outcome and closes the
 * pass, so outcome and trace must both outlive the stage.
 */
#include "render/LimiterStage.h"

namespace quenvar::render
{
LimiterStage::LimiterStage (const StreamInfo& stream,
                            double ceiling,
                            std::optional<LimiterFigures>& limiterOutcome,
                            LimiterObserver* limiterTrace)
    : ceilingDbtp (ceiling), outcome (limiterOutcome), trace (limiterTrace)
{
    limiter.prepare (stream.sampleRateHz, stream.numChannels, ceilingDbtp);
    delayStillToCome = limiter.latencySamples();

    if (trace != nullptr)
        trace->startPass();
}

LimiterStage::~LimiterStage()
{
    outcome = LimiterFigures { ceilingDbtp, limiter.statistics() };

    if (trace != nullptr)
        trace->endPass();
}

void LimiterStage::process (juce::AudioBuffer<float>& block)
{
    const auto numSamples = block.getNumSamples();

    if (trace == nullptr)
    {
        limiter.process (block, numSamples);
        return;
    }

    // The buffer only grows, so after a shorter block just its first numSamples gains are current.
    if (gains.size() < static_cast<size_t> (numSamples))
        gains.resize (static_cast<size_t> (numSamples));

    limiter.process (block, numSamples, gains.data());

    // The output's first frames are the delay line's silence, not the input's.
    const auto skipped = std::min (numSamples, delayStillToCome);
    // With a delay of 100 and blocks of 64, the first block adds no gains, the second skips 36 and
    // adds 28.
    delayStillToCome -= skipped;
    trace->add (gains.data() + skipped, numSamples - skipped);
}

int LimiterStage::latencySamples() const
{
    return limiter.latencySamples();
}

} // namespace quenvar::render

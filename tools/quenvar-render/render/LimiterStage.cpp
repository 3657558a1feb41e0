#include "render/LimiterStage.h"

namespace quenvar::render
{
LimiterStage::LimiterStage (const StreamInfo& stream,
                            double ceiling,
                            std::optional<LimiterFigures>& limiterOutcome,
                            LimiterTrace* limiterTrace)
    : ceilingDbtp (ceiling), outcome (limiterOutcome), trace (limiterTrace)
{
    limiter.prepare (stream.sampleRateHz, stream.numChannels, ceilingDbtp);
    delayStillToCome = limiter.latencySamples();

    if (trace != nullptr)
    {
        trace->startPass();
        waiting.resize (static_cast<size_t> (stream.numChannels));
    }
}

LimiterStage::~LimiterStage()
{
    outcome = LimiterFigures { ceilingDbtp, limiter.statistics() };

    if (trace != nullptr)
        trace->endPass();
}

void LimiterStage::process (juce::AudioBuffer<float>& block)
{
    if (trace != nullptr)
        for (size_t channel = 0; channel < waiting.size(); ++channel)
            waiting[channel].insert (waiting[channel].end(),
                                     block.getReadPointer (static_cast<int> (channel)),
                                     block.getReadPointer (static_cast<int> (channel)) + block.getNumSamples());

    limiter.process (block, block.getNumSamples());

    if (trace != nullptr)
        showTrace (block);
}

void LimiterStage::showTrace (const juce::AudioBuffer<float>& block)
{
    const auto skipped = std::min (block.getNumSamples(), delayStillToCome);
    const auto length = block.getNumSamples() - skipped;
    delayStillToCome -= skipped;

    if (length == 0)
        return;

    std::vector<const float*> before, after;

    for (size_t channel = 0; channel < waiting.size(); ++channel)
    {
        before.push_back (waiting[channel].data());
        after.push_back (block.getReadPointer (static_cast<int> (channel), skipped));
    }

    trace->add (before.data(), after.data(), static_cast<int> (waiting.size()), length);

    for (auto& channel : waiting)
        channel.erase (channel.begin(), channel.begin() + length);
}

int LimiterStage::latencySamples() const
{
    return limiter.latencySamples();
}

} // namespace quenvar::render

/*
 * Compares the loudest sample of each frame before and after the limiter, takes the ratio as the
 * frame's gain, and stores two decibel figures per block in the spool. startPass() must come first
 * in a pass, add() carries a part-filled block over from call to call, and endPass() stores what
 * is left.
 */
#include "meters/LimiterTrace.h"

#include <cmath>
#include <limits>

namespace quenvar::render
{
namespace
{
    // Frames quieter than this on every channel show no gain worth measuring.
    constexpr float quietestMeasurableSample = 1.0e-5f;

    float loudestOver (const float* const* channels, int numChannels, int frame)
    {
        auto loudest = 0.0f;

        for (int channel = 0; channel < numChannels; ++channel)
            loudest = std::max (loudest, std::abs (channels[channel][frame]));

        return loudest;
    }
} // namespace

LimiterTrace::LimiterTrace (int samplesPerBlock) : blockSize (samplesPerBlock)
{
}

void LimiterTrace::startPass()
{
    spool.clear();
    framesInBlock = 0;
    lowestGain = endGain = 1.0f;
    ++passes;
}

void LimiterTrace::add (const float* const* before, const float* const* after, int numChannels, int numSamples)
{
    for (int frame = 0; frame < numSamples; ++frame)
    {
        if (const auto in = loudestOver (before, numChannels, frame); in > quietestMeasurableSample)
        {
            // A peak going from 0.8 to 0.4 gives 0.5; a frame that came out louder counts as 1.
            // Frames too quiet to measure leave endGain as it was.
            endGain = std::min (1.0f, loudestOver (after, numChannels, frame) / in);
            lowestGain = std::min (lowestGain, endGain);
        }

        if (++framesInBlock == blockSize)
            keepBlock();
    }
}

void LimiterTrace::endPass()
{
    if (framesInBlock > 0)
        keepBlock();
}

void LimiterTrace::keepBlock()
{
    // A frame silenced outright reads as the deepest reduction a float tells, not as infinity.
    const auto decibels = [] (float gain)
    { return 20.0f * std::log10 (std::max (gain, std::numeric_limits<float>::min())); };
    // A lowest gain of 0.5 is kept as a reduction of about 6.02 dB.
    spool.add ({ std::max (0.0f, -decibels (lowestGain)), decibels (endGain) });
    framesInBlock = 0;
    lowestGain = endGain = 1.0f;
}

} // namespace quenvar::render

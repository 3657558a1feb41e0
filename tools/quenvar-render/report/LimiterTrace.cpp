/*
 * Folds the limiter's gain for each frame into one entry per render block: the deepest reduction
 * and the gain at the end. Gains may arrive in runs of any length, since a block left open carries
 * over to the next call. A pass runs from startPass through add to endPass, and a new one discards
 * the entries of the last.
 */
#include "report/LimiterTrace.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <limits>

namespace quenvar::render
{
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

void LimiterTrace::add (const float* gains, int numFrames)
{
    for (int start = 0; start < numFrames;)
    {
        const auto length = std::min (numFrames - start, blockSize - framesInBlock);
        lowestGain = std::min (lowestGain, juce::FloatVectorOperations::findMinimum (gains + start, length));
        endGain = gains[start + length - 1];
        start += length;

        if (framesInBlock += length; framesInBlock == blockSize)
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
    // A lowest gain of 0.5 reads as a reduction of about 6.02 dB. The outer maximum also turns the
    // -0.0 of an untouched block into plain zero.
    spool.add ({ std::max (0.0f, -decibels (lowestGain)), decibels (endGain) });
    framesInBlock = 0;
    lowestGain = endGain = 1.0f;
}

} // namespace quenvar::render

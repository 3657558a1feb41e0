/*
 * Cuts the audio it watches into frames of a fixed length and turns each frame's energy into a
 * gain and an input level, which go to a spool. Blocks may have another length than frames,
 * because the sums carry over from block to block. Once a forward and a backward track are filled,
 * they are read in step, one from its start and the other from its end.
 */
#include "render/RideTrack.h"

#include "base/Failure.h"

#include <cmath>

namespace quenvar::render
{
// With 10 samples and frames of 4, a forward track closes frames of 4, 4 and 2. The backward one
// must start with a frame of 2, so that its 2, 4 and 4 cover the same spans in reverse.
RideTrack::RideTrack (int frameLength, int firstFrameLength, const juce::File& spoolBeside)
    : frameSamples (frameLength), samplesLeftInFrame (firstFrameLength), spool (spoolBeside)
{
}

void RideTrack::observe (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output)
{
    numChannels = input.getNumChannels();

    for (int from = 0; from < input.getNumSamples();)
    {
        // Stops at the frame's end or the block's, whichever comes first, so that no frame sums
        // samples of the next.
        const auto count = std::min (samplesLeftInFrame, input.getNumSamples() - from);

        for (int channel = 0; channel < input.getNumChannels(); ++channel)
        {
            const auto* in = input.getReadPointer (channel, from);
            const auto* out = output.getReadPointer (channel, from);

            for (int i = 0; i < count; ++i)
            {
                inputSquares += static_cast<double> (in[i]) * in[i];
                outputSquares += static_cast<double> (out[i]) * out[i];
            }
        }

        from += count;
        samplesLeftInFrame -= count;
        samplesInFrame += count;

        if (samplesLeftInFrame == 0)
        {
            closeFrame();
            samplesLeftInFrame = frameSamples;
        }
    }
}

void RideTrack::closeFrame()
{
    // Below this the ratio says more about rounding than about the gain.
    constexpr double audibleSquares = 1.0e-14;

    // Four times the energy gives about 6.02 dB. A silent output is passed over too, as its
    // logarithm would be minus infinity.
    if (inputSquares > audibleSquares && outputSquares > 0.0)
        lastGainDb = static_cast<float> (10.0 * std::log10 (outputSquares / inputSquares));

    const auto meanSquare = inputSquares / (static_cast<double> (samplesInFrame) * numChannels);
    // The 1.0e-12 keeps digital silence at -120 dB.
    spool.add ({ lastGainDb, static_cast<float> (10.0 * std::log10 (meanSquare + 1.0e-12)) });
    ++framesClosed;
    inputSquares = 0.0;
    outputSquares = 0.0;
    samplesInFrame = 0;
}

void RideTrack::finish()
{
    // Audio that ends on a frame's edge has nothing left to close, and a frame of no samples would
    // divide by zero.
    if (samplesInFrame > 0)
        closeFrame();
}

TwoRides::TwoRides (RideTrack& forward, RideTrack& backward, double framesPerSecond)
    : forwardTrack (forward), backwardTrack (backward), perSecond (framesPerSecond)
{
}

void TwoRides::rewind()
{
    // Must run before the first next(), which reads through both optionals unchecked.
    forwardFrames.emplace (forwardTrack.frames());
    backwardFrames.emplace (backwardTrack.frames());
}

RideFrame TwoRides::next()
{
    const auto forward = forwardFrames->next();
    const auto backward = backwardFrames->next();

    if (! forward.has_value() || ! backward.has_value())
        throw Failure { "the look-ahead ride's two tracks of frames differ in length" };

    return { forward->gainDb, backward->gainDb, forward->inputLevelDb };
}

} // namespace quenvar::render

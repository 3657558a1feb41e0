/*
 * Turns a block into the floats a reader would get back after the samples had been stored in the
 * given format. Floating-point formats pass the caller's block through; integer ones go through
 * the quantiser, or have their low bits cut off, and return to floats in a member buffer. That
 * result holds only until the next call of of().
 */
#include "audio-files/StoredSamples.h"

#include "audio-files/IntegerSamples.h"

#include <limits>

namespace quenvar::render
{
// The mask covers the bits below the stored width: 24 bits give (1 << 8) - 1 = 255. At 32 bits
// nothing is dropped.
StoredSamples::StoredSamples (const SampleFormat& sampleFormat, int numChannels)
    : floatingPoint (sampleFormat.floatingPoint),
      droppedBitsMask (bitsPerSampleOf (sampleFormat) >= 32 ? 0 : (1 << (32 - bitsPerSampleOf (sampleFormat))) - 1),
      quantiser (quantiserFor (sampleFormat, numChannels))
{
}

const juce::AudioBuffer<float>& StoredSamples::of (const juce::AudioBuffer<float>& block)
{
    if (floatingPoint)
        return block;

    const auto numSamples = block.getNumSamples();
    stored.setSize (block.getNumChannels(), numSamples, false, false, true);
    const auto* const* quantised = quantiser != nullptr ? quantiser->quantise (block, numSamples) : nullptr;
    integers.resize (static_cast<size_t> (numSamples));

    for (int channel = 0; channel < block.getNumChannels(); ++channel)
    {
        const auto* samples = quantised != nullptr ? quantised[channel] : integers.data();

        // The writers keep the high bits of JUCE's full-scale integers (an arithmetic shift).
        if (quantised == nullptr)
        {
            floatsToFullScaleIntegers (block.getReadPointer (channel), integers.data(), numSamples);

            // With the mask 0xff, 0x12345678 becomes 0x12345600; negative values go down, -1 to
            // -256.
            for (auto& sample : integers)
                sample &= ~droppedBitsMask;
        }

        // As JUCE's readers turn the file's integers into floats.
        juce::FloatVectorOperations::convertFixedToFloat (stored.getWritePointer (channel),
                                                          samples,
                                                          1.0f / static_cast<float> (std::numeric_limits<int>::max()),
                                                          numSamples);
    }

    return stored;
}

} // namespace quenvar::render

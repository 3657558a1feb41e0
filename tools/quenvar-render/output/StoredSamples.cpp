#include "output/StoredSamples.h"

#include "output/IntegerSamples.h"

#include <limits>

namespace quenvar::render
{
namespace
{
    // As JUCE's readers turn the file's integers into floats (convertFixedToFloat's arithmetic),
    // in the same pass that drops the bits the width does not keep; eight at a time on processors
    // with AVX2, the same arithmetic.
    __attribute__ ((target_clones ("avx2", "default"))) void integersToFloats (const int* integers,
                                                                               int keptBits,
                                                                               float* floats,
                                                                               int numSamples) noexcept
    {
        const auto scale = 1.0f / static_cast<float> (std::numeric_limits<int>::max());

        for (int i = 0; i < numSamples; ++i)
            floats[i] = static_cast<float> (integers[i] & keptBits) * scale;
    }
} // namespace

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
        auto keptBits = ~0;

        // The writers keep the high bits of JUCE's full-scale integers (an arithmetic shift).
        if (quantised == nullptr)
        {
            floatsToFullScaleIntegers (block.getReadPointer (channel), integers.data(), numSamples);
            keptBits = ~droppedBitsMask;
        }

        integersToFloats (samples, keptBits, stored.getWritePointer (channel), numSamples);
    }

    return stored;
}

} // namespace quenvar::render

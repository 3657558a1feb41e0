/*
 * Fixes how a render's samples are stored and what metadata goes with them. The constructor
 * settles the width once and records this render in the metadata, and quantiserFor decides whether
 * a quantiser stands between the floats and the integers. integersOf then serves each block,
 * through that quantiser or through the object's own reused buffers.
 */
#include "output/OutputEncoding.h"

#include "output/IntegerSamples.h"

namespace quenvar::render
{
namespace
{
    constexpr int lossyCodingBits = 16; // what the coding history had for a lossy output, as ever

    // Below 24 bits, rounding the plug-in's float output leaves an error that follows the signal.
    constexpr int ditherBelowBits = 24;
    constexpr int integerWavBits = 32; // the plug-in's floats rounded to 32-bit integers
} // namespace

int bitsPerSampleOf (const SampleFormat& sampleFormat)
{
    return sampleFormat.floatingPoint ? 32 : sampleFormat.bitsPerSample.value_or (defaultBitsPerSample);
}

OutputEncoding::OutputEncoding (const juce::String& codecName,
                                bool lossyCodec,
                                const SampleFormat& sampleFormat,
                                double sampleRateHz,
                                int numChannels,
                                const AudioMetadata& metadata)
    : bits (lossyCodec ? lossyCodingBits : bitsPerSampleOf (sampleFormat)),
      floatSamples (sampleFormat.floatingPoint),
      lossy (lossyCodec)
{
    // A lossy output is described with 0 bits, while the bits member still holds 16.
    OutputDescription description { sampleRateHz, numChannels, lossy ? 0 : bits, floatSamples };
    description.codec = codecName;
    metadataToWrite = withLevellingRecorded (metadata, description);

    if (! lossy)
        quantiser = quantiserFor (sampleFormat, numChannels);
}

std::unique_ptr<Quantiser> quantiserFor (const SampleFormat& sampleFormat, int numChannels)
{
    const auto bits = bitsPerSampleOf (sampleFormat);

    // With dither asked for, 16 bits get a quantiser with dither and 32 bits one that only rounds;
    // 24 bits and floats get none.
    if (sampleFormat.floatingPoint || (bits >= ditherBelowBits && bits != integerWavBits))
        return nullptr;

    return std::make_unique<Quantiser> (bits, sampleFormat.dither && bits < ditherBelowBits, numChannels);
}

const int** OutputEncoding::integersOf (const juce::AudioBuffer<float>& block, int numSamples)
{
    if (quantiser != nullptr)
        return quantiser->quantise (block, numSamples);

    // The floats as full-scale integers, made several at a time.
    const auto perChannel = static_cast<size_t> (numSamples);
    // Sized for all channels before any pointer is taken, as a later resize could move the data.
    // With 512 samples, channel 1 starts at index 512.
    integers.resize (perChannel * static_cast<size_t> (block.getNumChannels()));
    integerChannels.clear();

    for (int channel = 0; channel < block.getNumChannels(); ++channel)
    {
        auto* destination = integers.data() + static_cast<size_t> (channel) * perChannel;
        floatsToFullScaleIntegers (block.getReadPointer (channel), destination, numSamples);
        integerChannels.push_back (destination);
    }

    // A null pointer ends the channel list.
    integerChannels.push_back (nullptr);
    return integerChannels.data();
}

juce::String OutputEncoding::describe() const
{
    if (lossy)
        return {};

    if (floatSamples)
        return "32-bit float";

    // The quantiser exists here: the constructor makes one for any lossless integer width below
    // 24.
    if (bits < ditherBelowBits)
        return juce::String (bits) + "-bit, " + (quantiser->dithers() ? "TPDF dither" : "no dither");

    return juce::String (bits) + "-bit";
}

} // namespace quenvar::render

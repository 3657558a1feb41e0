// Integer WAV samples to floats without JUCE's reader: they must be the floats JUCE's WAV reader
// and juce::AudioFormatReader::read give for the same bytes, bit for bit, or a render reads its
// input differently from one run of the tool to the next.
#include "audio-files/PcmSamples.h"
#include "rigs/PcmWavBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace
{
using quenvar::render::wavPcmToFloats;
using quenvar::test::wavBytes;
using quenvar::test::WavLayout;

// The floats JUCE's own reader gives for a file of these frames.
juce::AudioBuffer<float> readByJuce (const juce::MemoryBlock& file, int numChannels, int numFrames)
{
    std::unique_ptr<juce::AudioFormatReader> reader (
        juce::WavAudioFormat().createReaderFor (new juce::MemoryInputStream (file, false), true));
    juce::AudioBuffer<float> samples (numChannels, numFrames);

    if (reader == nullptr || ! reader->read (&samples, 0, numFrames, 0, true, true))
        ADD_FAILURE() << "JUCE's reader cannot read the test file";

    return samples;
}

// Every edge of the integer grid at each width (the extremes, zero, the steps either side of it,
// the bytes with only their top bits set) and then random bytes.
std::vector<unsigned char> testSamples (int bytesPerSample, int numSamples)
{
    std::vector<unsigned char> bytes;
    const auto add = [&] (juce::int64 value)
    {
        for (int i = 0; i < bytesPerSample; ++i)
            bytes.push_back (static_cast<unsigned char> (value >> (8 * i)));
    };

    const auto top = (juce::int64 { 1 } << (8 * bytesPerSample - 1)) - 1;
    const auto offset = bytesPerSample == 1 ? 128 : 0; // 8-bit WAV samples are unsigned

    for (const auto value : { top, -top - 1, juce::int64 { 0 }, juce::int64 { 1 }, juce::int64 { -1 }, top - 1,
                              -top, juce::int64 { 0x40 }, juce::int64 { -0x80 } })
        add (value + offset);

    std::mt19937 random (static_cast<unsigned> (bytesPerSample));

    while (bytes.size() < static_cast<std::size_t> (numSamples * bytesPerSample))
        bytes.push_back (static_cast<unsigned char> (random()));

    bytes.resize (static_cast<std::size_t> (numSamples * bytesPerSample));
    return bytes;
}

// Each width and channel count, every length up to 41 frames from several starts in the same
// bytes, so that the eight-, four- and one-at-a-time paths and their joins all run on edge values.
TEST (PcmSamples, AreTheFloatsJucesReaderGivesForEveryWidthChannelCountAndLength)
{
    constexpr int numFrames = 64;

    for (const int bytesPerSample : { 1, 2, 3, 4 })
        for (const int numChannels : { 1, 2, 3 })
        {
            const auto samples = testSamples (bytesPerSample, numFrames * numChannels);
            const auto expected = readByJuce (wavBytes (WavLayout { numChannels, 8 * bytesPerSample }, samples),
                                              numChannels,
                                              numFrames);
            const auto frameBytes = static_cast<std::size_t> (bytesPerSample * numChannels);

            for (const int start : { 0, 1, 5, 9, 23 })
                for (int length = 0; start + length <= numFrames && length <= 41; ++length)
                {
                    // Past the frames to convert, a marker that a conversion reaching too far overwrites.
                    juce::AudioBuffer<float> converted (numChannels, length + 1);
                    converted.clear();

                    for (int channel = 0; channel < numChannels; ++channel)
                        converted.setSample (channel, length, 12345.0f);

                    wavPcmToFloats (samples.data() + static_cast<std::size_t> (start) * frameBytes,
                                    bytesPerSample,
                                    numChannels,
                                    converted.getArrayOfWritePointers(),
                                    length);

                    for (int channel = 0; channel < numChannels; ++channel)
                    {
                        SCOPED_TRACE (testing::Message() << bytesPerSample << " bytes, " << numChannels << " channels, "
                                                         << length << " frames from " << start << ", channel "
                                                         << channel);
                        EXPECT_EQ (0,
                                   std::memcmp (converted.getReadPointer (channel),
                                                expected.getReadPointer (channel, start),
                                                sizeof (float) * static_cast<std::size_t> (length)));
                        EXPECT_EQ (12345.0f, converted.getSample (channel, length));
                    }
                }
        }
}

// The conversion of the extremes, worked out by hand: full scale is 1 only at the negative end.
TEST (PcmSamples, ScaleEachWidthsExtremesByTwoToTheMinusThirtyOne)
{
    struct Case
    {
        int bytesPerSample;
        std::vector<unsigned char> sample;
        float expected;
    };

    const Case cases[] = {
        { 1, { 0x00 }, -1.0f },
        { 1, { 0xff }, 127.0f / 128.0f },
        { 1, { 0x80 }, 0.0f },
        { 2, { 0x00, 0x80 }, -1.0f },
        { 2, { 0xff, 0x7f }, 32767.0f / 32768.0f },
        { 2, { 0x01, 0x00 }, 0x1.0p-15f },
        { 3, { 0xff, 0xff, 0xff }, -0x1.0p-23f },
        { 3, { 0xff, 0xff, 0x7f }, 8388607.0f / 8388608.0f },
        { 4, { 0x00, 0x00, 0x00, 0x80 }, -1.0f },
        { 4, { 0xff, 0xff, 0xff, 0x7f }, 1.0f }, // rounds up to 2^31 as a float
        { 4, { 0x01, 0x00, 0x00, 0x00 }, 0x1.0p-31f },
    };

    for (const auto& c : cases)
    {
        float converted = 0.0f;
        float* channels[] = { &converted };
        wavPcmToFloats (c.sample.data(), c.bytesPerSample, 1, channels, 1);
        EXPECT_EQ (c.expected, converted) << c.bytesPerSample << " bytes";
    }
}
} // namespace

// The samples as a lossless file stores them, worked out without the file: they must be what a
// reader gets back from the file the sink wrote, sample for sample, or the render's figures "as
// written" are not.
#include "output/IntegerSamples.h"
#include "output/OutputFormats.h"
#include "input/Source.h"
#include "output/StoredSamples.h"
#include "rigs/ScratchFolder.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace
{
using namespace quenvar::render;

class StoredSamplesFiles : public quenvar::test::ScratchFolderTest
{
protected:
    StoredSamplesFiles() : ScratchFolderTest ("quenvar-stored-samples-")
    {
    }
};

// Stereo noise at levels from -120 dB to beyond full scale, exact full scale, the steps either
// side of the 24-bit grid's top, and a NaN, which integer formats store as zero.
juce::AudioBuffer<float> testSignal (int numSamples, bool withNaN)
{
    juce::AudioBuffer<float> signal (2, numSamples);
    std::mt19937 random (7);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < numSamples; ++i)
        {
            const auto levelDb = -120.0f + 126.0f * static_cast<float> ((i / 500) % 8) / 7.0f;
            signal.setSample (channel, i, uniform (random) * juce::Decibels::decibelsToGain (levelDb));
        }

    const float edges[] = { 1.0f, -1.0f, 1.5f, -1.5f, 1.0f - 0x1.0p-24f, -1.0f + 0x1.0p-24f, 1.0f - 0x1.0p-23f,
                            0x1.0p-24f, -0x1.0p-24f, 0.5f * 0x1.0p-23f, 1.5f * 0x1.0p-23f, 0.5f * 0x1.0p-15f };
    int at = 100;

    for (const auto edge : edges)
    {
        signal.setSample (0, at, edge);
        signal.setSample (1, at + 1, -edge);
        at += 3;
    }

    if (withNaN)
        signal.setSample (1, at, std::numeric_limits<float>::quiet_NaN());

    return signal;
}

// What juce::AudioFormatWriter makes of a float for its integer formats.
int integerForJucesWriters (float sample)
{
    const double value = sample;

    if (value != value)
        return 0;

    if (value <= -1.0)
        return std::numeric_limits<int>::min();

    if (value >= 1.0)
        return std::numeric_limits<int>::max();

    return juce::roundToInt (std::numeric_limits<int>::max() * value);
}

// The conversion every integer file goes through, against juce::AudioFormatWriter's own: eight,
// four and one at a time (every length up to 40, from every start), so that each of its paths
// meets the edges and the noise.
TEST (FullScaleIntegers, AreWhatJucesWritersMakeOfTheFloats)
{
    const auto signal = testSignal (4000, false);
    std::vector<float> floats (signal.getReadPointer (0), signal.getReadPointer (0) + signal.getNumSamples());

    for (const auto edge : { 0.0f, -0.0f, 1.0e-30f, -1.0e-30f, 1.0e30f, -1.0e30f, 0.99999994f, -0.99999994f })
        floats.push_back (edge);

    // Full scale and the floats either side of it, where the clipping takes over from the rounding.
    for (const auto edge : { 1.0f, -1.0f, 1.0000001f, -1.0000001f, 2.0f, -2.0f })
        floats.push_back (edge);

    floats.push_back (std::numeric_limits<float>::infinity());
    floats.push_back (-std::numeric_limits<float>::infinity());
    floats.push_back (std::numeric_limits<float>::quiet_NaN());

    const auto check = [&] (int start, int length)
    {
        std::vector<int> converted (static_cast<size_t> (length));
        floatsToFullScaleIntegers (floats.data() + start, converted.data(), length);

        for (int i = 0; i < length; ++i)
            ASSERT_EQ (converted[static_cast<size_t> (i)],
                       integerForJucesWriters (floats[static_cast<size_t> (start + i)]))
                << "sample " << start + i << " (" << floats[static_cast<size_t> (start + i)] << ") of " << length
                << " from " << start;
    };

    const auto total = static_cast<int> (floats.size());
    check (0, total);

    for (int length = 1; length <= 40; ++length)
        for (int start = total - 60; start + length <= total; ++start)
            check (start, length);
}

// Eight samples under full scale are converted in one go, and eight with one at or over it, or
// not a number, the long way: one such sample in every lane in turn, among the halfway products
// (0.5, and 0x1.fffffep-2, whose product in double lies halfway) and the smallest magnitudes.
TEST (FullScaleIntegers, TakeTheLongWayForEightWithOneOutOfRangeWhereverItFalls)
{
    const float inRange[] = { 0.5f, -0.5f, 0x1.fffffep-2f, -0x1.fffffep-2f, -0.0f, 1.0e-40f, -1.0e-40f, 0.99999994f };
    const float outOfRange[] = { -1.0f,
                                 1.0f,
                                 std::numeric_limits<float>::quiet_NaN(),
                                 -std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity() };
    std::vector<float> floats (std::begin (inRange), std::end (inRange));

    for (const auto odd : outOfRange)
    {
        for (size_t lane = 0; lane < std::size (inRange); ++lane)
        {
            floats.insert (floats.end(), std::begin (inRange), std::end (inRange));
            floats[floats.size() - std::size (inRange) + lane] = odd;
        }
    }

    std::vector<int> converted (floats.size());
    floatsToFullScaleIntegers (floats.data(), converted.data(), static_cast<int> (floats.size()));

    for (size_t i = 0; i < floats.size(); ++i)
        ASSERT_EQ (converted[i], integerForJucesWriters (floats[i])) << "sample " << i << " (" << floats[i] << ")";
}

TEST_F (StoredSamplesFiles, AreWhatAReaderGetsBackFromTheWrittenFile)
{
    struct Case
    {
        const char* format;
        std::optional<int> bits;
        bool floatOutput;
        bool dither;
    };

    const Case cases[] = {
        { "wav", std::nullopt, false, true }, // 24 bits, JUCE's own conversion
        { "wav", 16, false, true },           { "wav", 16, false, false }, { "wav", 32, false, true },
        { "wav", std::nullopt, true, true },  { "aiff", 16, false, true }, { "aiff", 24, false, true },
        { "flac", 16, false, true },          { "flac", 24, false, true },
    };
    constexpr int numSamples = 4000;

    for (const auto& test : cases)
    {
        SCOPED_TRACE (juce::String (test.format) + " " + juce::String (test.bits.value_or (0)) +
                      (test.floatOutput ? " float" : "") + (test.dither ? " dither" : ""));
        const auto* format = findOutputFormatByName (test.format);
        ASSERT_NE (format, nullptr);
        const auto target = file (juce::String ("out.") + test.format);
        const OutputSettings settings { target, false, test.bits, test.floatOutput, test.dither };
        const auto signal = testSignal (numSamples, ! test.floatOutput);
        StreamInfo stream;
        stream.sampleRateHz = 48000.0;
        stream.numChannels = 2;
        stream.lengthInSamples = numSamples;

        // Written and worked out in pieces cut differently: the dither must not follow the cuts.
        const auto cutInto = [&signal] (int pieceLength, auto&& takePiece)
        {
            for (int start = 0; start < numSamples; start += pieceLength)
            {
                const auto length = std::min (pieceLength, numSamples - start);
                const juce::AudioBuffer<float> piece (
                    const_cast<float* const*> (signal.getArrayOfReadPointers()), 2, start, length);
                takePiece (piece, start);
            }
        };

        {
            auto sink = makeOutputSink (*format, stream, settings);
            cutInto (1500, [&sink] (const juce::AudioBuffer<float>& piece, int) { sink->write (piece); });
            sink->commit();
        }

        juce::AudioBuffer<float> expected (2, numSamples);
        StoredSamples stored (sampleFormatOf (settings), 2);
        cutInto (512,
                 [&] (const juce::AudioBuffer<float>& piece, int start)
                 {
                     const auto& asStored = stored.of (piece);

                     for (int channel = 0; channel < 2; ++channel)
                         expected.copyFrom (channel, start, asStored, channel, 0, piece.getNumSamples());
                 });

        const auto source = openSource (target);
        juce::AudioBuffer<float> read (2, numSamples + 10);
        ASSERT_EQ (source->read (read), numSamples);
        int differing = 0;

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < numSamples; ++i)
                if (read.getSample (channel, i) != expected.getSample (channel, i) && differing++ < 5)
                    ADD_FAILURE() << "channel " << channel << ", sample " << i << " (" << signal.getSample (channel, i)
                                  << "): read " << read.getSample (channel, i) << ", worked out "
                                  << expected.getSample (channel, i);

        EXPECT_EQ (differing, 0);
    }
}

} // namespace

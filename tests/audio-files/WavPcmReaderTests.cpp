// Integer WAV files read from their bytes instead of through JUCE's reader: the same floats for
// every block, wherever the data starts, past the data the file holds and past its length; and
// JUCE's reader keeps the files whose layout this does not read.
#include "audio-files/Source.h"
#include "audio-files/WavPcmReader.h"
#include "rigs/PcmWavBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace
{
using quenvar::test::wavBytes;
using quenvar::test::WavLayout;

std::vector<unsigned char> randomBytes (std::size_t count, unsigned seed)
{
    std::mt19937 random (seed);
    std::vector<unsigned char> bytes (count);

    for (auto& byte : bytes)
        byte = static_cast<unsigned char> (random());

    return bytes;
}

std::unique_ptr<juce::AudioFormatReader> juceReader (const juce::MemoryBlock& file)
{
    return std::unique_ptr<juce::AudioFormatReader> (
        juce::WavAudioFormat().createReaderFor (new juce::MemoryInputStream (file, false), true));
}

::testing::AssertionResult sameSamples (const juce::AudioBuffer<float>& actual,
                                        const juce::AudioBuffer<float>& expected,
                                        int numFrames)
{
    for (int channel = 0; channel < expected.getNumChannels(); ++channel)
        for (int i = 0; i < numFrames; ++i)
            if (std::memcmp (actual.getReadPointer (channel, i), expected.getReadPointer (channel, i), sizeof (float)) != 0)
                return ::testing::AssertionFailure() << "channel " << channel << " frame " << i << ": "
                                                     << actual.getSample (channel, i) << " instead of "
                                                     << expected.getSample (channel, i);

    return ::testing::AssertionSuccess();
}

// Reads of a file from the reader and from JUCE's, block by block where the table says.
struct ReadCase
{
    const char* name;
    WavLayout layout;
    int framesHeld;     // in the file's bytes
    int framesDeclared; // by its data chunk
    juce::MemoryBlock trailingChunks;
};

juce::MemoryBlock secondDataChunk()
{
    juce::MemoryOutputStream chunk;
    chunk.write ("data", 4);
    chunk.writeInt (600);
    const auto bytes = randomBytes (600, 99);
    chunk.write (bytes.data(), bytes.size());
    return chunk.getMemoryBlock();
}

TEST (WavPcmReader, GivesJucesFloatsForEveryBlockOfTheFilesItReads)
{
    const ReadCase cases[] = {
        { "16-bit stereo", { 2, 16 }, 4099, 4099, {} },
        { "16-bit mono", { 1, 16 }, 4099, 4099, {} },
        { "24-bit stereo", { 2, 24 }, 3001, 3001, {} },
        { "24-bit mono", { 1, 24 }, 3001, 3001, {} },
        { "8-bit unsigned stereo", { 2, 8 }, 2001, 2001, {} },
        { "32-bit five channels", { 5, 32 }, 999, 999, {} },
        // The data chunk claims more than the file holds: JUCE's reader gives zero bytes, which
        // are -1 in 8-bit WAV, and its bytes end in the middle of a frame.
        { "8-bit cut short", { 1, 8 }, 1500, 1700, {} },
        { "24-bit cut short", { 2, 24 }, 1500, 1700, {} },
        // JUCE's reader takes the last data chunk it finds.
        { "two data chunks", { 2, 16 }, 1000, 1000, secondDataChunk() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto frameBytes = static_cast<std::size_t> (c.layout.numChannels * c.layout.bitsPerSample / 8);
        auto samples = randomBytes (frameBytes * static_cast<std::size_t> (c.framesHeld), 5);
        juce::MemoryBlock file;

        if (c.framesHeld < c.framesDeclared)
        {
            samples.resize (samples.size() - 1);
            file = wavBytes (c.layout, samples, static_cast<juce::int64> (frameBytes) * c.framesDeclared);
        }
        else
            file = wavBytes (c.layout, samples, -1, c.trailingChunks);

        const auto reference = juceReader (file);
        auto read = juceReader (file);
        ASSERT_NE (nullptr, reference);
        const auto pcm = quenvar::render::WavPcmReader::readerFor (*read);
        ASSERT_NE (nullptr, pcm);
        const auto length = reference->lengthInSamples;

        // From the start, in the middle, across the end of the data and of the length, past both.
        const std::pair<juce::int64, int> reads[] = {
            { 0, static_cast<int> (length) }, { 1, 7 }, { 333, 1025 }, { length - 5, 13 }, { length + 3, 4 },
        };

        for (const auto& [start, numFrames] : reads)
        {
            SCOPED_TRACE (testing::Message() << numFrames << " frames from " << start);
            juce::AudioBuffer<float> expected (c.layout.numChannels, numFrames);
            juce::AudioBuffer<float> actual (c.layout.numChannels, numFrames);
            expected.clear();

            for (int channel = 0; channel < c.layout.numChannels; ++channel)
                juce::FloatVectorOperations::fill (actual.getWritePointer (channel), 777.0f, numFrames);

            ASSERT_TRUE (reference->read (&expected, 0, numFrames, start, true, true));
            pcm->read (actual, numFrames, start);
            EXPECT_TRUE (sameSamples (actual, expected, numFrames));
        }
    }
}

TEST (WavPcmReader, LeavesToJucesReaderTheFilesWhoseSamplesItDoesNotRead)
{
    // Floats; a frame the header makes 19 bytes for nine 16-bit samples; a single frame.
    juce::MemoryBlock floats;
    {
        // The writer owns its stream and finishes the file as it goes.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (new juce::MemoryOutputStream (floats, false), 48000.0, 2, 32, {}, 0));
        ASSERT_NE (nullptr, writer);
        juce::AudioBuffer<float> silence (2, 100);
        silence.clear();
        writer->writeFromAudioSampleBuffer (silence, 0, 100);
    }

    const juce::MemoryBlock files[] = {
        floats,
        wavBytes (WavLayout { 9, 16, 48000, 72, 48000 * 19 }, randomBytes (19 * 50, 3)),
        wavBytes (WavLayout { 2, 16 }, randomBytes (4, 3)),
    };

    for (const auto& file : files)
    {
        auto reader = juceReader (file);
        ASSERT_NE (nullptr, reader);
        EXPECT_EQ (nullptr, quenvar::render::WavPcmReader::readerFor (*reader));
    }
}

// Through the source the tool opens, which reads them so, in the pipeline's blocks.
TEST (WavPcmReader, ReadsTheToolsIntegerWavInputsAsJucesReaderDoes)
{
    for (const auto& layout : { WavLayout { 2, 16 }, WavLayout { 1, 24 }, WavLayout { 2, 8 } })
    {
        const auto framesHeld = 70001;
        const auto file = wavBytes (layout, randomBytes (static_cast<std::size_t> (framesHeld * layout.numChannels * layout.bitsPerSample / 8), 11));
        const auto reference = juceReader (file);
        ASSERT_NE (nullptr, reference);
        juce::AudioBuffer<float> expected (layout.numChannels, framesHeld);
        ASSERT_TRUE (reference->read (&expected, 0, framesHeld, 0, true, true));

        auto source = quenvar::render::openSource (std::make_unique<juce::MemoryInputStream> (file, false),
                                                   juce::File ("/nonexistent/input.wav"));
        juce::AudioBuffer<float> all (layout.numChannels, framesHeld);
        int position = 0;

        for (;;)
        {
            juce::AudioBuffer<float> block (layout.numChannels, 32768);
            const auto count = source->read (block);

            if (count == 0)
                break;

            ASSERT_LE (position + count, framesHeld);

            for (int channel = 0; channel < layout.numChannels; ++channel)
                all.copyFrom (channel, position, block, channel, 0, count);

            position += count;
        }

        EXPECT_EQ (framesHeld, position);
        EXPECT_TRUE (sameSamples (all, expected, framesHeld)) << layout.bitsPerSample << " bits";
    }
}
} // namespace

// Integer WAV output without JUCE's per-sample conversion: every file must be the one JUCE's own
// WAV writer writes for the same samples, byte for byte, header, metadata chunks and padding
// included, and past 4 GiB the same RF64 header.
#include "audio-files/WavPcmWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace
{
using quenvar::render::wavHeaderFor;
using quenvar::render::WavPcmWriter;

// Values for each chunk JUCE's writer makes of metadata (bext, LIST INFO with an odd-length
// title, cue points and their labels), as the tool gives it.
juce::StringPairArray someMetadata()
{
    juce::StringPairArray values;
    values.set (juce::WavAudioFormat::bwavDescription, "A take");
    values.set (juce::WavAudioFormat::bwavOriginator, "Quenvar");
    values.set (juce::WavAudioFormat::bwavTimeReference, "123456789");
    values.set (juce::WavAudioFormat::riffInfoTitle, "Odd");
    values.set (juce::WavAudioFormat::riffInfoArtist, "Someone");
    values.set ("NumCuePoints", "2");
    values.set ("Cue0Identifier", "1");
    values.set ("Cue0Offset", "7");
    values.set ("Cue1Identifier", "2");
    values.set ("Cue1Offset", "4000");
    values.set ("NumCueLabels", "1");
    values.set ("CueLabel0Identifier", "1");
    values.set ("CueLabel0Text", "Here");
    return values;
}

struct Format
{
    int bitsPerSample;
    int numChannels;
    bool metadata;
};

std::unique_ptr<juce::AudioFormatWriter> juceWriter (juce::OutputStream* stream, const Format& format)
{
    return std::unique_ptr<juce::AudioFormatWriter> (
        juce::WavAudioFormat().createWriterFor (stream,
                                                48000.0,
                                                static_cast<unsigned int> (format.numChannels),
                                                format.bitsPerSample,
                                                format.metadata ? someMetadata() : juce::StringPairArray(),
                                                0));
}

std::unique_ptr<juce::AudioFormatWriter> pcmWriter (juce::OutputStream* stream, const Format& format)
{
    return WavPcmWriter::create (stream,
                                 48000.0,
                                 format.numChannels,
                                 format.bitsPerSample,
                                 format.metadata ? someMetadata() : juce::StringPairArray());
}

using MakeWriter = std::unique_ptr<juce::AudioFormatWriter> (*) (juce::OutputStream*, const Format&);

// The file a writer makes of the frames, given to it in runs of uneven lengths (from one frame to
// more than the pieces it packs at a time), so that every join between its fast and slow paths
// and its pieces falls somewhere.
template <typename WriteRun>
juce::MemoryBlock writtenBy (MakeWriter makeWriter, const Format& format, int numFrames, WriteRun&& writeRun)
{
    juce::MemoryBlock file;
    auto stream = std::make_unique<juce::MemoryOutputStream> (file, false);
    auto writer = makeWriter (stream.get(), format);

    if (writer == nullptr)
    {
        ADD_FAILURE() << "no writer for " << format.bitsPerSample << " bits";
        return {};
    }

    stream.release();
    const int runs[] = { 1, 3, 4103, 8, 5, 9000 };

    for (size_t start = 0, run = 0; static_cast<int> (start) < numFrames; ++run)
    {
        const auto length = std::min (runs[run % std::size (runs)], numFrames - static_cast<int> (start));
        EXPECT_TRUE (writeRun (*writer, static_cast<int> (start), length));
        start += static_cast<size_t> (length);
    }

    writer.reset();
    return file;
}

// Full-scale integers: the extremes, zero and the values either side of each width's steps (where
// keeping the top bits and rounding would differ), then random ones.
std::vector<std::vector<int>> testIntegers (int numChannels, int numFrames)
{
    const int edges[] = { std::numeric_limits<int>::max(),
                          std::numeric_limits<int>::min(),
                          0,
                          1,
                          -1,
                          0x7f,
                          -0x80,
                          0xff,
                          -0x100,
                          0x8000,
                          -0x8001,
                          0x7fffff,
                          -0x800000,
                          0x1000000 };
    std::mt19937 random (7);
    std::vector<std::vector<int>> channels (static_cast<size_t> (numChannels));

    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < numFrames; ++i)
            channels[static_cast<size_t> (channel)].push_back ((i + channel) < static_cast<int> (std::size (edges))
                                                                   ? edges[i + channel]
                                                                   : static_cast<int> (random()));

    return channels;
}

// Floats at and beyond full scale, NaN and infinities, values halfway between two steps of
// each width, the smallest ones, then random ones.
juce::AudioBuffer<float> testFloats (int numChannels, int numFrames)
{
    const float edges[] = { 1.0f,
                            -1.0f,
                            1.5f,
                            -1.5f,
                            std::nextafter (1.0f, 0.0f),
                            std::nextafter (-1.0f, 0.0f),
                            std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            0.0f,
                            -0.0f,
                            0.5f / 32768.0f,
                            1.5f / 32768.0f,
                            -0.5f / 8388608.0f,
                            0.5f / 128.0f,
                            std::numeric_limits<float>::denorm_min(),
                            1.0e-30f };
    std::mt19937 random (11);
    std::uniform_real_distribution<float> uniform (-1.1f, 1.1f);
    juce::AudioBuffer<float> floats (numChannels, numFrames);

    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < numFrames; ++i)
            floats.setSample (channel,
                              i,
                              (i + channel) < static_cast<int> (std::size (edges)) ? edges[i + channel]
                                                                                   : uniform (random));

    return floats;
}

// Each width, channel count (mono and stereo have fast paths; three and six channels are
// written with a channel mask), length (none; one frame; an odd number of odd-sized frames,
// which needs a padding byte; more than two pieces), with and without metadata, and with every
// channel given or the last one left out (silent, as JUCE writes it).
TEST (WavPcmWriter, WritesTheFileJucesWavWriterWritesForEveryWidthLayoutLengthAndMetadata)
{
    for (const auto bits : { 8, 16, 24, 32 })
        for (const auto channels : { 1, 2, 3, 6 })
            for (const auto frames : { 0, 1, 7, 9001 })
                for (const auto metadata : { false, true })
                    for (const auto channelsGiven : { channels, std::max (1, channels - 1) })
                    {
                        SCOPED_TRACE (testing::Message()
                                      << bits << " bits, " << channels << " channels (" << channelsGiven << " given), "
                                      << frames << " frames" << (metadata ? ", metadata" : ""));
                        const Format format { bits, channels, metadata };
                        const auto integers = testIntegers (channelsGiven, frames);
                        const auto writeRun = [&] (juce::AudioFormatWriter& writer, int start, int length)
                        {
                            std::vector<const int*> run;

                            for (const auto& channel : integers)
                                run.push_back (channel.data() + start);

                            run.push_back (nullptr);
                            return writer.write (run.data(), length);
                        };

                        const auto expected = writtenBy (juceWriter, format, frames, writeRun);
                        const auto written = writtenBy (pcmWriter, format, frames, writeRun);
                        ASSERT_GT (expected.getSize(), 44u);
                        EXPECT_EQ (written, expected);
                    }
}

// Floats go straight to the file's bytes: they must be what JUCE's conversion makes of them.
TEST (WavPcmWriter, StoresFloatsAsJucesWriterConvertsThem)
{
    for (const auto bits : { 8, 16, 24 })
        for (const auto channels : { 1, 2, 3 })
            for (const auto frames : { 1, 9001 })
            {
                SCOPED_TRACE (testing::Message()
                              << bits << " bits, " << channels << " channels, " << frames << " frames");
                const Format format { bits, channels, false };
                const auto floats = testFloats (channels, frames);
                const auto view = [&] (int start, int length)
                {
                    return juce::AudioBuffer<float> (const_cast<float* const*> (floats.getArrayOfReadPointers()),
                                                     channels,
                                                     start,
                                                     length);
                };

                const auto expected =
                    writtenBy (juceWriter,
                               format,
                               frames,
                               [&] (juce::AudioFormatWriter& writer, int start, int length)
                               { return writer.writeFromAudioSampleBuffer (view (start, length), 0, length); });
                const auto written = writtenBy (
                    pcmWriter,
                    format,
                    frames,
                    [&] (juce::AudioFormatWriter& writer, int start, int length)
                    { return dynamic_cast<WavPcmWriter&> (writer).writeFloats (view (start, length), length); });
                EXPECT_EQ (written, expected);
            }
}

struct KeptBytes
{
    juce::MemoryBlock header;
    juce::uint64 length = 0;
};

// Keeps what is written over the first bytes (the header) and how long the stream gets, and
// nothing else, so that a writer can be taken past 4 GiB without the disk.
class HeaderKeepingStream : public juce::OutputStream
{
public:
    explicit HeaderKeepingStream (KeptBytes& bytesToKeep) : kept (bytesToKeep)
    {
    }

    bool write (const void* data, size_t numBytes) override
    {
        for (size_t i = 0; i < numBytes && position + i < kept.header.getSize(); ++i)
            kept.header[position + i] = static_cast<const char*> (data)[i];

        position += numBytes;
        kept.length = std::max (kept.length, position);
        return true;
    }

    void flush() override
    {
    }

    bool setPosition (juce::int64 newPosition) override
    {
        position = static_cast<juce::uint64> (newPosition);
        return true;
    }

    juce::int64 getPosition() override
    {
        return static_cast<juce::int64> (position);
    }

private:
    KeptBytes& kept;
    juce::uint64 position = 0;
};

// The header and length of a file of numFrames frames of silence, as the writer leaves it.
KeptBytes writtenFor (MakeWriter makeWriter, const Format& format, juce::int64 numFrames)
{
    constexpr int framesPerRun = 1 << 20;
    const std::vector<int> silence (framesPerRun, 0);
    std::vector<const int*> channels (static_cast<size_t> (format.numChannels), silence.data());
    channels.push_back (nullptr);

    KeptBytes kept { juce::MemoryBlock (4096, true) }; // more than any of these headers takes
    auto writer = makeWriter (new HeaderKeepingStream (kept), format);

    for (juce::int64 start = 0; start < numFrames; start += framesPerRun)
        EXPECT_TRUE (writer->write (channels.data(),
                                    static_cast<int> (std::min<juce::int64> (framesPerRun, numFrames - start))));

    writer.reset(); // writes the final header
    return kept;
}

// From 4 GiB of samples on, JUCE's writer turns the header into RF64's (a ds64 chunk with the
// sizes where the JUNK chunk was, the format chunk always extensible, the 32-bit sizes all ones):
// at exactly 4 GiB with a float-tagged format chunk, at an odd length that needs padding with
// metadata, and with a channel mask, whose format chunk was extensible already. One byte less
// than 4 GiB is still a RIFF file.
TEST (WavPcmWriter, WritesJucesRf64HeaderFromFourGiBOn)
{
    struct Case
    {
        Format format;
        juce::int64 frames;
    };

    const Case cases[] = { { { 32, 2, false }, juce::int64 { 1 } << 29 },
                           { { 24, 1, true }, 1431655767 },
                           { { 24, 3, true }, 477218589 },
                           { { 24, 5, false }, 286331153 } };

    for (const auto& [format, frames] : cases)
    {
        SCOPED_TRACE (testing::Message() << format.bitsPerSample << " bits, " << format.numChannels << " channels, "
                                         << frames << " frames");
        const auto expected = writtenFor (juceWriter, format, frames);
        const auto written = writtenFor (pcmWriter, format, frames);
        const auto dataBytes = static_cast<juce::uint64> (frames * format.numChannels * format.bitsPerSample / 8);
        const auto rf64 = dataBytes >= (juce::uint64 { 1 } << 32);
        ASSERT_EQ (juce::String::fromUTF8 (static_cast<const char*> (expected.header.getData()), 4),
                   rf64 ? "RF64" : "RIFF");
        EXPECT_EQ (written.header, expected.header);
        EXPECT_EQ (written.length, expected.length);
        EXPECT_EQ (expected.length % 2, 0u);
        EXPECT_GT (expected.length, dataBytes);
    }
}

} // namespace

// The tool's WAV and AIFF writers, judged by ffmpeg's decode of what they wrote: every width,
// layout and length, with and without the chunks of a tagged input, and floats as they are stored.
#include "metadata/ContainerFiles.h"
#include "output/AiffHeader.h"
#include "output/AiffWriter.h"
#include "output/IntegerSamples.h"
#include "output/WavWriter.h"
#include "rigs/ExternalAudioTools.h"
#include "rigs/ScratchFolder.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
using namespace quenvar::render;
using quenvar::testing::ffmpeg;
using quenvar::testing::probe;

// The tags are chosen to strain the chunk writing: the iXML text has 33 characters, an odd number,
// and the coding history ends in a line break that must come back intact.
AudioMetadata taggedInput()
{
    AudioMetadata metadata;
    metadata.broadcast = BroadcastInfo { "A take", "Quenvar", {}, {}, {}, 123456789, "A=PCM,F=48000\r\n" };
    metadata[Tag::title] = "Odd";
    metadata[Tag::artist] = "Someone";
    metadata.cuePoints = { { 1, 7, 0, "Here" }, { 2, 4000, 300, "Region" } };
    metadata.ixml = "<BWFXML><SCENE>4</SCENE></BWFXML>";
    return metadata;
}

// Full-scale integers across the whole range, both ends included.
std::vector<std::vector<int>> randomIntegers (int numChannels, int numSamples)
{
    // The fixed seed gives the same samples on each run. One generator feeds the channels in turn,
    // so they differ and a writer that swapped them would be caught.
    std::mt19937 random (7);
    std::vector<std::vector<int>> channels (static_cast<size_t> (numChannels));

    for (auto& channel : channels)
    {
        // The generator gives 32-bit unsigned values, and the cast wraps the upper half to
        // negative integers: 0xffffffff becomes -1.
        for (int i = 0; i < numSamples; ++i)
            channel.push_back (static_cast<int> (random()));

        // The two extremes need two places, so the one-sample case keeps its random value.
        if (numSamples > 2)
        {
            // The largest integer shows whether a narrow width cuts or rounds: at 16 bits,
            // 0x7fffffff must be stored as 0x7fff, where rounding up would step past full scale.
            channel[0] = std::numeric_limits<int>::max();
            channel[1] = std::numeric_limits<int>::min();
        }
    }

    return channels;
}

// Each case goes through writeFile and then, in most checks, decodedByFfmpeg. Both reuse fixed
// names in the scratch folder, so a file they return holds good only until the next call.
class WavWriterFiles : public quenvar::test::ScratchFolderTest
{
protected:
    WavWriterFiles() : ScratchFolderTest ("quenvar-wav-writer-test-")
    {
    }

    // ffmpeg's decode as 32-bit integers, interleaved.
    std::vector<int> decodedByFfmpeg (const juce::File& wav) const
    {
        const auto raw = file ("decoded.raw");
        // Without this, a decode that failed would hand back the samples of the case before.
        // EXPECT_TRUE does not stop the method, so a failure gives an empty vector, which the
        // caller's size check rejects.
        raw.deleteFile();
        EXPECT_TRUE (ffmpeg ({ "-i", wav.getFullPathName(), "-f", "s32le", raw.getFullPathName() }));
        juce::MemoryBlock bytes;
        raw.loadFileAsData (bytes);
        // Four bytes make one sample. They are copied as they stand, so the host must be
        // little-endian like the s32le data.
        std::vector<int> samples (bytes.getSize() / 4);
        std::memcpy (samples.data(), bytes.getData(), samples.size() * 4);
        return samples;
    }

    // The callback gets the open writer and returns whether its write succeeded; finish() must
    // follow it, once all the samples are in.
    template <typename Write>
    juce::File
    writeFile (const PcmSampleLayout& layout, const AudioMetadata& metadata, Write&& write, bool aiff = false) const
    {
        const auto written = file (aiff ? "written.aiff" : "written.wav");
        // juce::FileOutputStream starts at the end of a file that exists, so an old one would be
        // added to, not replaced.
        written.deleteFile();
        // Declared before the writer, which holds on to it, so that it is destroyed after it. Its
        // destructor flushes what is buffered, and the file is complete when the caller opens it.
        juce::FileOutputStream out (written);
        EXPECT_TRUE (out.openedOk());
        // The two branches need one common type, so the AIFF one names the base class.
        const auto writer =
            aiff ? std::unique_ptr<PcmWriter> (AiffWriter::forFile (out, layout, aiffChunksFor (metadata)))
                 : WavWriter::forFile (out, layout, wavChunksFor (metadata));
        EXPECT_TRUE (write (*writer));
        EXPECT_TRUE (writer->finish());
        return written;
    }
};

// AIFF's frames are big-endian and its sizes too; its writer takes the widths the table offers.
TEST_F (WavWriterFiles, FfmpegDecodesTheTopBitsOfEveryWidthLayoutAndLengthWithOrWithoutChunks)
{
    QUENVAR_REQUIRE_FFMPEG();

    for (const auto aiff : { false, true })
        for (const auto bits : { 16, 24, 32 })
            for (const auto numChannels : { 1, 2 })
                for (const auto numSamples : { 1, 4097, 9001 })
                    for (const auto tagged : { false, true })
                    {
                        if (aiff && bits == 32)
                            continue;

                        SCOPED_TRACE (juce::String (aiff ? "AIFF, " : "WAV, ") + juce::String (bits) + " bits, " +
                                      juce::String (numChannels) + " channels, " + juce::String (numSamples) +
                                      " samples" + (tagged ? ", tagged" : ""));
                        const auto integers = randomIntegers (numChannels, numSamples);
                        // The writer takes one pointer per channel, not interleaved samples. The
                        // pointers lead into integers, which must stay alive and unchanged until
                        // the write is done.
                        std::vector<const int*> channels;

                        for (const auto& channel : integers)
                            channels.push_back (channel.data());

                        const auto written = writeFile (
                            { 48000.0, numChannels, bits, false },
                            tagged ? taggedInput() : AudioMetadata {},
                            [&] (PcmWriter& writer) { return writer.writeIntegers (channels.data(), numSamples); },
                            aiff);

                        // Chunks in both formats take up an even number of bytes: one mono sample
                        // of 24 bits is 3 bytes and needs a fourth as padding.
                        EXPECT_EQ (written.getSize() % 2, 0) << "odd data is padded";
                        juce::FileInputStream header (written);
                        // The size follows the four-character identifier and counts what comes
                        // after these first 8 bytes, little-endian in RIFF and big-endian in FORM.
                        // A file of 60 bytes would state 52.
                        header.setPosition (4);
                        EXPECT_EQ (aiff ? header.readIntBigEndian() : header.readInt(), written.getSize() - 8)
                            << "the RIFF or FORM size counts every chunk";
                        const auto decoded = decodedByFfmpeg (written);
                        // Stops here on a mismatch, as the loop below indexes the source by the
                        // decoded position.
                        ASSERT_EQ (decoded.size(), static_cast<size_t> (numSamples * numChannels));
                        // The mask of the bits that survive: 24-bit files drop 8, which gives
                        // 0xffffff00, 16-bit files give 0xffff0000, and at 32 bits it is all ones.
                        const auto droppedBits = static_cast<unsigned> (32 - bits);
                        const auto kept = ~((1u << droppedBits) - 1u) | (bits == 32 ? ~0u : 0u);

                        // ffmpeg's output is interleaved, so with two channels decoded sample 5 is
                        // channel 1, frame 2. ffmpeg fills the bits below the file's width with
                        // zeros, hence the masked source.
                        for (size_t i = 0; i < decoded.size(); ++i)
                            ASSERT_EQ (static_cast<unsigned> (decoded[i]),
                                       static_cast<unsigned> (integers[i % static_cast<size_t> (numChannels)]
                                                                      [i / static_cast<size_t> (numChannels)]) &
                                           kept)
                                << i;

                        if (tagged)
                        {
                            const auto tags = probe (written).tags;
                            EXPECT_EQ (tags["title"], "Odd");
                            // AIFF has an author chunk where RIFF has an artist entry, and ffmpeg
                            // names the tag after it.
                            EXPECT_EQ (tags[aiff ? "author" : "artist"], "Someone");
                        }

                        if (tagged && ! aiff)
                        {
                            const auto tags = probe (written).tags;
                            EXPECT_EQ (tags["time_reference"], "123456789");
                            EXPECT_EQ (tags["coding_history"], "A=PCM,F=48000\r\n");
                            const auto ixml = containers::readRiffChunk (written, "iXML");
                            // An assertion, since the next line dereferences the optional.
                            ASSERT_TRUE (ixml.has_value()) << "after the data";
                            EXPECT_EQ (containers::textOf (*ixml), taggedInput().ixml);
                        }
                    }
}

TEST_F (WavWriterFiles, StoresFloatsAsTheyAreOrAsTheTopBitsOfTheirFullScaleIntegers)
{
    QUENVAR_REQUIRE_FFMPEG();
    constexpr int numSamples = 5000;
    juce::AudioBuffer<float> audio (1, numSamples);
    juce::Random random (3);

    // The range is -1.2 up to 1.2, so about one sample in six is beyond full scale: the float file
    // must keep it, the 24-bit file must clip it.
    for (int i = 0; i < numSamples; ++i)
        audio.setSample (0, i, random.nextFloat() * 2.4f - 1.2f); // past full scale too

    std::vector<int> fullScale (numSamples);
    floatsToFullScaleIntegers (audio.getReadPointer (0), fullScale.data(), numSamples);

    for (const auto floatSamples : { true, false })
    {
        SCOPED_TRACE (floatSamples ? "float" : "24-bit");
        const auto wav = writeFile ({ 44100.0, 1, floatSamples ? 32 : 24, floatSamples },
                                    {},
                                    [&] (PcmWriter& writer)
                                    { return writer.writeFloats (audio.getArrayOfReadPointers(), numSamples); });
        const auto raw = file ("floats.raw");
        raw.deleteFile();
        ASSERT_TRUE (
            ffmpeg ({ "-i", wav.getFullPathName(), "-f", floatSamples ? "f32le" : "s32le", raw.getFullPathName() }));
        juce::MemoryBlock bytes;
        raw.loadFileAsData (bytes);
        ASSERT_EQ (bytes.getSize(), static_cast<size_t> (numSamples) * 4);
        // Both formats have four bytes a sample, so floats are compared as bit patterns too, with
        // no tolerance.
        const auto* decoded = static_cast<const int*> (bytes.getData());

        for (int i = 0; i < numSamples; ++i)
        {
            int expected;

            if (floatSamples)
                std::memcpy (&expected, audio.getReadPointer (0) + i, 4);
            else
                expected = static_cast<int> (static_cast<unsigned> (fullScale[static_cast<size_t> (i)]) & 0xffffff00u);

            ASSERT_EQ (decoded[i], expected) << i;
        }
    }
}

// The common chunk's rate is an 80-bit extended float: these are the bytes every AIFF at these
// rates holds.
TEST (AiffHeader, CommonChunkHoldsTheRateAsAnExtendedFloat)
{
    // Two bytes of exponent, biased by 16383, then eight of mantissa with its leading one written
    // out. For 44100, 0x400e is 16398, an exponent of 15, and 0xac44 is 44100 itself. 8000 has
    // exponent 12, so its 0x1f40 moves up three bits to 0xfa00. 11025.5 shows that a fraction
    // survives.
    const std::pair<double, const char*> rates[] = {
        { 8000.0, "400bfa00000000000000" },  { 44100.0, "400eac44000000000000" }, { 48000.0, "400ebb80000000000000" },
        { 96000.0, "400fbb80000000000000" }, { 11025.5, "400cac46000000000000" },
    };

    for (const auto& [rateHz, expected] : rates)
    {
        SCOPED_TRACE (rateHz);
        const auto header = aiffFileHeader ({ rateHz, 2, 16, false }, {}, 0);
        // The rate starts at byte 28: 12 bytes of FORM header, 8 of chunk header, then channels
        // (2), frames (4) and width (2). With its 10 bytes that makes the 38 required here before
        // reading.
        ASSERT_GE (header.getSize(), 38u);
        EXPECT_EQ (juce::String::toHexString (static_cast<const char*> (header.getData()) + 28, 10, 0), expected);
    }
}

} // namespace

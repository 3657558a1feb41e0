// The output room's codec sink writing .m4a, driven in-process with blocks cut across the encoder's frames,
// judged by ffmpeg's decode of the file and by the tool's own reading of it (the input room).
#include "input/CodecFixtures.h"
#include "rigs/AudioAlignment.h"
#include "rigs/ScratchFolder.h"

#include "base/Failure.h"
#include "input/CodecSource.h"
#include "output/CodecSink.h"
#include "output/OutputFormats.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{
using namespace quenvar::render;

constexpr double rateHz = 48000.0;

enum class M4aCodec
{
    aac,
    alac
};

// The coding the output table gives .m4a in the codec chosen.
CodecDescription m4aCoding (M4aCodec codec, double sampleRateHz = rateHz)
{
    OutputSettings written;
    written.codecName = codec == M4aCodec::alac ? "alac" : "aac";
    return findOutputFormatByName ("m4a")->coding (sampleRateHz, written);
}
constexpr int numSamples = 48000 + 777; // no whole number of AAC's 1024-sample or ALAC's 4096-sample frames
constexpr int oneMillisecondSamples = 48;
constexpr int mostLagSamples = 4;
constexpr int aacFrameSamples = 1024;

// Block lengths that fall short of a frame, straddle one and hold several.
const int blockLengths[] = { 1, 1023, 1025, 7, 4096, 5000, 333 };

struct SinkCase
{
    const char* name;
    M4aCodec codec;
    int bitsPerSample; // ALAC's; 0 for AAC
};

void PrintTo (const SinkCase& sinkCase, std::ostream* stream)
{
    *stream << sinkCase.name;
}

// Noise below a few kHz, where AAC at its default bitrate keeps the waveform, whose samples are
// whole steps of the width, as a lossless codec gets them, with the integers beside them
// left-justified in 32 bits.
struct SourceAudio
{
    juce::AudioBuffer<float> floats { 2, numSamples };
    std::vector<std::vector<int>> integers { 2, std::vector<int> (numSamples) };
};

SourceAudio makeSourceAudio (int bitsPerSample)
{
    SourceAudio source;
    juce::Random random (11);
    const auto shift = 32 - (bitsPerSample > 0 ? bitsPerSample : 24);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0, lowPassed = 0; i < numSamples; ++i)
        {
            const auto white = static_cast<int> ((random.nextFloat() - 0.5f) * static_cast<float> (1 << (31 - shift)));
            lowPassed += (white - lowPassed) / 16;
            const auto step = lowPassed;
            source.integers[static_cast<size_t> (channel)][static_cast<size_t> (i)] = step * (1 << shift);
            source.floats.setSample (channel, i, static_cast<float> (step) / static_cast<float> (1 << (31 - shift)));
        }

    return source;
}

// The settings for a case; an ALAC sink takes the source's integers as its rounding's output.
CodecSinkSettings settingsFor (const SinkCase& sinkCase, const SourceAudio& source, int& integersHandedOut)
{
    CodecSinkSettings settings;
    settings.sampleRateHz = rateHz;
    settings.numChannels = 2;
    settings.codec = m4aCoding (sinkCase.codec);
    settings.bitsPerSample = sinkCase.bitsPerSample;
    settings.tags = { { "title", "Episode 12" },
                      { "artist", "Jo Field" },
                      { "album", "Season 2" },
                      { "comment", "levelled" },
                      { "date", "2026-11-02" } };

    if (sinkCase.codec == M4aCodec::alac)
        settings.toIntegers =
            [&source, &integersHandedOut, pointers = std::vector<const int*> (3)] (const juce::AudioBuffer<float>&,
                                                                                   int length) mutable
        {
            for (size_t channel = 0; channel < 2; ++channel)
                pointers[channel] = source.integers[channel].data() + integersHandedOut;

            integersHandedOut += length;
            return pointers.data();
        };

    return settings;
}

void writeInBlocks (BlockSink& sink, const juce::AudioBuffer<float>& audio)
{
    for (int start = 0, block = 0; start < audio.getNumSamples(); ++block)
    {
        const auto length = std::min (blockLengths[static_cast<size_t> (block) % std::size (blockLengths)],
                                      audio.getNumSamples() - start);
        juce::AudioBuffer<float> piece (2, length);

        for (int channel = 0; channel < 2; ++channel)
            piece.copyFrom (channel, 0, audio, channel, start, length);

        sink.write (piece);
        start += length;
    }
}

// The file as ffmpeg decodes it, as 32-bit integers (16 bits come left-justified).
std::vector<std::int32_t> decodeIntegersWithFfmpeg (const juce::File& input, const juce::File& scratch)
{
    std::vector<std::int32_t> samples;

    if (! quenvar::testing::ffmpeg ({ "-i", input.getFullPathName(), "-f", "s32le", scratch.getFullPathName() }))
        return samples;

    juce::MemoryBlock bytes;
    scratch.loadFileAsData (bytes);
    samples.resize (bytes.getSize() / sizeof (std::int32_t));
    std::memcpy (samples.data(), bytes.getData(), samples.size() * sizeof (std::int32_t));
    return samples;
}

// The file as the tool itself reads an input.
juce::AudioBuffer<float> readAsTheToolDoes (const juce::File& input)
{
    const auto source = openCodecSource (input.createInputStream(), input.getFileName());
    return source != nullptr ? codec_test::readAll (*source) : juce::AudioBuffer<float>();
}

// The audio stream's length as ffprobe reads it from the container, in samples.
juce::int64 streamDurationSamples (const juce::File& input)
{
    const auto run = quenvar::testing::runExternal ({ "ffprobe",
                                                      "-v",
                                                      "error",
                                                      "-select_streams",
                                                      "a:0",
                                                      "-show_entries",
                                                      "stream=duration_ts",
                                                      "-of",
                                                      "csv=p=0",
                                                      input.getFullPathName() });
    EXPECT_EQ (run.exitCode, 0) << run.output;
    return run.output.trim().getLargeIntValue();
}

class M4aSinkTest : public quenvar::test::ScratchFolderTest, public ::testing::WithParamInterface<SinkCase>
{
protected:
    M4aSinkTest() : ScratchFolderTest ("quenvar-m4a-sink-test-")
    {
    }

    SourceAudio source = makeSourceAudio (GetParam().bitsPerSample);
    int integersHandedOut = 0;

    juce::File writeOut()
    {
        const auto target = file ("out.m4a");
        const auto sink = makeCodecSink (target, settingsFor (GetParam(), source, integersHandedOut));
        writeInBlocks (*sink, source.floats);
        sink->commit();
        return target;
    }
};

class M4aSinkRefusal : public quenvar::test::ScratchFolderTest
{
protected:
    M4aSinkRefusal() : ScratchFolderTest ("quenvar-m4a-refusal-test-")
    {
    }
};
} // namespace

// ALAC gives back every integer it was handed; AAC the source's waveform where it was, the
// encoder's delay dropped as the edit list says, as ffmpeg decodes the file and as the tool
// reads it. The edit list holds the source's length, which ffprobe reports and the tool reads;
// ffmpeg 5.1 decodes AAC to the end of its last frame (as it does its own .m4a), never further.
TEST_P (M4aSinkTest, DecodesToTheSourcesLengthInLineWithIt)
{
    QUENVAR_REQUIRE_FFMPEG();
    const auto written = writeOut();

    const auto byFfmpeg = codec_test::decodeWithFfmpeg (written, file ("decoded.raw"), 2);
    const auto byTheTool = readAsTheToolDoes (written);
    const auto lastFrameRestSamples = GetParam().codec == M4aCodec::aac ? aacFrameSamples - 1 : 0;

    EXPECT_EQ (streamDurationSamples (written), numSamples);
    EXPECT_NEAR (byTheTool.getNumSamples(), numSamples, oneMillisecondSamples);
    EXPECT_GE (byFfmpeg.getNumSamples(), numSamples - oneMillisecondSamples);
    EXPECT_LE (byFfmpeg.getNumSamples(), numSamples + lastFrameRestSamples);

    for (const auto* decoded : { &byFfmpeg, &byTheTool })
    {
        SCOPED_TRACE (decoded == &byFfmpeg ? "ffmpeg" : "the tool's reading");
        const auto alignment = align (source.floats, *decoded);
        EXPECT_LE (std::abs (alignment.lagSamples), mostLagSamples);
        EXPECT_GT (alignment.correlation, GetParam().codec == M4aCodec::aac ? 0.95 : 0.999999);
    }

    if (GetParam().codec == M4aCodec::alac)
    {
        const auto integers = decodeIntegersWithFfmpeg (written, file ("decoded.s32"));
        ASSERT_EQ (integers.size(), static_cast<size_t> (2 * numSamples));

        for (int i = 0; i < numSamples; ++i)
            for (int channel = 0; channel < 2; ++channel)
                ASSERT_EQ (integers[static_cast<size_t> (2 * i + channel)],
                           source.integers[static_cast<size_t> (channel)][static_cast<size_t> (i)])
                    << "sample " << i << " of channel " << channel;
    }
}

TEST_P (M4aSinkTest, CarriesItsTagsAsFfprobeReadsThem)
{
    QUENVAR_REQUIRE_FFMPEG();
    const auto tags = quenvar::testing::probe (writeOut()).tags;

    EXPECT_EQ (tags["title"], "Episode 12");
    EXPECT_EQ (tags["artist"], "Jo Field");
    EXPECT_EQ (tags["album"], "Season 2");
    EXPECT_EQ (tags["comment"], "levelled");
    EXPECT_EQ (tags["date"], "2026-11-02");
}

// Until commit() the file has a hidden name of its own; a sink given up leaves nothing at all.
TEST_P (M4aSinkTest, LeavesNothingUntilCommittedAndNothingWhenGivenUp)
{
    const auto target = file ("out.m4a");
    {
        const auto sink = makeCodecSink (target, settingsFor (GetParam(), source, integersHandedOut));
        writeInBlocks (*sink, source.floats);
        EXPECT_FALSE (target.exists());
    }

    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
}

INSTANTIATE_TEST_SUITE_P (Codecs,
                          M4aSinkTest,
                          ::testing::Values (SinkCase { "aac", M4aCodec::aac, 0 },
                                             SinkCase { "alac_16", M4aCodec::alac, 16 },
                                             SinkCase { "alac_24", M4aCodec::alac, 24 }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

// A rate AAC does not code is refused in one line, before anything is written.
TEST_F (M4aSinkRefusal, RefusesARateAacCannotCode)
{
    CodecSinkSettings settings;
    settings.sampleRateHz = 37800.0;
    settings.codec = m4aCoding (M4aCodec::aac, settings.sampleRateHz);

    try
    {
        makeCodecSink (file ("out.m4a"), settings);
        FAIL() << "37.8 kHz was taken";
    }
    catch (const Failure& failure)
    {
        EXPECT_TRUE (failure.message.startsWith ("AAC codes ")) << failure.message;
        EXPECT_TRUE (failure.message.contains ("48000")) << failure.message;
        EXPECT_FALSE (failure.message.containsChar ('\n'));
    }

    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
}

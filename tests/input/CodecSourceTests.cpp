// The source that reads through FFmpeg's libraries, in-process: each format's audio as ffmpeg's
// own decode has it, lined up with what was encoded; a file cut short; BW64.
#include "input/CodecFixtures.h"

#include "input/Source.h"
#include "input/CodecSource.h"
#include "rigs/AudioAlignment.h"
#include "rigs/ScratchFolder.h"

#include <gtest/gtest.h>

namespace
{
using quenvar::render::BlockSource;

std::unique_ptr<BlockSource> open (const juce::File& file)
{
    return quenvar::render::openCodecSource (file.createInputStream(), file.getFileName());
}

class CodecSourceFormat : public quenvar::test::ScratchFolderTest,
                          public ::testing::WithParamInterface<codec_test::CodecFormat>
{
protected:
    CodecSourceFormat() : ScratchFolderTest ("quenvar-codec-source-")
    {
    }
};
} // namespace

TEST_P (CodecSourceFormat, DecodesAsFfmpegDoesAndLinesUpWithTheSource)
{
    QUENVAR_REQUIRE_FFMPEG();
    const auto& format = GetParam();
    const auto source = file ("source.wav");
    const auto input = file (format.fileName);
    ASSERT_TRUE (codec_test::makeSource (source));
    ASSERT_TRUE (codec_test::encode (source, format, input));

    auto opened = open (input);
    ASSERT_NE (opened, nullptr);
    ASSERT_EQ (opened->info().numChannels, 2);
    EXPECT_EQ (opened->info().sampleRateHz, 48000.0);
    // Taken before the read, because a source may correct its length while it is read: the cut M4A
    // below declares one length when opened and another at its end.
    const auto declared = opened->info().lengthInSamples;
    const auto decoded = codec_test::readAll (*opened);
    // Asked after the read, so that a shortfall met anywhere up to the end would show here.
    EXPECT_FALSE (opened->truncation().has_value());

    if (declared != quenvar::render::StreamInfo::unknownLength)
    {
        EXPECT_EQ (declared, decoded.getNumSamples()) << "the length declared is the length delivered";
    }

    const auto reference = codec_test::decodeWithFfmpeg (input, file ("reference.raw"), 2);
    // The source WAV goes through the same ffmpeg decode to floats, so that it can be compared
    // like the other two. The count is checked before it serves as a yardstick.
    const auto original = codec_test::decodeWithFfmpeg (source, file ("source.raw"), 2);
    ASSERT_EQ (original.getNumSamples(), codec_test::sourceSamples);

    // A lag of up to 4 samples either way is accepted, about 0.08 ms at 48000 Hz. The correlation
    // has to exceed 0.999 even for lossy formats, as both sides decode the same encoded file.
    const auto againstFfmpeg = align (reference, decoded);
    EXPECT_LE (std::abs (againstFfmpeg.lagSamples), 4);
    EXPECT_GT (againstFfmpeg.correlation, 0.999);

    if (format.keepsSourceTiming)
    {
        EXPECT_NEAR (decoded.getNumSamples(), codec_test::sourceSamples, codec_test::oneMillisecondSamples);
        const auto againstSource = align (original, decoded);
        EXPECT_LE (std::abs (againstSource.lagSamples), 4) << "the encoder's delay is dropped";
        // A lossy encoder changes the waveform, so 0.8 is enough to show the same audio in the
        // right place; a lossless one has little more than rounding to account for.
        EXPECT_GT (againstSource.correlation, format.lossless ? 0.999999 : 0.8);
    }
    else
        EXPECT_NEAR (decoded.getNumSamples(), reference.getNumSamples(), codec_test::oneMillisecondSamples);

    // Lossless audio comes back sample for sample: to the step of 16 bits, what ALAC and FLAC
    // keep of the float source.
    if (! format.lossless)
        return;

    // The lengths are held only to a tolerance above, so the loop stops at the shorter of the two.
    // Samples are compared at the same index with no lag applied, so a shift is not forgiven here.
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < std::min (decoded.getNumSamples(), original.getNumSamples()); ++i)
            ASSERT_NEAR (decoded.getSample (channel, i), original.getSample (channel, i), 1.0f / 32768.0f)
                << channel << ", " << i;
}

INSTANTIATE_TEST_SUITE_P (NewFormats,
                          CodecSourceFormat,
                          testing::ValuesIn (codec_test::newFormats),
                          codec_test::caseName);
INSTANTIATE_TEST_SUITE_P (TodaysFormats,
                          CodecSourceFormat,
                          testing::ValuesIn (codec_test::todaysFormats),
                          codec_test::caseName);

namespace
{
class CodecSourceFile : public quenvar::test::ScratchFolderTest
{
protected:
    CodecSourceFile() : ScratchFolderTest ("quenvar-codec-file-")
    {
    }
};
} // namespace

// An M4A with its index in front, cut off in its audio: what there is is read, and the source
// knows both lengths.
TEST_F (CodecSourceFile, ReportsAnM4aCutShortWithBothLengths)
{
    QUENVAR_REQUIRE_FFMPEG();
    const auto input = file ("in.m4a");
    ASSERT_TRUE (codec_test::makeSource (file ("source.wav")));
    // The faststart flag moves the index in front of the audio. Without it the index would be
    // written last, and the cut would take it away and leave nothing to decode by.
    ASSERT_TRUE (codec_test::encodeWith (file ("source.wav"), "-c:a aac -movflags +faststart", input));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (input.loadFileAsData (bytes));
    ASSERT_TRUE (input.replaceWithData (bytes.getData(), bytes.getSize() / 2));

    auto opened = open (input);
    ASSERT_NE (opened, nullptr);
    EXPECT_EQ (opened->info().lengthInSamples, codec_test::sourceSamples);
    const auto decoded = codec_test::readAll (*opened);
    ASSERT_TRUE (opened->truncation().has_value());
    EXPECT_EQ (opened->truncation()->declaredSamples, codec_test::sourceSamples);
    EXPECT_EQ (opened->truncation()->foundSamples, decoded.getNumSamples());
    // The length declared at first gives way to the length found, while truncation() keeps both.
    EXPECT_EQ (opened->info().lengthInSamples, decoded.getNumSamples());
    // Half the bytes are not exactly half the samples, since the index takes its share and AAC
    // packets differ in size, so anything between a quarter and three quarters is accepted.
    EXPECT_GT (decoded.getNumSamples(), codec_test::sourceSamples / 4);
    EXPECT_LT (decoded.getNumSamples(), codec_test::sourceSamples * 3 / 4);
}

// BW64 is RF64 under another name: FFmpeg's libraries read its samples as they are.
TEST_F (CodecSourceFile, ReadsBw64SampleForSample)
{
    QUENVAR_REQUIRE_FFMPEG();
    const auto input = file ("in.wav");
    ASSERT_TRUE (codec_test::makeSource (file ("source.wav")));
    // The rf64 option forces the RF64 header even where the size does not call for it, and
    // pcm_f32le stores floats, so no rounding to integers gets in the way of an exact comparison.
    ASSERT_TRUE (codec_test::encodeWith (file ("source.wav"), "-c:a pcm_f32le -rf64 always", input));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (input.loadFileAsData (bytes));
    // Makes sure that the four bytes about to be overwritten are the form ID. The patch changes
    // nothing else and keeps the file's size.
    ASSERT_EQ (juce::String (static_cast<const char*> (bytes.getData()), 4), "RF64");
    bytes.copyFrom ("BW64", 0, 4);
    ASSERT_TRUE (input.replaceWithData (bytes.getData(), bytes.getSize()));

    // Goes through openSource and not the open helper, so that the way a BW64 file reaches its
    // reader is under test too.
    auto opened = quenvar::render::openSource (input);
    ASSERT_NE (opened, nullptr);
    EXPECT_EQ (opened->info().lengthInSamples, codec_test::sourceSamples);
    const auto decoded = codec_test::readAll (*opened);
    const auto original = codec_test::decodeWithFfmpeg (file ("source.wav"), file ("source.raw"), 2);
    ASSERT_EQ (decoded.getNumSamples(), original.getNumSamples());

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < decoded.getNumSamples(); ++i)
            ASSERT_EQ (decoded.getSample (channel, i), original.getSample (channel, i)) << channel << ", " << i;
}

// Packed 24-bit PCM is converted by the tool itself, eight samples at a time and then one by one:
// the same floats as ffmpeg's own decode, mono and stereo, in WAV, RF64 and W64, at lengths that
// leave a few samples over.
TEST_F (CodecSourceFile, ReadsPacked24BitSamplesAsFfmpegDecodesThem)
{
    QUENVAR_REQUIRE_FFMPEG();
    ASSERT_TRUE (codec_test::makeSource (file ("source.wav")));

    // 71997 frames are 8999 groups of eight with 5 left over; counted as stereo values, 143994,
    // they leave 2. 71995 mono samples leave 3. The 7 frames of the W64 case do not fill one group
    // of eight frames. The RF64 case is not trimmed.
    const std::pair<const char*, const char*> cases[] = {
        { "stereo.wav", "-c:a pcm_s24le -af atrim=end_sample=71997" },
        { "mono.wav", "-c:a pcm_s24le -ac 1 -af atrim=end_sample=71995" },
        { "stereo.rf64.wav", "-c:a pcm_s24le -rf64 always" },
        { "stereo.w64", "-c:a pcm_s24le -af atrim=end_sample=7" },
    };

    for (const auto& [name, options] : cases)
    {
        SCOPED_TRACE (name);
        const auto input = file (name);
        ASSERT_TRUE (codec_test::encodeWith (file ("source.wav"), options, input));
        auto opened = open (input);
        ASSERT_NE (opened, nullptr);
        const auto numChannels = opened->info().numChannels;
        const auto decoded = codec_test::readAll (*opened);
        const auto reference = codec_test::decodeWithFfmpeg (input, file ("reference.raw"), numChannels);
        // Two empty decodes would be equal and pass the loops below without comparing anything.
        // The lengths have to agree as well, because the reference is indexed by the decoded
        // count.
        ASSERT_GT (reference.getNumSamples(), 0);
        ASSERT_EQ (decoded.getNumSamples(), reference.getNumSamples());

        for (int channel = 0; channel < numChannels; ++channel)
            for (int i = 0; i < decoded.getNumSamples(); ++i)
                ASSERT_EQ (decoded.getSample (channel, i), reference.getSample (channel, i)) << channel << ", " << i;
    }
}

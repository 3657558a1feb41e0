// quenvar-render writing .m4a as a user runs it: ALAC holds what a WAV of the same width holds,
// the input's tags arrive, and what cannot be written is refused in one line, leaving nothing.
#include "input/CodecFixtures.h"
#include "rigs/RenderToolRig.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
class M4aRender : public render_test::RenderTool
{
protected:
    // 1.5 s of stereo pink noise at 48 kHz, with tags as a recorder or an editor writes them.
    juce::File makeTaggedSource()
    {
        const auto noise = file ("noise.wav");
        const auto source = file ("in.wav");
        EXPECT_TRUE (codec_test::makeSource (noise));
        EXPECT_TRUE (quenvar::testing::ffmpeg ({ "-i",
                                                 noise.getFullPathName(),
                                                 "-c:a",
                                                 "pcm_s24le",
                                                 "-metadata",
                                                 "title=Episode 12",
                                                 "-metadata",
                                                 "artist=Jo Field",
                                                 "-metadata",
                                                 "album=Season 2",
                                                 source.getFullPathName() }));
        noise.deleteFile();
        return source;
    }
};
} // namespace

// ALAC is lossless: decoded, it gives exactly the samples a WAV render of the same width holds,
// rounded and dithered alike.
TEST_F (M4aRender, AlacHoldsWhatAWavRenderOfTheSameWidthHolds)
{
    QUENVAR_REQUIRE_FFMPEG();
    const auto source = makeTaggedSource();

    for (const auto* bits : { "16", "24" })
    {
        SCOPED_TRACE (juce::String (bits) + " bits");
        const auto wav = runTool ({ source.getFullPathName(), file ("ref.wav").getFullPathName(), "--bits", bits });
        const auto alac = runTool (
            { source.getFullPathName(), file ("out.m4a").getFullPathName(), "--codec", "alac", "--bits", bits });
        ASSERT_EQ (wav.exitCode, 0) << wav.err;
        ASSERT_EQ (alac.exitCode, 0) << alac.err;
        EXPECT_TRUE (alac.out.contains (juce::String (bits) + "-bit")) << alac.out;

        const auto reference = codec_test::decodeWithFfmpeg (file ("ref.wav"), file ("ref.raw"), 2);
        const auto decoded = codec_test::decodeWithFfmpeg (file ("out.m4a"), file ("out.raw"), 2);
        ASSERT_EQ (decoded.getNumSamples(), codec_test::sourceSamples);
        ASSERT_EQ (reference.getNumSamples(), codec_test::sourceSamples);

        for (int channel = 0; channel < 2; ++channel)
            EXPECT_EQ (std::memcmp (decoded.getReadPointer (channel),
                                    reference.getReadPointer (channel),
                                    sizeof (float) * static_cast<size_t> (codec_test::sourceSamples)),
                       0)
                << "channel " << channel;
    }
}

TEST_F (M4aRender, CarriesTheInputsTagsInBothCodecs)
{
    QUENVAR_REQUIRE_FFMPEG();
    const auto source = makeTaggedSource();

    for (const auto* codec : { "aac", "alac" })
    {
        SCOPED_TRACE (codec);
        const auto run = runTool ({ source.getFullPathName(), file ("out.m4a").getFullPathName(), "--codec", codec });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        const auto tags = quenvar::testing::probe (file ("out.m4a")).tags;
        EXPECT_EQ (tags["title"], "Episode 12");
        EXPECT_EQ (tags["artist"], "Jo Field");
        EXPECT_EQ (tags["album"], "Season 2");
    }
}

// An MP4's index is written once its audio is known, by going back: standard output and a named
// pipe are refused before the input is read, with or without a loudness target, in one line.
TEST_F (M4aRender, RefusesAStreamInOneLineAndWritesNothing)
{
    QUENVAR_REQUIRE_FFMPEG();
    makeTaggedSource();
    ASSERT_EQ (mkfifo (file ("pipe").getFullPathName().toRawUTF8(), 0600), 0);

    // Text under an audio name would fail the render as it is read, with another line.
    ASSERT_TRUE (file ("text.wav").replaceWithText ("not audio"));

    struct Refusal
    {
        juce::StringArray arguments;
        juce::String named; // as the line names the output
    };
    const Refusal refusals[] = {
        { { "in.wav", "-", "--format", "m4a" }, "standard output" },
        { { "in.wav", "-", "--format", "m4a", "--preset", "podcast" }, "standard output" },
        { { "in.wav", "-", "--format", "m4a", "--codec", "alac" }, "standard output" },
        { { "text.wav", "-", "--format", "m4a", "--preset", "podcast" }, "standard output" },
        { { "text.wav", file ("pipe").getFullPathName(), "--format", "m4a", "--loudness-target", "-16" },
          file ("pipe").getFullPathName() },
    };

    for (const auto& refusal : refusals)
    {
        SCOPED_TRACE (refusal.arguments.joinIntoString (" "));
        auto arguments = refusal.arguments;
        arguments.set (0, file (arguments[0]).getFullPathName());
        const auto run = runTool (arguments, {}, 20.0);

        EXPECT_EQ (run.exitCode, 2);
        EXPECT_EQ (run.err,
                   juce::String ("quenvar-render: cannot write m4a to ") + refusal.named +
                       ", as it must go back to finish its header; use wav, flac, ogg, opus or mp3\n");
        EXPECT_EQ (run.out, "");
        EXPECT_EQ (filesInFolder(), juce::StringArray ({ "in.wav", "pipe", "text.wav" }));
    }
}

// A disk that fills up as the file is written or as its index goes in front: the tool's one line,
// exit status 1, and neither the output nor its temporary left behind.
TEST_F (M4aRender, ADiskThatFillsUpLeavesNoFile)
{
    ASSERT_TRUE (
        render_test::writeWav (file ("in.wav"),
                               render_test::alternatingNoise (2, static_cast<int> (6.0 * render_test::sampleRateHz)),
                               16));

    for (const auto* codec : { "aac", "alac" })
    {
        SCOPED_TRACE (codec);
        const auto run = runShell ("trap '' XFSZ; ulimit -f 100; \"$QUENVAR_RENDER\" in.wav out.m4a --codec " +
                                   juce::String (codec));

        EXPECT_EQ (run.exitCode, 1);
        EXPECT_EQ (run.err, "quenvar-render: cannot write out.m4a (is the disk full?)\n");
        EXPECT_EQ (filesInFolder(), juce::StringArray ({ "in.wav" }));
    }
}

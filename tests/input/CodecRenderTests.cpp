// quenvar-render on the inputs that FFmpeg's libraries read for it, run as a user runs it: by
// name and through a pipe, the render as long as the source; what it refuses, in one line.
#include "input/CodecFixtures.h"

#include "rigs/RenderToolRig.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
class CodecRender : public render_test::RenderTool, public ::testing::WithParamInterface<codec_test::CodecFormat>
{
protected:
    // The length the render must have: the source's where the container keeps its timing, else
    // what ffmpeg itself decodes.
    int expectedSamples (const juce::File& input)
    {
        return GetParam().keepsSourceTiming
                   ? codec_test::sourceSamples
                   : codec_test::decodeWithFfmpeg (input, file ("reference.raw"), 2).getNumSamples();
    }
};

class CodecRefusal : public render_test::RenderTool
{
};
} // namespace

TEST_P (CodecRender, RendersTheSourcesLengthByNameOnStandardInputAndThroughAPipe)
{
    QUENVAR_REQUIRE_FFMPEG();
    const auto input = file (GetParam().fileName);
    ASSERT_TRUE (codec_test::makeSource (file ("source.wav")));
    ASSERT_TRUE (codec_test::encode (file ("source.wav"), GetParam(), input));
    const auto expected = expectedSamples (input);

    // Standard input redirected from the file can seek, as the file itself can.
    juce::StringArray commands { "\"$QUENVAR_RENDER\" " + input.getFileName() + " out.wav",
                                 "\"$QUENVAR_RENDER\" - out.wav < " + input.getFileName() };

    if (GetParam().streamable)
        commands.add ("cat " + input.getFileName() + " | \"$QUENVAR_RENDER\" - out.wav");

    for (const auto& command : commands)
    {
        SCOPED_TRACE (command);
        file ("out.wav").deleteFile();
        const auto run = runShell (command + " --quiet", 60.0);
        EXPECT_EQ (run.exitCode, 0) << run.err;
        EXPECT_EQ (run.err, "");
        const auto rendered = render_test::readAudio (file ("out.wav"));
        EXPECT_EQ (rendered.getNumChannels(), 2);
        EXPECT_NEAR (rendered.getNumSamples(), expected, codec_test::oneMillisecondSamples);
    }
}

// Damage as a copy cut short, a disk's bad sector or a broken header leaves it: the tool renders
// what it can (saying so where the audio ends short of the length declared) or stops with its one
// line, at once, and no line of the library's own reaches standard error.
TEST_P (CodecRender, RendersOrRefusesDamagedCopiesInOneLine)
{
    QUENVAR_REQUIRE_FFMPEG();
    ASSERT_TRUE (codec_test::makeSource (file ("source.wav")));
    const auto input = file (GetParam().fileName);
    ASSERT_TRUE (codec_test::encode (file ("source.wav"), GetParam(), input));
    juce::MemoryBlock intact;
    ASSERT_TRUE (input.loadFileAsData (intact));
    const auto size = intact.getSize();

    struct Damage
    {
        const char* name;
        size_t keptBytes;
        size_t overwrittenFrom, overwrittenTo;
    };
    const Damage damages[] = {
        { "cut at half", size / 2, 0, 0 },
        { "the middle third overwritten", size, size / 3, 2 * size / 3 },
        { "the header overwritten", size, 0, std::min<size_t> (64, size) },
    };
    juce::Random random (11);

    for (const auto& damage : damages)
    {
        SCOPED_TRACE (damage.name);
        auto bytes = intact;
        bytes.setSize (damage.keptBytes);

        for (auto i = damage.overwrittenFrom; i < damage.overwrittenTo; ++i)
            bytes[i] = static_cast<char> (random.nextInt (256));

        ASSERT_TRUE (input.replaceWithData (bytes.getData(), bytes.getSize()));
        file ("out.wav").deleteFile();
        const auto run = runShell ("\"$QUENVAR_RENDER\" " + input.getFileName() + " out.wav --quiet", 20.0);
        ASSERT_FALSE (run.timedOut) << "the tool hangs";
        ASSERT_TRUE (run.exitCode == 0 || run.exitCode == 1) << run.exitCode;
        EXPECT_EQ (run.err.trim().indexOfChar ('\n'), -1) << "one line: " << run.err;
        EXPECT_TRUE (run.err.isEmpty() || run.err.startsWith ("quenvar-render: " + input.getFileName())) << run.err;
        EXPECT_EQ (file ("out.wav").exists(), run.exitCode == 0);
    }
}

INSTANTIATE_TEST_SUITE_P (NewFormats, CodecRender, testing::ValuesIn (codec_test::newFormats), codec_test::caseName);

// An episode's tags come along into the levelled file.
TEST_F (CodecRefusal, KeepsTheTagsOfAnM4a)
{
    QUENVAR_REQUIRE_FFMPEG();
    ASSERT_TRUE (codec_test::makeSource (file ("source.wav")));
    ASSERT_TRUE (codec_test::encodeWith (file ("source.wav"),
                                         "-c:a aac -metadata title=Episode-12 -metadata artist=The-Hosts",
                                         file ("in.m4a")));

    const auto run = runTool ({ file ("in.m4a").getFullPathName(), file ("out.wav").getFullPathName(), "--quiet" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto tags = quenvar::testing::probe (file ("out.wav")).tags;
    EXPECT_EQ (tags["title"], "Episode-12");
    EXPECT_EQ (tags["artist"], "The-Hosts");
}

// Each refusal: exit status 1, one line on standard error and nothing else, no output left, and
// at once (no read of the whole input first).
TEST_F (CodecRefusal, RefusesWithOneLineAndLeavesNoOutput)
{
    QUENVAR_REQUIRE_FFMPEG();
    ASSERT_TRUE (codec_test::makeSource (file ("source.wav")));
    const auto source = file ("source.wav");
    juce::StringArray film;
    film.addTokens ("-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v mpeg4", false);
    film.add (file ("silent-film.mp4").getFullPathName());
    ASSERT_TRUE (quenvar::testing::ffmpeg (film));
    ASSERT_TRUE (codec_test::encodeWith (source, "-c:a aac", file ("index-at-end.m4a")));
    const juce::String surround = "-af pan=5.1|c0=c0|c1=c1|c2=c0|c3=c1|c4=c0|c5=c1 -c:a ";
    ASSERT_TRUE (codec_test::encodeWith (source, surround + "aac", file ("surround.m4a")));
    ASSERT_TRUE (codec_test::encodeWith (source, surround + "libopus", file ("surround.mkv")));

    // A MOV of 16-bit samples whose sample description claims 65535 channels, the most its
    // field holds: stsd's version, flags and count, then the entry's size, coding, six reserved
    // bytes, its reference index, version, revision and vendor come before the count.
    juce::MemoryBlock pcm;
    ASSERT_TRUE (codec_test::encodeWith (source, "-c:a pcm_s16le", file ("pcm.mov")));
    ASSERT_TRUE (file ("pcm.mov").loadFileAsData (pcm));
    const auto* begin = static_cast<const char*> (pcm.getData());
    const char sampleDescriptions[] = "stsd";
    const auto* stsd = std::search (begin, begin + pcm.getSize(), sampleDescriptions, sampleDescriptions + 4);
    ASSERT_LT (stsd + 64, begin + pcm.getSize());
    const auto channelCount = static_cast<size_t> (stsd - begin) + 4 + 8 + 8 + 6 + 2 + 2 + 2 + 4;
    ASSERT_EQ (static_cast<std::uint8_t> (pcm[channelCount + 1]), 2);
    pcm[channelCount] = pcm[channelCount + 1] = static_cast<char> (0xff);
    ASSERT_TRUE (file ("crowd.mov").replaceWithData (pcm.getData(), pcm.getSize()));

    // A recording that stopped before its index was written.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file ("index-at-end.m4a").loadFileAsData (bytes));
    ASSERT_TRUE (file ("cut.m4a").replaceWithData (bytes.getData(), bytes.getSize() / 2));

    const std::pair<juce::String, juce::String> cases[] = {
        { "\"$QUENVAR_RENDER\" silent-film.mp4 out.wav", "silent-film.mp4 holds no audio stream" },
        { "cat silent-film.mp4 | \"$QUENVAR_RENDER\" - out.wav",
          "standard input holds an MP4 whose index follows its audio, which a pipe cannot carry; give its file name "
          "instead" },
        { "cat index-at-end.m4a | \"$QUENVAR_RENDER\" - out.wav",
          "standard input holds an MP4 whose index follows its audio, which a pipe cannot carry; give its file name "
          "instead" },
        { "\"$QUENVAR_RENDER\" cut.m4a out.wav",
          "cut.m4a is an MP4 without its index (moov) after its audio: the file is truncated" },
        { "\"$QUENVAR_RENDER\" surround.m4a out.wav",
          "surround.m4a has 6 channels; the plug-in takes mono or stereo only" },
        { "\"$QUENVAR_RENDER\" crowd.mov out.wav",
          "crowd.mov has 65535 channels; the plug-in takes mono or stereo only" },
        { "cat surround.mkv | \"$QUENVAR_RENDER\" - out.wav",
          "standard input has 6 channels; the plug-in takes mono or stereo only" },
    };

    for (const auto& [command, line] : cases)
    {
        SCOPED_TRACE (command);
        const auto run = runShell (command, 10.0);
        EXPECT_FALSE (run.timedOut);
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_EQ (run.err, "quenvar-render: " + line + "\n");
        EXPECT_FALSE (file ("out.wav").exists());
    }
}

// A pipe that delivers a file's start and then nothing: the tool, waiting for more, stops at
// SIGINT as it does between two blocks, and writes nothing.
TEST_F (CodecRefusal, StopsWaitingOnAPipeWhenInterrupted)
{
    QUENVAR_REQUIRE_FFMPEG();
    ASSERT_TRUE (codec_test::makeSource (file ("source.wav")));
    ASSERT_TRUE (codec_test::encodeWith (file ("source.wav"), "-c:a flac", file ("in.mkv")));

    const auto run = runShell ("mkfifo pipe; (head -c 3000 in.mkv; exec sleep 60) > pipe & writer=$!; "
                               "\"$QUENVAR_RENDER\" - out.wav < pipe & tool=$!; sleep 0.5; kill -INT $tool; "
                               "wait $tool; status=$?; kill $writer; exit $status",
                               20.0);
    EXPECT_FALSE (run.timedOut) << "the tool waits for the pipe";
    EXPECT_EQ (run.exitCode, 130) << run.err;
    EXPECT_EQ (run.err, "quenvar-render: interrupted; out.wav was not written\n");
    EXPECT_FALSE (file ("out.wav").exists());
}

// Float WAV and AIFF of 64 bits, as an editor exports them, and AIFF of 32-bit float: each renders
// by name, on standard input from the file and through a pipe exactly as ffmpeg's own decode of
// it (to 32-bit float) renders, to its length, with its title.
TEST_F (CodecRefusal, FloatWavAndAiffRenderAsFfmpegDecodesThemByNameAndOnStandardInput)
{
    QUENVAR_REQUIRE_FFMPEG();
    ASSERT_TRUE (codec_test::makeSource (file ("source.wav")));
    const auto tagged = juce::String (" -metadata title=Episode-12 -c:a ");
    ASSERT_TRUE (codec_test::encodeWith (file ("source.wav"), tagged + "pcm_f64le", file ("extensible.wav")));
    ASSERT_TRUE (codec_test::encodeWith (file ("source.wav"), tagged + "pcm_f64be", file ("double.aiff")));
    ASSERT_TRUE (codec_test::encodeWith (file ("source.wav"), tagged + "pcm_f32be", file ("single.aiff")));

    // ffmpeg writes 64-bit float in an extensible format chunk; the plain one has the float tag.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file ("extensible.wav").loadFileAsData (bytes));
    ASSERT_EQ (static_cast<std::uint8_t> (bytes[20]), 0xfe);
    bytes[20] = 3;
    bytes[21] = 0;
    ASSERT_TRUE (file ("plain.wav").replaceWithData (bytes.getData(), bytes.getSize()));

    // JUCE reads 32-bit float AIFF by name, and no AIFF's name chunk (NAME): its title is lost there.
    const std::pair<const char*, bool> inputs[] = { { "extensible.wav", true },
                                                    { "plain.wav", true },
                                                    { "double.aiff", true },
                                                    { "single.aiff", false } };

    for (const auto& [input, titledByName] : inputs)
    {
        SCOPED_TRACE (input);
        ASSERT_TRUE (codec_test::encodeWith (file (input), "-c:a pcm_f32le", file ("decoded.wav")));
        const auto reference = runShell ("exec \"$QUENVAR_RENDER\" decoded.wav reference.wav --float --quiet");
        ASSERT_EQ (reference.exitCode, 0) << reference.err;
        const auto expected = render_test::readAudio (file ("reference.wav"));
        ASSERT_EQ (expected.getNumSamples(), codec_test::sourceSamples);

        for (const auto& command : { "exec \"$QUENVAR_RENDER\" " + juce::String (input) + " out.wav",
                                     "exec \"$QUENVAR_RENDER\" - out.wav < " + juce::String (input),
                                     "cat " + juce::String (input) + " | \"$QUENVAR_RENDER\" - out.wav" })
        {
            SCOPED_TRACE (command);
            file ("out.wav").deleteFile();
            const auto run = runShell (command + " --float --quiet", 60.0);
            ASSERT_EQ (run.exitCode, 0) << run.err;
            EXPECT_EQ (run.err, "");
            const auto rendered = render_test::readAudio (file ("out.wav"));
            ASSERT_EQ (rendered.getNumSamples(), expected.getNumSamples());

            for (int channel = 0; channel < 2; ++channel)
                EXPECT_EQ (std::memcmp (rendered.getReadPointer (channel),
                                        expected.getReadPointer (channel),
                                        sizeof (float) * static_cast<size_t> (expected.getNumSamples())),
                           0);

            if (titledByName || command.contains (" - "))
            {
                EXPECT_EQ (quenvar::testing::probe (file ("out.wav")).tags["title"], "Episode-12");
            }
        }
    }
}

// Delivery to a loudness target, judged by ffmpeg's reading of the written files: the loudness
// and true peak a receiving end measures, and the report's figures beside them.
#include "rigs/Conversation.h"
#include "rigs/ExternalAudioTools.h"
#include "rigs/RenderToolRig.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>

namespace
{
using namespace render_test;

class Delivery : public RenderTool
{
};

// What ffmpeg's ebur128 filter (true and sample peak) reads in a file: its summary's figures.
struct Ebur128Reading
{
    std::optional<double> integratedLufs;
    std::optional<double> truePeakDbtp;
    std::optional<double> samplePeakDbfs;
};

// The number after label in the summary's section (its last occurrence).
std::optional<double> summaryFigure (const juce::String& summary, const juce::String& section, const char* label)
{
    const auto from = summary.lastIndexOf (section);

    if (from < 0)
        return std::nullopt;

    const auto at = summary.indexOf (from, label);

    if (at < 0)
        return std::nullopt;

    return summary.substring (at + juce::String (label).length()).trimStart().getDoubleValue();
}

Ebur128Reading readWithFfmpeg (const juce::File& file)
{
    const auto run = quenvar::testing::runExternal ({ "ffmpeg",
                                                      "-hide_banner",
                                                      "-nostdin",
                                                      "-i",
                                                      file.getFullPathName(),
                                                      "-af",
                                                      "ebur128=peak=true+sample",
                                                      "-f",
                                                      "null",
                                                      "-" });
    EXPECT_EQ (run.exitCode, 0) << run.output;
    const auto summary = run.output.fromLastOccurrenceOf ("Summary:", false, false);
    return { summaryFigure (summary, "Integrated loudness:", "I:"),
             summaryFigure (summary, "True peak:", "Peak:"),
             summaryFigure (summary, "Sample peak:", "Peak:") };
}

// The output's loudness and true peak as the summary gives them, to a tenth ("loudness A -> B
// LUFS, true peak C dBTP"); none where either is not a figure.
struct SummaryFigures
{
    double integratedLufs;
    double truePeakDbtp;
};

std::optional<SummaryFigures> outputFiguresIn (const juce::String& summary)
{
    const auto loudnessThenPeak =
        summary.fromFirstOccurrenceOf (" -> ", false, false).fromFirstOccurrenceOf (" -> ", false, false);
    const auto lufs = loudnessThenPeak.upToFirstOccurrenceOf (" LUFS, true peak ", false, false);
    const auto peak = loudnessThenPeak.fromFirstOccurrenceOf (" LUFS, true peak ", false, false)
                          .upToFirstOccurrenceOf (" dBTP", false, false);
    const auto isFigure = [] (const juce::String& text)
    { return text.isNotEmpty() && text.containsOnly ("-+.0123456789"); };

    if (! isFigure (lufs) || ! isFigure (peak))
        return std::nullopt;

    return SummaryFigures { lufs.getDoubleValue(), peak.getDoubleValue() };
}

double numberIn (const juce::var& object, const char* key)
{
    EXPECT_TRUE (object[key].isDouble() || object[key].isInt()) << key << " in " << juce::JSON::toString (object);
    return static_cast<double> (object[key]);
}

// The two-talker conversation the presets were chosen on, its first 90 s (both talkers, two
// turns each), as a 24-bit WAV: enough speech for the delivery to work on, quick to render.
juce::File writeConversation (const juce::File& target)
{
    const auto conversation = quenvar::test::makeConversation();
    const auto numSamples = juce::roundToInt (90.0 * quenvar::test::Conversation::sampleRateHz);
    juce::AudioBuffer<float> opening (conversation.audio.getNumChannels(), numSamples);

    for (int channel = 0; channel < opening.getNumChannels(); ++channel)
        opening.copyFrom (channel, 0, conversation.audio, channel, 0, numSamples);

    EXPECT_TRUE (writeWav (target, opening, 24));
    return target;
}

struct DeliveryCase
{
    const char* output;
    const char* preset;
    double targetLufs; // the preset's
    const char* ride;  // the preset's own, the look-ahead ride, or the plug-in's with --no-look-ahead
};

void PrintTo (const DeliveryCase& delivery, std::ostream* out)
{
    *out << delivery.output;
}

// ffmpeg prints its figures to a tenth, which its rounding adds to the tolerances.
constexpr double ffmpegRoundingDb = 0.05;
} // namespace

// The case's output as a test's name: "causal-broadcast.opus" is causal_broadcast_opus.
std::string caseName (const char* output)
{
    auto name = std::string (output);
    std::replace_if (
        name.begin(),
        name.end(),
        [] (char c) { return ! std::isalnum (static_cast<unsigned char> (c)); },
        '_');
    return name;
}

class PresetDelivery : public Delivery, public testing::WithParamInterface<DeliveryCase>
{
};

// The presets deliver speech whose quiet talker the ride turns up by over 15 dB. Their look-ahead
// ride has each turn's gain from its start, so the limiter is a safety net; the plug-in's own
// ride meets each turn late, and the limiter takes the peaks of the loud talker's first words on
// the quiet one's boost; either way the target is met without the gain being held back.
TEST_P (PresetDelivery, ThePresetsDeliverTheirTargetsAsFfmpegReadsTheWrittenFile)
{
    QUENVAR_REQUIRE_FFMPEG();
    const auto talk = writeConversation (file ("talk.wav"));
    constexpr double ceilingDbtp = -1.0; // both presets'
    const auto& c = GetParam();

    const auto report = file (juce::String (c.output) + ".json");
    const auto run = runTool ({ talk.getFullPathName(),
                                file (c.output).getFullPathName(),
                                "--preset",
                                c.preset,
                                c.ride,
                                "--report",
                                report.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto read = readWithFfmpeg (file (c.output));
    ASSERT_TRUE (read.integratedLufs && read.truePeakDbtp && read.samplePeakDbfs);
    std::cout << "[ figures  ] " << c.output << " as ffmpeg reads it: " << juce::String (*read.integratedLufs, 1)
              << " LUFS, true peak " << juce::String (*read.truePeakDbtp, 1) << " dBTP, sample peak "
              << juce::String (*read.samplePeakDbfs, 1) << " dBFS\n";
    EXPECT_NEAR (*read.integratedLufs, c.targetLufs, 0.2);
    EXPECT_LE (*read.truePeakDbtp, ceilingDbtp);
    EXPECT_LT (*read.samplePeakDbfs, 0.0) << "no sample at full scale";

    // The report describes the file as written, not the signal the format was given.
    const auto json = juce::JSON::parse (report.loadFileAsString());
    const auto& output = json["output"];
    EXPECT_TRUE (static_cast<bool> (output["readBack"]));
    EXPECT_NEAR (numberIn (output, "integratedLufs"), *read.integratedLufs, 0.1 + ffmpegRoundingDb);
    EXPECT_NEAR (numberIn (output, "truePeakDbtp"), *read.truePeakDbtp, 0.3 + ffmpegRoundingDb);
    EXPECT_NEAR (numberIn (output, "samplePeakDbfs"), *read.samplePeakDbfs, 0.1 + ffmpegRoundingDb);
    EXPECT_LE (numberIn (output, "truePeakDbtp"), ceilingDbtp) << "our own meter agrees";
    EXPECT_EQ (numberIn (output, "clippedSamples"), 0);
    EXPECT_TRUE (static_cast<bool> (json["normalisation"]["targetMet"])) << run.out;
    if (juce::String (c.ride) == "--look-ahead")
        EXPECT_LE (numberIn (json["limiter"], "largestReductionDb"), 4.0) << "a safety net";
    else
        EXPECT_GT (numberIn (json["limiter"], "largestReductionDb"), 3.0) << "the material makes the limiter work";
    EXPECT_EQ (run.err, "") << "no warning";

    // The summary gives the report's figures, to a tenth.
    const auto summary = outputFiguresIn (run.out);
    ASSERT_TRUE (summary.has_value()) << run.out;
    EXPECT_NEAR (summary->integratedLufs, numberIn (output, "integratedLufs"), 0.051) << run.out;
    EXPECT_NEAR (summary->truePeakDbtp, numberIn (output, "truePeakDbtp"), 0.051) << run.out;

    // A lossy file carries the signal before encoding beside it; a lossless one has nothing to add.
    const auto lossy = juce::String (c.output).endsWith ("mp3") || juce::String (c.output).endsWith ("opus") ||
                       juce::String (c.output).endsWith ("m4a");
    EXPECT_EQ (output["beforeEncoding"].isObject(), lossy) << juce::JSON::toString (output);
    EXPECT_EQ (run.out.contains (" before encoding)"), lossy) << run.out;
}

INSTANTIATE_TEST_SUITE_P (
    Outputs,
    PresetDelivery,
    testing::Values (DeliveryCase { "podcast.wav", "podcast", -16.0, "--look-ahead" },
                     DeliveryCase { "podcast.flac", "podcast", -16.0, "--look-ahead" },
                     DeliveryCase { "podcast.mp3", "podcast", -16.0, "--look-ahead" },
                     DeliveryCase { "podcast.opus", "podcast", -16.0, "--look-ahead" },
                     DeliveryCase { "podcast.m4a", "podcast", -16.0, "--look-ahead" },
                     DeliveryCase { "broadcast.wav", "broadcast", -23.0, "--look-ahead" },
                     DeliveryCase { "broadcast.flac", "broadcast", -23.0, "--look-ahead" },
                     DeliveryCase { "broadcast.mp3", "broadcast", -23.0, "--look-ahead" },
                     DeliveryCase { "broadcast.opus", "broadcast", -23.0, "--look-ahead" },
                     DeliveryCase { "causal.wav", "podcast", -16.0, "--no-look-ahead" },
                     DeliveryCase { "causal.mp3", "podcast", -16.0, "--no-look-ahead" },
                     DeliveryCase { "causal-broadcast.opus", "broadcast", -23.0, "--no-look-ahead" }),
    [] (const auto& testInfo) { return caseName (testInfo.param.output); });

// A plain render into a 24-bit WAV clips what passes full scale: the report and the summary give
// the clipped file's figures, with the signal's own beside them.
TEST_F (Delivery, ReportsTheClippedFileAsWrittenAndTheSignalBeforeIt)
{
    QUENVAR_REQUIRE_FFMPEG();
    ASSERT_EQ (runTool ({ "--generate-example", file ("example.wav").getFullPathName() }).exitCode, 0);

    // Without the limiter, as a DAW plays the plug-in's output.
    const auto run = runTool ({ file ("example.wav").getFullPathName(),
                                file ("clipped.wav").getFullPathName(),
                                "--no-limiter",
                                "--report",
                                file ("report.json").getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto json = juce::JSON::parse (file ("report.json").loadFileAsString());
    const auto& output = json["output"];
    ASSERT_GT (numberIn (output, "clippedSamples"), 100) << "the example's quiet talker is turned up past full scale";
    const auto read = readWithFfmpeg (file ("clipped.wav"));
    ASSERT_TRUE (read.integratedLufs && read.truePeakDbtp);
    EXPECT_NEAR (numberIn (output, "integratedLufs"), *read.integratedLufs, 0.1 + ffmpegRoundingDb);
    EXPECT_NEAR (numberIn (output, "truePeakDbtp"), *read.truePeakDbtp, 0.3 + ffmpegRoundingDb);
    EXPECT_LE (numberIn (output, "samplePeakDbfs"), 0.0) << "a 24-bit file holds nothing past full scale";

    const auto& before = output["beforeEncoding"];
    ASSERT_TRUE (before.isObject()) << juce::JSON::toString (output);
    EXPECT_GT (numberIn (before, "samplePeakDbfs"), 0.5);
    EXPECT_GT (numberIn (before, "truePeakDbtp"), numberIn (output, "truePeakDbtp") + 0.5);
    const auto writtenPeakDbtp = numberIn (output, "truePeakDbtp");
    const auto summaryPeak =
        "true peak " + juce::String (writtenPeakDbtp >= 0.0 ? "+" : "") + juce::String (writtenPeakDbtp, 1) + " dBTP";
    EXPECT_TRUE (run.out.contains (summaryPeak)) << run.out << " should contain " << summaryPeak;
}

// With the defaults the ride turns the quiet talker up past full scale; the limiter keeps every
// sample of the 24-bit file under it, where the plug-in alone clips.
TEST_F (Delivery, TheDefaultsWriteNoClippedSampleOfTheConversation)
{
    QUENVAR_REQUIRE_FFMPEG();
    const auto talk = writeConversation (file ("talk.wav"));

    const auto plain = runTool ({ talk.getFullPathName(),
                                  file ("plain.wav").getFullPathName(),
                                  "--no-limiter",
                                  "--report",
                                  file ("plain.json").getFullPathName() });
    ASSERT_EQ (plain.exitCode, 0) << plain.err;
    ASSERT_GT (numberIn (juce::JSON::parse (file ("plain.json").loadFileAsString())["output"], "clippedSamples"), 10)
        << "the material must reach full scale without the limiter";

    const auto run = runTool ({ talk.getFullPathName(),
                                file ("out.wav").getFullPathName(),
                                "--report",
                                file ("out.json").getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.err, "");
    EXPECT_FALSE (run.out.contains ("clipped")) << run.out;

    const auto json = juce::JSON::parse (file ("out.json").loadFileAsString());
    EXPECT_EQ (numberIn (json["output"], "clippedSamples"), 0);
    EXPECT_GT (numberIn (json["limiter"], "largestReductionDb"), 1.0);

    const auto written = readAudio (file ("out.wav"));
    ASSERT_EQ (written.getNumSamples(), juce::roundToInt (90.0 * quenvar::test::Conversation::sampleRateHz));
    EXPECT_LT (written.getMagnitude (0, written.getNumSamples()), 0.95f);
    const auto read = readWithFfmpeg (file ("out.wav"));
    ASSERT_TRUE (read.truePeakDbtp.has_value());
    EXPECT_LE (*read.truePeakDbtp, -1.0);
}

// A lossy pipe with a target goes into a file in TMPDIR first, is read back and encoded again as a
// file is, and only then copied into the pipe: ffmpeg's reading of the pipe's bytes meets the
// target, the summary claims it with those bytes' figures, and TMPDIR is left as it was.
class LossyPipe : public Delivery, public testing::WithParamInterface<const char*>
{
};

TEST_P (LossyPipe, MeetsItsTargetAsFfmpegReadsThePipedBytes)
{
    QUENVAR_REQUIRE_FFMPEG();
    writeConversation (file ("talk.wav"));
    ASSERT_TRUE (file ("spool").createDirectory().wasOk());
    const auto* const format = GetParam();

    const auto piped = juce::String ("piped.") + format;
    const auto run = runShell ("TMPDIR=\"$PWD/spool\" \"$QUENVAR_RENDER\" talk.wav - --preset podcast --format " +
                               juce::String (format) + " --report report.json | cat > " + piped);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (filesIn (file ("spool")), juce::StringArray()) << "nothing left in TMPDIR";

    const auto read = readWithFfmpeg (file (piped));
    ASSERT_TRUE (read.integratedLufs && read.truePeakDbtp);
    EXPECT_NEAR (*read.integratedLufs, -16.0, 0.2);
    EXPECT_LE (*read.truePeakDbtp, -1.0);

    EXPECT_TRUE (run.err.contains (" to -16.0 LUFS")) << run.err;
    EXPECT_FALSE (run.err.contains ("cannot be read back")) << run.err;
    EXPECT_EQ (run.err.trim().indexOfChar ('\n'), -1) << "the summary, and no warning: " << run.err;
    const auto summary = outputFiguresIn (run.err);
    ASSERT_TRUE (summary.has_value()) << run.err;
    EXPECT_NEAR (summary->integratedLufs, *read.integratedLufs, 0.1 + ffmpegRoundingDb) << run.err;
    EXPECT_NEAR (summary->truePeakDbtp, *read.truePeakDbtp, 0.3 + ffmpegRoundingDb) << run.err;

    const auto json = juce::JSON::parse (file ("report.json").loadFileAsString());
    EXPECT_TRUE (static_cast<bool> (json["output"]["readBack"]));
    EXPECT_NEAR (numberIn (json["output"], "integratedLufs"), *read.integratedLufs, 0.1 + ffmpegRoundingDb);
    EXPECT_TRUE (static_cast<bool> (json["normalisation"]["targetMet"]));
}

INSTANTIATE_TEST_SUITE_P (Formats,
                          LossyPipe,
                          testing::Values ("mp3", "opus"),
                          [] (const auto& testInfo) { return std::string (testInfo.param); });

// The spooled file goes with the render that made it: when the reader closes the pipe early, and
// when the render is interrupted while it encodes.
TEST_F (Delivery, ASpooledPipeLeavesNothingInTmpdirWhenCutShortOrInterrupted)
{
    QUENVAR_REQUIRE_FFMPEG();
    ASSERT_EQ (runTool ({ "--generate-example", file ("example.wav").getFullPathName() }).exitCode, 0);
    ASSERT_TRUE (
        quenvar::testing::ffmpeg ({ "-stream_loop",
                                    "5",
                                    "-i",
                                    file ("example.wav").getFullPathName(),
                                    "-c",
                                    "copy",
                                    file ("long.wav").getFullPathName() })); // 3 minutes: encoding takes a while
    ASSERT_TRUE (file ("spool").createDirectory().wasOk());
    const auto spool = "TMPDIR=" + file ("spool").getFullPathName();

    const auto cutShort = runShell ("TMPDIR=\"$PWD/spool\" \"$QUENVAR_RENDER\" example.wav - --preset podcast "
                                    "--format mp3 2> cut-err.txt | head -c 1000 > /dev/null; cat cut-err.txt");
    EXPECT_TRUE (cutShort.out.startsWith ("quenvar-render: cannot write to standard output (was it closed?)"))
        << cutShort.out;
    EXPECT_EQ (filesIn (file ("spool")), juce::StringArray()) << "after the reader went away";

    const auto pid = spawn ({ "/usr/bin/env",
                              spool.toStdString(),
                              QUENVAR_RENDER_EXECUTABLE,
                              file ("long.wav").getFullPathName().toStdString(),
                              "-",
                              "--preset",
                              "podcast",
                              "--format",
                              "mp3" },
                            {});
    auto encoding = false;

    for (int attempt = 0; attempt < 40000 && ! encoding; ++attempt)
    {
        encoding = filesIn (file ("spool")).joinIntoString (" ").contains (".mp3");
        std::this_thread::sleep_for (std::chrono::microseconds (500));
    }

    ASSERT_TRUE (encoding) << filesIn (file ("spool")).joinIntoString (" ");
    kill (pid, SIGINT);
    const auto run = finish (pid);
    EXPECT_EQ (run.exitCode, 130) << run.err;
    EXPECT_TRUE (run.err.contains ("interrupted")) << run.err;
    EXPECT_EQ (filesIn (file ("spool")), juce::StringArray()) << "after the interruption";
}

// Without a target a lossy pipe is streamed as it is encoded and cannot be read back: it is
// reported as it went into the encoder, and says so.
TEST_F (Delivery, ReportsALossyPipeWithoutATargetBeforeEncodingAndSaysSo)
{
    ASSERT_EQ (runTool ({ "--generate-example", file ("example.wav").getFullPathName() }).exitCode, 0);

    const auto run =
        runShell ("\"$QUENVAR_RENDER\" example.wav - --format mp3 --range 3 --report report.json > piped.mp3");
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.err.contains ("before encoding (standard output cannot be read back)")) << run.err;
    EXPECT_FALSE (run.err.contains ("normalised")) << run.err;

    const auto json = juce::JSON::parse (file ("report.json").loadFileAsString());
    EXPECT_FALSE (static_cast<bool> (json["output"]["readBack"]));
    EXPECT_TRUE (json["output"]["beforeEncoding"].isVoid()) << "the output's figures are those already";
    EXPECT_GT (file ("piped.mp3").getSize(), 10000);
}

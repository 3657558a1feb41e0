// Delivery to a loudness target, judged by ffmpeg's reading of the written files: the loudness
// and true peak a receiving end measures, and the report's figures beside them.
#include "rigs/ExternalAudioTools.h"
#include "rigs/RenderToolRig.h"

#include <optional>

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

double numberIn (const juce::var& object, const char* key)
{
    EXPECT_TRUE (object[key].isDouble() || object[key].isInt()) << key << " in " << juce::JSON::toString (object);
    return static_cast<double> (object[key]);
}

struct DeliveryCase
{
    const char* output;
    double targetLufs;
    const char* range; // of the ride
};

// ffmpeg prints its figures to a tenth, which its rounding adds to the tolerances.
constexpr double ffmpegRoundingDb = 0.05;
} // namespace

TEST_F (Delivery, DeliversTheLoudnessTargetAsFfmpegReadsTheWrittenFile)
{
    QUENVAR_REQUIRE_FFMPEG();
    ASSERT_EQ (runTool ({ "--generate-example", file ("example.wav").getFullPathName() }).exitCode, 0);

    const DeliveryCase cases[] = {
        { "podcast.wav", -16.0, "3" },    { "podcast.flac", -16.0, "3" },    { "podcast.mp3", -16.0, "3" },
        { "podcast.opus", -16.0, "3" },   { "broadcast.wav", -23.0, "12" },  { "broadcast.flac", -23.0, "12" },
        { "broadcast.mp3", -23.0, "12" }, { "broadcast.opus", -23.0, "12" },
    };
    constexpr double ceilingDbtp = -1.0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.output);
        const auto report = file (juce::String (c.output) + ".json");
        const auto run = runTool ({ file ("example.wav").getFullPathName(),
                                    file (c.output).getFullPathName(),
                                    "--range",
                                    c.range,
                                    "--loudness-target",
                                    juce::String (c.targetLufs),
                                    "--true-peak-limit",
                                    juce::String (ceilingDbtp),
                                    "--report",
                                    report.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.err;

        const auto read = readWithFfmpeg (file (c.output));
        ASSERT_TRUE (read.integratedLufs && read.truePeakDbtp && read.samplePeakDbfs);
        EXPECT_NEAR (*read.integratedLufs, c.targetLufs, 0.2);
        EXPECT_LE (*read.truePeakDbtp, ceilingDbtp);
        EXPECT_LT (*read.samplePeakDbfs, 0.0) << "no sample at full scale";

        // The report describes the file as written, not the signal the format was given.
        const auto json = juce::JSON::parse (report.loadFileAsString());
        const auto& output = json["output"];
        EXPECT_TRUE (static_cast<bool> (output["readBack"]));
        EXPECT_NEAR (numberIn (output, "integratedLufs"), *read.integratedLufs, 0.1 + ffmpegRoundingDb);
        EXPECT_NEAR (numberIn (output, "truePeakDbtp"), *read.truePeakDbtp, 0.3 + ffmpegRoundingDb);
        EXPECT_TRUE (static_cast<bool> (json["normalisation"]["targetMet"])) << run.out;
        EXPECT_EQ (run.err, "");

        // A lossy file carries the signal before encoding beside it; a lossless one has nothing to add.
        const auto lossy = juce::String (c.output).endsWith ("mp3") || juce::String (c.output).endsWith ("opus");
        EXPECT_EQ (output["beforeEncoding"].isObject(), lossy) << juce::JSON::toString (output);
        EXPECT_EQ (run.out.contains (" before encoding)"), lossy) << run.out;
    }
}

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

// Standard output cannot be read back: a lossy pipe is reported as it went into the encoder, and
// says so; the gain is still found before the one pass that writes the pipe.
TEST_F (Delivery, ReportsALossyPipeBeforeEncodingAndSaysSo)
{
    ASSERT_EQ (runTool ({ "--generate-example", file ("example.wav").getFullPathName() }).exitCode, 0);

    const auto run = runShell ("\"$QUENVAR_RENDER\" example.wav - --format mp3 --range 3 --loudness-target -20 "
                               "--report report.json > piped.mp3");
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_TRUE (run.err.contains ("before encoding (standard output cannot be read back)")) << run.err;

    const auto json = juce::JSON::parse (file ("report.json").loadFileAsString());
    EXPECT_FALSE (static_cast<bool> (json["output"]["readBack"]));
    EXPECT_TRUE (json["output"]["beforeEncoding"].isVoid()) << "the output's figures are those already";
    EXPECT_NEAR (numberIn (json["output"], "integratedLufs"), -20.0, 0.05);
    EXPECT_TRUE (static_cast<bool> (json["normalisation"]["targetMet"]));
    EXPECT_GT (file ("piped.mp3").getSize(), 10000);
}

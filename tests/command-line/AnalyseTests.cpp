// quenvar-render --analyse: a delivery folder measured and checked, nothing rendered.
#include "rigs/RenderToolRig.h"

#include "dsp/LoudnessMeter.h"

namespace
{
using namespace render_test;

// Fixture for the tests of --analyse. Its one helper writes a file whose loudness is known in
// advance, so a test can work out which files pass from the numbers it asked for.
class Analyse : public RenderTool
{
protected:
    // Ten seconds of stereo noise at the given integrated loudness, as the meter reads it, and
    // a click that peaks at clickDb.
    juce::AudioBuffer<float> writeAtLoudness (const char* name, double loudnessLufs, float clickDb = -60.0f)
    {
        // 480000 frames per channel at 48 kHz, which is why the summaries below read "10.0 s".
        juce::AudioBuffer<float> audio (2, 10 * 48000);
        // The fixed seed gives each call the same noise, so two files from this helper differ only
        // in gain and click.
        juce::Random random (7);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                audio.setSample (channel, i, 0.1f * (2.0f * random.nextFloat() - 1.0f));

        // The raw noise is measured first and the gain is the distance left to the target: a
        // reading of -30 LUFS with -23 asked for gives +7 dB. This works in one step because a
        // gain moves integrated loudness by the same number of dB.
        quenvar::render::LoudnessMeter meter (sampleRateHz, 2, false);
        meter.add (audio, audio.getNumSamples());
        audio.applyGain (
            juce::Decibels::decibelsToGain (static_cast<float> (loudnessLufs - *meter.figures().integratedLufs)));
        // The click goes in after the gain, so that its level is not scaled with the noise. jmax
        // never lowers the sample already there: at the default -60 dB (0.001) the noise usually
        // hides the click, while -6 dB (about 0.5) stands well above it. One sample in ten seconds
        // hardly moves the loudness.
        audio.setSample (0, 48000, juce::jmax (audio.getSample (0, 48000), juce::Decibels::decibelsToGain (clickDb)));
        // EXPECT and not ASSERT, since GoogleTest's fatal assertions need a function that returns
        // void.
        EXPECT_TRUE (writeWav (file (name), audio, 32));
        return audio;
    }
};

// One set of options tried on the same three files, with the exit code and the names it should
// lead to.
struct CheckCase
{
    juce::StringArray options;
    int exitCode;
    juce::StringArray notPassing; // named at the end, in order
};

TEST_F (Analyse, ExitsOneAndNamesTheFilesThatMissTheTargetOrTheTruePeakLimit)
{
    // The only file with a loud click: its -6 dB peak breaks a limit of -9 dBTP, while its
    // loudness is exactly on target.
    writeAtLoudness ("on.wav", -23.0, -6.0f);
    // 0.8 LU below -23, so it misses at the default tolerance of 0.5 and passes at 1.
    writeAtLoudness ("near.wav", -23.8);
    writeAtLoudness ("off.wav", -30.0);

    // The third case spans -30.1 to -22.9 LUFS, which takes in all three files: the furthest, at
    // -23 and -30, are 3.5 away from -26.5. In the preset case off.wav is 7 LU from -23, inside
    // the 7.5 given. Without a target or a limit there is nothing to miss, so the exit code is 0.
    const CheckCase cases[] = {
        { { "--loudness-target", "-23" }, 1, { "near.wav", "off.wav" } },
        { { "--loudness-target", "-23", "--tolerance", "1" }, 1, { "off.wav" } },
        { { "--loudness-target", "-26.5", "--tolerance", "3.6" }, 0, {} },
        { { "--true-peak-limit", "-9" }, 1, { "on.wav" } },
        { { "--preset", "broadcast", "--tolerance", "7.5" }, 0, {} }, // -23 LUFS, -1 dBTP
        { {}, 0, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.options.joinIntoString (" "));
        juce::StringArray arguments { "--analyse", "on.wav", "near.wav", "off.wav" };
        arguments.addArray (c.options);
        const auto run = runShell ("\"$QUENVAR_RENDER\" " + arguments.joinIntoString (" "));
        EXPECT_EQ (run.exitCode, c.exitCode) << run.err;

        juce::StringArray lines;
        // Trimmed first, so that the final newline cannot count as an empty fourth line.
        lines.addLines (run.out.trim());
        // Each file gets its line whether it passes or not; the verdict on standard error comes on
        // top of that.
        EXPECT_EQ (lines.size(), 3) << run.out;

        if (c.notPassing.isEmpty())
            EXPECT_EQ (run.err, "");
        else
            EXPECT_EQ (run.err.trim(),
                       "quenvar-render: not passing the check (" + juce::String (c.notPassing.size()) +
                           " of 3): " + c.notPassing.joinIntoString (", "));
    }

    // The miss is signed, measured minus target: -30 - (-23) = -7.0, so a minus means too quiet.
    const auto run = runShell ("\"$QUENVAR_RENDER\" --analyse on.wav off.wav --loudness-target -23");
    EXPECT_TRUE (run.out.contains ("on.wav: 10.0 s, loudness -23.0 LUFS")) << run.out;
    EXPECT_TRUE (run.out.contains ("; meets -23.0 LUFS within 0.5 LU")) << run.out;
    EXPECT_TRUE (run.out.contains ("off.wav: 10.0 s, loudness -30.0 LUFS")) << run.out;
    EXPECT_TRUE (run.out.contains ("; misses -23.0 LUFS by -7.0 LU")) << run.out;
}

TEST_F (Analyse, ReportsEachFileOfAFolderAndRendersNothing)
{
    // The samples are kept, because the peak and RMS in the report are checked against them
    // further down.
    const auto audio = writeAtLoudness ("talk.wav", -16.0);
    juce::AudioBuffer<float> silence (1, 48000);
    silence.clear();
    ASSERT_TRUE (writeWav (file ("silence.wav"), silence, 16));
    ASSERT_TRUE (folder.getChildFile ("reports").createDirectory());

    // The plug-in path leads nowhere, yet both files are measured: analysing does not depend on
    // loading it.
    const auto run = runShell ("\"$QUENVAR_RENDER\" --analyse -j 2 --report reports --loudness-target -16 "
                               "--true-peak-limit -1 --plugin /nowhere/Quenvar.vst3 talk.wav silence.wav");
    EXPECT_EQ (run.exitCode, 1) << "silence has no loudness to meet the target with";
    EXPECT_TRUE (run.err.endsWith ("not passing the check (1 of 2): silence.wav\n")) << run.err;
    EXPECT_TRUE (run.out.contains ("silence.wav: 1.0 s, loudness -inf LUFS")) << run.out;
    // Loudness and true peak are judged separately. Silence fails the first, having no finite
    // loudness, and still passes the second.
    EXPECT_TRUE (run.out.contains ("; misses -16.0 LUFS: silent; true peak within -1.0 dBTP")) << run.out;
    EXPECT_EQ (filesIn (folder.getChildFile ("reports")), juce::StringArray ({ "silence.json", "talk.json" }));
    // Only the two inputs and the report folder are there, so no audio was written beside them.
    EXPECT_EQ (filesInFolder(), juce::StringArray ({ "reports", "silence.wav", "talk.wav" }));

    const auto report = juce::JSON::parse (folder.getChildFile ("reports/talk.json"));
    const auto& input = report["input"];
    EXPECT_NEAR (static_cast<double> (input["integratedLufs"]), -16.0, 0.01);
    // getMagnitude without a channel takes the highest sample of both channels, so the click or a
    // noise peak in either one counts.
    EXPECT_NEAR (static_cast<double> (input["samplePeakDbfs"]),
                 juce::Decibels::gainToDecibels (audio.getMagnitude (0, audio.getNumSamples())),
                 0.01);
    // The true peak takes in the samples as well as what lies between them, so it cannot be lower
    // than the sample peak.
    EXPECT_GE (static_cast<double> (input["truePeakDbtp"]), static_cast<double> (input["samplePeakDbfs"]));
    // The reference is channel 0 alone. The other channel is noise of the same range, so its level
    // is nearly the same, and the 0.02 dB leaves room for the difference.
    EXPECT_NEAR (static_cast<double> (input["rmsDb"]),
                 juce::Decibels::gainToDecibels (audio.getRMSLevel (0, 0, audio.getNumSamples())),
                 0.02);
    EXPECT_TRUE (static_cast<bool> (report["delivery"]["met"]));
    EXPECT_FALSE (
        static_cast<bool> (juce::JSON::parse (folder.getChildFile ("reports/silence.json"))["delivery"]["met"]));
}

// A delivery folder checked as a whole: every file below it measured, and the one off target
// named by its path under the folder.
TEST_F (Analyse, ExitsOneForAFolderWithOneFileOffTargetAndNamesIt)
{
    // Made before the files are written, as writeAtLoudness creates no folders; createDirectory
    // makes the parent "delivery" too.
    ASSERT_TRUE (folder.getChildFile ("delivery/part-2").createDirectory());
    writeAtLoudness ("delivery/part-1.wav", -16.0);
    // 0.3 LU under the preset's -16, so this one passes, while b.wav below is 3 LU under and does
    // not.
    writeAtLoudness ("delivery/part-2/a.wav", -16.3);
    writeAtLoudness ("delivery/part-2/b.wav", -19.0);

    const auto run = runShell ("\"$QUENVAR_RENDER\" --analyse --preset podcast delivery", 60.0);
    ASSERT_FALSE (run.timedOut);
    EXPECT_EQ (run.exitCode, 1);
    // Compared whole, so a warning or a second name would fail the test as well.
    EXPECT_EQ (run.err, "quenvar-render: not passing the check (1 of 3): delivery/part-2/b.wav\n");
    EXPECT_TRUE (run.out.contains ("delivery/part-1.wav: 10.0 s, loudness -16.0 LUFS")) << run.out;
    EXPECT_TRUE (run.out.contains ("delivery/part-2/a.wav: 10.0 s, loudness -16.3 LUFS")) << run.out;
    EXPECT_TRUE (run.out.contains ("delivery/part-2/b.wav: 10.0 s, loudness -19.0 LUFS, ")) << run.out;
    EXPECT_TRUE (run.out.contains ("; misses -16.0 LUFS by -3.0 LU")) << run.out;
}

// A bound passed by less than a tenth is still passed by something, whichever spelling of the
// option asked.
TEST_F (Analyse, SaysByHowMuchABoundIsPassedEvenWithinATenth)
{
    // A 100 Hz sine has a sample on each crest, so its true peak is its amplitude.
    juce::AudioBuffer<float> sine (1, 10 * 48000);
    // 0.02 dB over the limit of -1 used below. Rounded to one decimal the excess would read 0.0,
    // as if nothing were wrong.
    const auto amplitude = juce::Decibels::decibelsToGain (-0.98f);

    // One cycle is 48000 / 100 = 480 samples, so the first crest falls exactly on sample 120.
    for (int i = 0; i < sine.getNumSamples(); ++i)
        sine.setSample (0,
                        i,
                        amplitude *
                            std::sin (juce::MathConstants<float>::twoPi * 100.0f * static_cast<float> (i) / 48000.0f));

    ASSERT_TRUE (writeWav (file ("peak.wav"), sine, 32));
    writeAtLoudness ("near.wav", -23.03);

    const std::pair<const char*, const char*> cases[] = {
        { "peak.wav --true-peak-limit -1", "; true peak over -1.0 dBTP by 0.02 dB" },
        { "near.wav --loudness-target -23 --tolerance 0", "; misses -23.0 LUFS by -0.03 LU" },
    };

    for (const auto& [arguments, expected] : cases)
    {
        for (const auto* spelling : { "--analyse", "--analyze" })
        {
            SCOPED_TRACE (juce::String (spelling) + " " + arguments);
            const auto run = runShell ("\"$QUENVAR_RENDER\" " + juce::String (spelling) + " " + arguments);
            EXPECT_EQ (run.exitCode, 1) << run.err;
            // With one input the output is one line, and the verdict closes it.
            EXPECT_TRUE (run.out.trim().endsWith (expected)) << run.out;
        }
    }
}

// "-" and a name ending in .json are one report, of the one input: "-" sends it to standard
// output, the line to standard error.
TEST_F (Analyse, AReportNamedDashOrDotJsonHoldsTheOneInputsReport)
{
    writeAtLoudness ("talk.wav", -16.0);
    writeAtLoudness ("other.wav", -20.0);

    // Standard output must parse as JSON on its own, so the summary line cannot share it.
    const auto toStandardOutput = runShell ("\"$QUENVAR_RENDER\" --analyse --preset podcast talk.wav --report -");
    EXPECT_EQ (toStandardOutput.exitCode, 0) << toStandardOutput.err;
    EXPECT_NEAR (static_cast<double> (juce::JSON::parse (toStandardOutput.out)["input"]["integratedLufs"]), -16.0, 0.01)
        << toStandardOutput.out;
    EXPECT_TRUE (toStandardOutput.err.startsWith ("talk.wav: 10.0 s, loudness -16.0 LUFS")) << toStandardOutput.err;

    // The folder "checks" does not exist yet; the run makes it. With the report in a file, the
    // summary line is back on standard output.
    const auto toFile = runShell ("\"$QUENVAR_RENDER\" --analyse talk.wav --report checks/talk-check.json");
    EXPECT_EQ (toFile.exitCode, 0) << toFile.err;
    EXPECT_TRUE (toFile.out.startsWith ("talk.wav: 10.0 s, loudness -16.0 LUFS")) << toFile.out;
    const auto report = folder.getChildFile ("checks/talk-check.json");
    ASSERT_TRUE (report.existsAsFile());
    EXPECT_NEAR (static_cast<double> (juce::JSON::parse (report)["input"]["integratedLufs"]), -16.0, 0.01);

    // Taken after "checks" was made, so that a refused run which leaves anything new shows up as a
    // difference.
    const auto before = filesInFolder();

    for (const auto* named : { "-", "all.json" })
    {
        SCOPED_TRACE (named);
        const auto refused =
            runShell ("\"$QUENVAR_RENDER\" --analyse talk.wav other.wav --report " + juce::String (named));
        // 2 means refused before any work, unlike the 1 of a file that was measured and missed its
        // target.
        EXPECT_EQ (refused.exitCode, 2);
        EXPECT_TRUE (refused.err.contains ("holds one input's report; for 2 inputs give a folder, where each gets "
                                           "NAME.json; nothing was analysed"))
            << refused.err;
        EXPECT_EQ (refused.out, "");
        EXPECT_EQ (filesInFolder(), before);
    }
}

TEST_F (Analyse, RefusesWhatItCannotDo)
{
    // The test writes no a.wav or b.wav, so each refusal has to come from the arguments and not
    // from reading an input. /dev/null exists but is no folder, so no report folder can be made
    // there.
    const std::pair<juce::StringArray, const char*> cases[] = {
        { { "--analyse" }, "missing INPUT: --analyse takes the files to measure" },
        { { "--analyse", "a.wav", "--output-dir", "." }, "--analyse writes no audio" },
        { { "--tolerance", "1", "a.wav", "b.wav" }, "--tolerance is for --analyse" },
        { { "--analyse", "a.wav", "--report", "/dev/null" }, "cannot make the report folder /dev/null" },
    };

    for (const auto& [arguments, message] : cases)
    {
        SCOPED_TRACE (arguments.joinIntoString (" "));
        const auto run = runTool (arguments);
        EXPECT_EQ (run.exitCode, 2);
        EXPECT_TRUE (run.err.contains (message)) << run.err;
    }
}
} // namespace

// The look-ahead ride of files: how it meets take changes against the plug-in's own ride, what it
// keeps of the plug-in's settings, and where it spools its input.
#include "rigs/RenderToolRig.h"
#include "rigs/TakeChanges.h"

namespace
{
using namespace render_test;

class LookAhead : public RenderTool
{
protected:
    // The take-change material as a 24-bit WAV.
    juce::File writeTakes (const quenvar::test::TakeChangeMaterial& material)
    {
        EXPECT_TRUE (writeWav (file ("takes.wav"), material.audio, 24));
        return file ("takes.wav");
    }

    juce::var reportOf (const ToolRun& run, const char* report) const
    {
        EXPECT_EQ (run.exitCode, 0) << run.err;
        return juce::JSON::parse (file (report));
    }
};

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    EXPECT_TRUE (file.loadFileAsData (bytes)) << file.getFullPathName();
    return bytes;
}

double numberIn (const juce::var& object, const char* key)
{
    EXPECT_TRUE (object[key].isDouble() || object[key].isInt()) << key << " in " << juce::JSON::toString (object);
    return static_cast<double> (object[key]);
}
} // namespace

// Four talkers whose takes rise and fall by 6-18 dB: the plug-in's own ride meets each change
// seconds late, boosting a loud take for the limiter to catch, and settles each take anywhere in
// its window; the look-ahead ride has each take's gain from its first syllable, leaves the limiter
// little to do, and brings every take to the window's middle, its seconds evened out.
TEST_F (LookAhead, MeetsEachTakeFromItsFirstSyllableWhereThePluginsOwnRideIsLate)
{
    const auto material = quenvar::test::makeTakeChanges();
    const auto takes = writeTakes (material);
    const auto render = [&] (const char* output, const char* ride)
    {
        const auto run = runTool ({ takes.getFullPathName(),
                                    file (output).getFullPathName(),
                                    "--preset",
                                    "podcast",
                                    ride,
                                    "--report",
                                    file (juce::String (output) + ".json").getFullPathName() });
        const auto report = reportOf (run, (juce::String (output) + ".json").toRawUTF8());
        const auto errors =
            quenvar::test::measureTakeChanges (material.audio, readAudio (file (output)), material.takes, sampleRateHz);
        const auto limiterDb = numberIn (report["limiter"], "largestReductionDb");
        std::cout << "[ figures  ] " << ride << ": mean error " << juce::String (errors.meanErrorDb, 1)
                  << " dB, overshoot +" << juce::String (errors.worstOvershootDb, 1) << " dB, undershoot "
                  << juce::String (errors.worstUndershootDb, 1) << " dB, limiter " << juce::String (limiterDb, 1)
                  << " dB; spread " << juce::String (errors.spreadDb, 1) << " dB, settled levels within "
                  << juce::String (errors.settledRangeDb, 1) << " dB\n";
        return std::tuple { errors, limiterDb, run, report };
    };

    const auto [causal, causalLimiterDb, causalRun, causalReport] = render ("causal.wav", "--no-look-ahead");
    const auto [ahead, aheadLimiterDb, aheadRun, aheadReport] = render ("ahead.wav", "--look-ahead");

    EXPECT_LE (ahead.meanErrorDb, 2.2);
    EXPECT_LE (ahead.meanErrorDb, causal.meanErrorDb - 1.5);
    EXPECT_LE (ahead.worstOvershootDb, 3.5);
    EXPECT_LE (ahead.worstOvershootDb, causal.worstOvershootDb - 2.0);
    EXPECT_GE (ahead.worstUndershootDb, causal.worstUndershootDb + 8.0);
    EXPECT_LE (aheadLimiterDb, 4.0) << "the limiter a safety net";
    EXPECT_GE (causalLimiterDb, aheadLimiterDb + 6.0);
    EXPECT_LE (ahead.spreadDb, 1.8) << "the 3 s levels, 10th to 90th percentile";
    EXPECT_LE (ahead.spreadDb, causal.spreadDb - 2.5);
    EXPECT_LE (ahead.settledRangeDb, 1.5) << "the loudest take's settled level over the quietest's";
    EXPECT_LE (ahead.settledRangeDb, causal.settledRangeDb - 1.3);

    // Each says which ride it was.
    EXPECT_EQ (aheadReport["gain"]["ride"].toString(), "look-ahead");
    EXPECT_EQ (causalReport["gain"]["ride"].toString(), "plug-in");
    EXPECT_TRUE (aheadRun.out.contains (" dBTP, look-ahead ride, gain ")) << aheadRun.out;
    EXPECT_FALSE (causalRun.out.contains ("look-ahead")) << causalRun.out;
}

// A talker who pauses for three seconds in the middle of a take: the speech just before and just
// after the pause keeps the level of the rest, since the silence is no part of the speech that
// the look-ahead ride evens out.
TEST_F (LookAhead, LeavesTheSpeechBesideALongPauseAtTheLevelOfTheRest)
{
    juce::AudioBuffer<float> paused (1, static_cast<int> (15.0 * sampleRateHz));
    juce::Random random (11);
    const auto second = [] (double seconds) { return static_cast<int> (seconds * sampleRateHz); };

    for (int i = 0; i < paused.getNumSamples(); ++i)
    {
        const auto inPause = i >= second (6.0) && i < second (9.0);
        paused.setSample (0, i, (inPause ? 0.0005f : 0.04f) * (2.0f * random.nextFloat() - 1.0f)); // -70 and -33 dB RMS
    }

    ASSERT_TRUE (writeWav (file ("paused.wav"), paused, 24));
    const auto run =
        runTool ({ file ("paused.wav").getFullPathName(), file ("out.wav").getFullPathName(), "--preset", "speech" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto output = readAudio (file ("out.wav"));
    const auto levelOf = [&] (double fromSeconds, double toSeconds)
    { return quenvar::test::levelDb (output, second (fromSeconds), second (toSeconds) - second (fromSeconds)); };

    EXPECT_NEAR (levelOf (5.5, 6.0), levelOf (2.0, 4.0), 1.0) << "before the pause";
    EXPECT_NEAR (levelOf (9.0, 9.5), levelOf (11.0, 13.0), 1.0) << "after it";
}

// No gain beyond the range, silence left as it is, and at the end the state the plug-in's own
// ride leaves after the file's last sample, as a DAW playing the file would (without the
// limiter, whose lag has the plug-in play on into silence).
TEST_F (LookAhead, KeepsTheRangeTheHoldAndThePluginsEndState)
{
    const auto takes = writeTakes (quenvar::test::makeTakeChanges());
    const auto rangedTo6Db = [&] (const char* name, const juce::StringArray& options)
    {
        juce::StringArray arguments { takes.getFullPathName(),
                                      file (juce::String (name) + ".wav").getFullPathName(),
                                      "--preset",
                                      "speech",
                                      "--range",
                                      "6",
                                      "--save-state",
                                      file (juce::String (name) + ".state").getFullPathName() };
        arguments.addArray (options);
        return runTool (arguments);
    };

    const auto ranged = rangedTo6Db ("ahead", { "--report", file ("ranged.json").getFullPathName() });
    const auto gain = reportOf (ranged, "ranged.json")["gain"];
    EXPECT_GE (numberIn (gain, "smallestDb"), -6.0);
    EXPECT_LE (numberIn (gain, "largestDb"), 6.0);
    EXPECT_GT (numberIn (gain, "largestDb"), 5.0) << "the quiet talkers ask for more than the range";

    const auto own = rangedTo6Db ("own", { "--no-look-ahead", "--no-limiter", "--float" });
    ASSERT_EQ (own.exitCode, 0) << own.err;
    EXPECT_EQ (bytesOf (file ("ahead.state")), bytesOf (file ("own.state")));

    // A room with no one speaking, under the hold threshold throughout: nothing moves.
    juce::AudioBuffer<float> room (2, static_cast<int> (20.0 * sampleRateHz));
    juce::Random random (3);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < room.getNumSamples(); ++i)
            room.setSample (channel, i, 0.002f * (2.0f * random.nextFloat() - 1.0f));

    ASSERT_TRUE (writeWav (file ("room.wav"), room, 24));
    const auto held = runTool ({ file ("room.wav").getFullPathName(),
                                 file ("held.wav").getFullPathName(),
                                 "--preset",
                                 "speech",
                                 "--report",
                                 file ("held.json").getFullPathName() });
    const auto heldGain = reportOf (held, "held.json")["gain"];
    EXPECT_EQ (numberIn (heldGain, "smallestDb"), 0.0);
    EXPECT_EQ (numberIn (heldGain, "largestDb"), 0.0);
    EXPECT_EQ (bytesOf (file ("held.wav")), bytesOf (file ("room.wav"))) << "the room's samples as they were";
}

// Standard input is spooled beside the output, or in TMPDIR when the output is a stream too, and
// renders as the file does; nothing is left behind, also when the render is interrupted. A batch
// renders each file as the single command does.
TEST_F (LookAhead, SpoolsStandardInputAndLeavesNothingBehind)
{
    auto material = quenvar::test::makeTakeChanges();
    material.audio.setSize (2, static_cast<int> (40.0 * sampleRateHz), true);
    const auto takes = writeTakes (material);
    ASSERT_EQ (
        runTool ({ takes.getFullPathName(), file ("from-file.wav").getFullPathName(), "--preset", "speech" }).exitCode,
        0);

    const auto piped =
        runShell ("cat takes.wav | \"$QUENVAR_RENDER\" - from-pipe.wav --preset speech --quiet && "
                  "cat takes.wav | TMPDIR=\"$PWD\" \"$QUENVAR_RENDER\" - - --preset speech > streamed.wav");
    ASSERT_EQ (piped.exitCode, 0) << piped.err;
    const auto fileRender = readAudio (file ("from-file.wav"));

    for (const auto* output : { "from-pipe.wav", "streamed.wav" })
    {
        SCOPED_TRACE (output);
        const auto rendered = readAudio (file (output));
        ASSERT_EQ (rendered.getNumSamples(), fileRender.getNumSamples());

        for (int channel = 0; channel < 2; ++channel)
            EXPECT_EQ (std::memcmp (rendered.getReadPointer (channel),
                                    fileRender.getReadPointer (channel),
                                    sizeof (float) * static_cast<size_t> (rendered.getNumSamples())),
                       0);
    }

    EXPECT_EQ (filesInFolder(), juce::StringArray ({ "from-file.wav", "from-pipe.wav", "streamed.wav", "takes.wav" }));

    ASSERT_TRUE (file ("batch").createDirectory().wasOk());
    const auto batch = runTool ({ "--preset",
                                  "speech",
                                  "--output-dir",
                                  file ("batch").getFullPathName(),
                                  takes.getFullPathName(),
                                  file ("from-file.wav").getFullPathName() });
    ASSERT_EQ (batch.exitCode, 0) << batch.err;
    EXPECT_EQ (bytesOf (file ("batch/takes.wav")), bytesOf (file ("from-file.wav")));

    // One sample a block keeps the forward pass going until the signal comes; the spool is the
    // second hidden file, after the output's.
    const auto pid = start (
        { takes.getFullPathName(), file ("interrupted.wav").getFullPathName(), "--preset", "speech", "--block", "1" });
    auto spooling = false;

    for (int attempt = 0; attempt < 20000 && ! spooling; ++attempt)
    {
        spooling = filesInFolder().size() > 6;
        std::this_thread::sleep_for (std::chrono::microseconds (500));
    }

    ASSERT_TRUE (spooling) << filesInFolder().joinIntoString (" ");
    kill (pid, SIGINT);
    EXPECT_EQ (finish (pid).exitCode, 128 + SIGINT);
    EXPECT_EQ (filesInFolder(),
               juce::StringArray ({ "batch", "from-file.wav", "from-pipe.wav", "streamed.wav", "takes.wav" }));
}

// One steady talker from the first sample, at another rate, in mono, in a file whose length is no
// whole number of the ride's frames: the look-ahead ride has it at its settled level from the
// first second, where the plug-in's own ride is still turning it up.
TEST_F (LookAhead, HasASteadyInputAtItsSettledLevelFromTheFirstSecondAtAnyRate)
{
    constexpr double rateHz = 44100.0;
    juce::AudioBuffer<float> steady (1, static_cast<int> (12.0 * rateHz) + 37);
    juce::Random random (7);

    for (int i = 0; i < steady.getNumSamples(); ++i)
        steady.setSample (0, i, 0.04f * (2.0f * random.nextFloat() - 1.0f)); // about -33 dB RMS

    ASSERT_TRUE (writeWav (file ("steady.wav"), steady, 24, rateHz));
    const auto levelsAtBothEnds = [&] (const char* ride)
    {
        const auto run = runTool (
            { file ("steady.wav").getFullPathName(), file ("out.wav").getFullPathName(), "--preset", "speech", ride });
        EXPECT_EQ (run.exitCode, 0) << run.err;
        const auto output = readAudio (file ("out.wav"));
        EXPECT_EQ (output.getNumSamples(), steady.getNumSamples());
        const auto second = static_cast<int> (rateHz);
        return std::pair { quenvar::test::levelDb (output, 0, second),
                           quenvar::test::levelDb (output, output.getNumSamples() - second, second) };
    };

    const auto [aheadFirstDb, aheadLastDb] = levelsAtBothEnds ("--look-ahead");
    const auto [ownFirstDb, ownLastDb] = levelsAtBothEnds ("--no-look-ahead");
    EXPECT_NEAR (aheadFirstDb, aheadLastDb, 1.0);
    EXPECT_NEAR (aheadLastDb, ownLastDb, 1.0) << "both settle alike";
    EXPECT_LT (ownFirstDb, ownLastDb - 3.0) << "the plug-in's own ride starts from 0 dB";
}

// The look-ahead ride keeps its frames (a few numbers every 10 ms) in files beside the input's
// spool and combines them in passes over those files: an hour takes no more memory than a minute,
// where frames held in memory took some 19 MB more. The frames' files go with the render.
TEST_F (LookAhead, RidesAnHourInTheMemoryOfAMinute)
{
#if QUENVAR_ADDRESS_SANITIZER
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine, so peak memory would measure that";
#endif

    // Mono at 8 kHz, so that an hour renders in a second: the frames are 10 ms at any rate. The
    // noise's four stretches take 72 s at this rate; the hour is them over and over, written
    // without holding it, since a spawned child's peak counts this process's own.
    constexpr double rateHz = 8000.0;
    auto cycle = alternatingNoise (1, static_cast<int> (72.0 * rateHz));
    ASSERT_TRUE (writeWav (file ("hour.wav"), cycle, 16, rateHz, 50));
    const juce::AudioBuffer<float> minute (cycle.getArrayOfWritePointers(), 1, 0, static_cast<int> (60.0 * rateHz));
    ASSERT_TRUE (writeWav (file ("minute.wav"), minute, 16, rateHz));

    const auto renderOf = [this] (const juce::String& name)
    {
        const auto run = runTool (
            { file (name + ".wav").getFullPathName(), file (name + "-out.wav").getFullPathName(), "--look-ahead" });
        EXPECT_EQ (run.exitCode, 0) << run.err;
        EXPECT_TRUE (run.out.contains ("look-ahead ride, gain ")) << run.out;
        return run;
    };

    const auto minuteRun = renderOf ("minute");
    const auto hourRun = renderOf ("hour");
    EXPECT_TRUE (hourRun.out.contains ("hour-out.wav: 3600.0 s, ")) << hourRun.out;

    rusage own {};
    getrusage (RUSAGE_SELF, &own);
    ASSERT_LT (own.ru_maxrss, minuteRun.peakResidentKilobytes) << "the test's own peak would hide the tool's";
    EXPECT_LT (hourRun.peakResidentKilobytes - minuteRun.peakResidentKilobytes, 4 * 1024)
        << "peak memory " << minuteRun.peakResidentKilobytes << " kB for a minute, " << hourRun.peakResidentKilobytes
        << " kB for an hour";
    EXPECT_EQ (filesInFolder(), juce::StringArray ({ "hour-out.wav", "hour.wav", "minute-out.wav", "minute.wav" }));
}

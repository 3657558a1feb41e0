// --preset: the presets' settings as the command line takes them, and what they do to speech.
#include "rigs/Conversation.h"
#include "rigs/RenderToolRig.h"

#include "command-line/Options.h"

namespace
{
using namespace render_test;
using quenvar::test::Conversation;

// The value the command line leaves for a parameter: the last setting of it wins.
std::optional<float> valueOf (const quenvar::render::RenderOptions& options, const char* id)
{
    // Stays empty when no setting names the id, which is how a row can require that `min` was
    // never set.
    std::optional<float> value;

    // The loop runs on past a match so that a later setting overwrites an earlier one. Ids are
    // compared as juce::String, by their text, since `id` is a bare character pointer.
    for (const auto& setting : options.parameters)
        if (juce::String (setting.info->id) == id)
            value = setting.value;

    return value;
}

// One command line, without its file names, and what parsing it must give. An empty optional is an
// expectation too: the option must be unset, and a value there fails the row.
struct OverrideCase
{
    juce::StringArray arguments;
    float rangeDb;
    std::optional<float> minDb;
    std::optional<double> targetLufs;
    std::optional<double> truePeakLimitDbtp;
    bool lookAhead;
};

TEST (Presets, OptionsGivenAsWellOverrideAPresetWhereverTheyStand)
{
    // The rows fix three rules. An explicit option beats a preset on either side of it. A second
    // preset replaces the first whole: podcast then music leaves range 6 and min -20, with
    // podcast's -16 and -1 gone. Look-ahead that is switched off stays off, even with
    // `--look-ahead` after it.
    const OverrideCase cases[] = {
        { { "--preset", "speech", "--range", "10" }, 10.0f, -22.0f, {}, {}, true },
        { { "--range", "10", "--preset", "speech" }, 10.0f, -22.0f, {}, {}, true },
        { { "--preset", "podcast" }, 20.0f, -22.0f, -16.0, -1.0, true },
        { { "--preset", "Podcast" }, 20.0f, -22.0f, -16.0, -1.0, true }, // as a host shows the factory preset
        { { "--preset", "MUSIC" }, 6.0f, -20.0f, {}, {}, true },
        { { "--loudness-target", "-18", "--preset", "podcast" }, 20.0f, -22.0f, -18.0, -1.0, true },
        { { "--preset", "broadcast", "--true-peak-limit", "-2", "--min", "-30" }, 20.0f, -30.0f, -23.0, -2.0, true },
        { { "--preset", "podcast", "--preset", "music" }, 6.0f, -20.0f, {}, {}, true },
        { { "--no-look-ahead", "--preset", "podcast" }, 20.0f, -22.0f, -16.0, -1.0, false },
        { { "--preset", "music", "--no-look-ahead" }, 6.0f, -20.0f, {}, {}, false },
        { { "--look-ahead", "--no-look-ahead", "--preset", "speech" }, 20.0f, -22.0f, {}, {}, false },
        { { "--range", "10", "--no-look-ahead", "--look-ahead" }, 10.0f, {}, {}, {}, false },
        { { "--range", "10" }, 10.0f, {}, {}, {}, false },
        { { "--range", "10", "--look-ahead" }, 10.0f, {}, {}, {}, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        auto arguments = c.arguments;
        arguments.addArray ({ "in.wav", "out.wav" });
        const auto commandLine = quenvar::render::parseCommandLine (arguments, juce::File ("/tmp"));
        // A row that fails to parse ends the whole test, so the rows after it are not tried.
        ASSERT_EQ (commandLine.error, "");

        const auto& options = commandLine.render;
        // An unset range fails here, as an empty optional never equals a number. Exact comparison
        // works because the table's values are whole numbers, which a float holds exactly.
        EXPECT_EQ (valueOf (options, "range"), c.rangeDb);
        EXPECT_EQ (valueOf (options, "min"), c.minDb);
        EXPECT_EQ (options.loudnessTargetLufs, c.targetLufs);
        EXPECT_EQ (options.truePeakLimitDbtp, c.truePeakLimitDbtp);
        // Unset counts as off, so this cannot tell a plain `--range 10` from an explicit
        // `--no-look-ahead`.
        EXPECT_EQ (options.lookAhead.value_or (false), c.lookAhead);
    }
}

TEST_F (RenderTool, RefusesAnUnknownPresetAndListsThePresetsWithTheirValues)
{
    // This test writes no in.wav: the refusal must come from the arguments, with status 2 rather
    // than the 1 that damaged input gives.
    const auto refused = runTool ({ "--preset", "radio", "in.wav", "out.wav" });
    EXPECT_EQ (refused.exitCode, 2);
    EXPECT_TRUE (
        refused.err.contains ("--preset: 'radio' is not a preset; the presets are speech, podcast, broadcast, music"))
        << refused.err;

    const auto help = runTool ({ "--help" }).out;
    // Only the text after the heading is searched, so a match earlier in the help does not count.
    // Without the heading this is empty and the checks below fail.
    const auto presetsSection = help.fromFirstOccurrenceOf ("\nPresets", false, false);
    EXPECT_TRUE (presetsSection.contains ("  podcast ")) << help;
    EXPECT_TRUE (presetsSection.contains ("--min -22 --max -18 --speed 1 --range 20 --hold -50 --window 400")) << help;
    EXPECT_TRUE (presetsSection.contains ("--loudness-target -23 --true-peak-limit -1")) << help;
}

// The material the presets were chosen on behaves as recorded speech does, and the speech preset
// evens its two talkers out where the plug-in's defaults leave them far apart.
TEST_F (RenderTool, TheSpeechPresetEvensOutTwoTalkers18DbApart)
{
    const auto conversation = quenvar::test::makeConversation();
    ASSERT_TRUE (writeWav (file ("talk.wav"), conversation.audio, 24));

    // Measured before any render, so that the gaps below are known to start from about 18 dB.
    const auto before = quenvar::test::measureEvenness (conversation.audio, conversation.turns);
    EXPECT_NEAR (before.gapDb(), 18.0, 1.0);

    for (const auto& turn : conversation.turns)
    {
        const auto from = juce::roundToInt (turn.startSeconds * Conversation::sampleRateHz);
        const auto length = juce::roundToInt ((turn.endSeconds - turn.startSeconds) * Conversation::sampleRateHz);
        const auto peakDb = juce::Decibels::gainToDecibels (conversation.audio.getMagnitude (0, from, length));
        // Peak above the talker's nominal speech level: a peak of -10 dB over a level of -24 dB
        // would give 14, inside the 12 to 18 accepted.
        const auto crestDb = peakDb - Conversation::speechLevelsDb[turn.talker];
        EXPECT_GE (crestDb, 12.0) << "turn at " << turn.startSeconds << " s";
        EXPECT_LE (crestDb, 18.0) << "turn at " << turn.startSeconds << " s";
    }

    struct Case
    {
        juce::StringArray options;
        double lowestGapDb;
        double highestGapDb;
        double highestSpreadDb;
    };

    // Music's lower bound is 11 dB: 18 less the 6 dB ride, less 1 dB of tolerance as for the
    // input's gap.
    const Case cases[] = {
        { { "--preset", "speech" }, -3.0, 3.0, 6.0 },
        { {}, 6.0, 14.0, 16.0 },                             // the defaults: ±12 dB at 3 s
        { { "--preset", "music" }, 18.0 - 7.0, 18.0, 20.0 }, // a gentle ride moves a voice 6 dB at most
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.options.joinIntoString (" "));
        auto arguments = c.options;
        arguments.addArray ({ file ("talk.wav").getFullPathName(), file ("out.wav").getFullPathName(), "--float" });
        const auto run = runTool (arguments);
        // Stops here on failure, since out.wav may still hold the previous case's render.
        ASSERT_EQ (run.exitCode, 0) << run.err;

        // The turn times are the source's, so the render must stay aligned with its input for the
        // right talker to be measured.
        const auto after = quenvar::test::measureEvenness (readAudio (file ("out.wav")), conversation.turns);
        EXPECT_GE (after.gapDb(), c.lowestGapDb);
        EXPECT_LE (after.gapDb(), c.highestGapDb);
        EXPECT_LE (after.spreadDb, c.highestSpreadDb);
    }
}
} // namespace

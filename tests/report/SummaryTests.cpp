// What a finished render says of itself, from its outcome alone: the warnings a user must see,
// one line each, and the summary's account of a file that could not be read back.
#include "report/Summary.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using quenvar::render::RenderContext;
using quenvar::render::RenderOptions;
using quenvar::render::RenderOutcome;

RenderOptions exampleOptions()
{
    RenderOptions options;
    options.input = juce::File ("/audio/talk.wav");
    options.output = juce::File ("/audio/talk-levelled.wav");
    return options;
}

// 30 s of stereo at 48 kHz, met by the output without anything to warn of.
RenderOutcome exampleOutcome()
{
    RenderOutcome outcome;
    outcome.stream.sampleRateHz = 48000.0;
    outcome.stream.numChannels = 2;
    outcome.samplesPerChannel = 30 * 48000;
    outcome.figures.input = { { 30.0, -24.0, 8.0, -6.0, -6.5 }, -26.0 };
    outcome.figures.output = { { 30.0, -18.4, 4.0, -1.2, -1.4 }, -20.0 };
    outcome.figures.beforeEncoding = outcome.figures.output;
    outcome.lowestGainDb = -2.0;
    outcome.highestGainDb = 9.0;
    return outcome;
}

// A target of -16 LUFS at a limit of -1 dBTP, and what the normalisation reached.
void normalised (RenderOutcome& outcome, const quenvar::render::NormalisationResult& result)
{
    outcome.figures.normalisationSettings = quenvar::render::NormalisationSettings { -16.0, -1.0, true };
    outcome.figures.normalisation = result;
}

struct WarningCase
{
    const char* name;
    std::function<void (RenderOutcome&)> change;
    std::vector<const char*> lines; // what each line says, in order
};

void PrintTo (const WarningCase& warningCase, std::ostream* out)
{
    *out << warningCase.name;
}

class Warnings : public testing::TestWithParam<WarningCase>
{
};

TEST_P (Warnings, SayWhatTheUserMustKnowOneLineEach)
{
    const auto& expected = GetParam();
    auto outcome = exampleOutcome();
    expected.change (outcome);

    juce::StringArray printed;
    RenderContext context;
    context.printWarning = [&printed] (const juce::String& line) { printed.add (line); };
    quenvar::render::warnAbout (exampleOptions(), context, outcome);

    ASSERT_EQ (printed.size(), static_cast<int> (expected.lines.size())) << printed.joinIntoString ("\n");

    for (size_t i = 0; i < expected.lines.size(); ++i)
    {
        const auto& line = printed[static_cast<int> (i)];
        EXPECT_TRUE (line.startsWith ("quenvar-render: ")) << line;
        EXPECT_TRUE (line.contains (expected.lines[i])) << line;
        EXPECT_FALSE (line.containsChar ('\n')) << line;
    }
}

INSTANTIATE_TEST_SUITE_P (
    Outcomes,
    Warnings,
    testing::Values (
        WarningCase { "none", [] (RenderOutcome&) {}, {} },
        WarningCase { "truncatedInput",
                      [] (RenderOutcome& outcome) {
                          outcome.figures.inputTruncation = { { 96000, 48000 } };
                      },
                      { "/audio/talk.wav is truncated: its header declares 96000 samples (2.00 s) and it holds 48000 "
                        "(1.00 s); rendered what there is" } },
        // The peak the format was given, not the clipped file's.
        WarningCase { "clippedByTheFormat",
                      [] (RenderOutcome& outcome)
                      {
                          outcome.figures.clippedSamples = 12;
                          outcome.figures.beforeEncoding->loudness.truePeakDbtp = 1.5;
                          outcome.figures.output.loudness.truePeakDbtp = 0.0;
                      },
                      { "talk-levelled.wav: 12 samples beyond full scale were clipped by the output format (true "
                        "peak +1.5 dBTP)" } },
        WarningCase { "targetMissedAtTheLimit",
                      [] (RenderOutcome& outcome) {
                          normalised (outcome, { 3.0, true, false, 2.4 });
                      },
                      { "the loudness target -16.0 LUFS was missed by 2.4 LU: the output reached -18.4 LUFS with a "
                        "gain of +3.0 dB, as far as the true-peak limit of -1.0 dBTP allows" } },
        WarningCase {
            "targetHeldBackByTheLimiter",
            [] (RenderOutcome& outcome) {
                normalised (outcome, { 6.0, false, false, 2.4, true });
            },
            { "missed by 2.4 LU: the output reached -18.4 LUFS with a gain of +6.0 dB: the limiter at -1.0 dBTP "
              "takes off what more gain would add" } },
        WarningCase { "silentOutputAtATarget",
                      [] (RenderOutcome& outcome)
                      {
                          normalised (outcome, { 0.0, false, false, std::nullopt });
                          outcome.figures.output.loudness.integratedLufs.reset();
                      },
                      { "the output is silent (no integrated loudness), so the loudness target -16.0 LUFS was not "
                        "applied" } },
        // A codec may put the peak back over the limit; the target itself was met.
        WarningCase { "peakPastTheLimitAfterEncodings",
                      [] (RenderOutcome& outcome)
                      {
                          normalised (outcome, { 2.0, false, true, std::nullopt, false, 2, 3 });
                          outcome.figures.output.loudness.truePeakDbtp = -0.5;
                      },
                      { "the written file's true peak -0.5 dBTP passes the limit of -1.0 dBTP after 3 encodings" } }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// A lossy stream's figures are those it went into the encoder with, and the summary says so; a
// lossy file read back gives the peak it was given beside its own, a lossless one only its own.
TEST (Summary, SaysWhereTheFiguresOfALossyOutputComeFrom)
{
    auto options = exampleOptions();
    auto outcome = exampleOutcome();
    const auto lossless = quenvar::render::summaryLine (options, outcome);
    EXPECT_FALSE (lossless.contains ("before encoding")) << "a lossless file holds what it was given: " << lossless;

    outcome.figures.lossy = true;
    outcome.figures.beforeEncoding->loudness.truePeakDbtp = -1.6;

    const auto readBack = quenvar::render::summaryLine (options, outcome);
    EXPECT_TRUE (readBack.contains ("true peak -1.2 dBTP (-1.6 dBTP before encoding),")) << readBack;

    options.outputIsStandardOutput = true;
    outcome.figures.beforeEncoding.reset();
    const auto streamed = quenvar::render::summaryLine (options, outcome);
    EXPECT_TRUE (streamed.startsWith ("standard output: 30.0 s, ")) << streamed;
    EXPECT_TRUE (streamed.contains ("true peak -1.2 dBTP before encoding (standard output cannot be read back),"))
        << streamed;
}

// An input without a sample has no real-time factor to give.
TEST (Summary, GivesNoRealTimeFactorForAnEmptyInput)
{
    auto outcome = exampleOutcome();
    EXPECT_TRUE (quenvar::render::summaryLine (exampleOptions(), outcome).contains ("x real time)"));

    outcome.samplesPerChannel = 0;
    const auto empty = quenvar::render::summaryLine (exampleOptions(), outcome);
    EXPECT_TRUE (empty.contains (", rendered in ")) << empty;
    EXPECT_FALSE (empty.contains ("real time")) << empty;
}

} // namespace

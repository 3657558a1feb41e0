// The loudness meter on the published EBU test signals, synthesised here, and on random
// material, against the figures published and against libebur128 as the reference.
#include "dsp/LoudnessMeter.h"
#include "dsp/Normalisation.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace
{
using quenvar::render::LoudnessFigures;
using quenvar::render::LoudnessMeter;

struct Section
{
    double peakDbfs;
    double seconds;
};

struct SineSignal
{
    double sampleRateHz = 48000.0;
    int numChannels = 2;
    double frequencyHz = 1000.0;
    double startPhaseRadians = 0.0;
    std::vector<Section> sections;
    bool silentRightChannel = false;
};

// libebur128's integrated loudness, and the loudness range of its short-term loudness read every
// 100 ms. (libebur128's own range reads up to a LU apart from Tech 3342's on material whose level
// keeps changing: it spaces and bins its short-term values otherwise.)
class ReferenceMeter
{
public:
    ReferenceMeter (double sampleRateHz, int numChannels)
        : samplesPerStep (std::lround (sampleRateHz) / 10),
          state (ebur128_init (static_cast<unsigned> (numChannels),
                               static_cast<unsigned long> (std::lround (sampleRateHz)),
                               EBUR128_MODE_I | EBUR128_MODE_S))
    {
        // Every channel weighs the same, as in the meter.
        for (unsigned channel = 0; channel < static_cast<unsigned> (numChannels); ++channel)
            ebur128_set_channel (state, channel, EBUR128_LEFT);
    }

    ~ReferenceMeter()
    {
        ebur128_destroy (&state);
    }

    ReferenceMeter (const ReferenceMeter&) = delete;
    ReferenceMeter& operator= (const ReferenceMeter&) = delete;

    void add (const juce::AudioBuffer<float>& block, int numSamples)
    {
        const auto numChannels = block.getNumChannels();
        interleaved.resize (static_cast<size_t> (numSamples * numChannels));

        for (int channel = 0; channel < numChannels; ++channel)
            for (int i = 0; i < numSamples; ++i)
                interleaved[static_cast<size_t> (i * numChannels + channel)] = block.getSample (channel, i);

        for (int start = 0; start < numSamples;)
        {
            const auto length = std::min<long> (numSamples - start, samplesPerStep - samplesInStep);
            ASSERT_EQ (ebur128_add_frames_float (state,
                                                 interleaved.data() + start * numChannels,
                                                 static_cast<size_t> (length)),
                       EBUR128_SUCCESS);
            start += static_cast<int> (length);
            samplesInStep += length;

            if (samplesInStep < samplesPerStep)
                continue;

            samplesInStep = 0;

            if (++steps >= 30)
            {
                double shortTermLufs = 0.0;
                ASSERT_EQ (ebur128_loudness_shortterm (state, &shortTermLufs), EBUR128_SUCCESS);
                shortTerm.push_back (shortTermLufs);
            }
        }
    }

    double integratedLufs()
    {
        double loudness = 0.0;
        EXPECT_EQ (ebur128_loudness_global (state, &loudness), EBUR128_SUCCESS);
        return loudness;
    }

    // Tech 3342: above -70 LUFS and 20 LU below the mean energy of what passed, from the 10th to
    // the 95th percentile (the nearest rank).
    double loudnessRangeLu() const
    {
        std::vector<double> gated;
        double energySum = 0.0;

        for (const auto loudness : shortTerm)
            if (loudness > -70.0)
            {
                gated.push_back (loudness);
                energySum += std::pow (10.0, loudness / 10.0);
            }

        if (gated.empty())
            return 0.0;

        const auto relativeGate = 10.0 * std::log10 (energySum / static_cast<double> (gated.size())) - 20.0;
        gated.erase (
            std::remove_if (gated.begin(), gated.end(), [=] (double loudness) { return loudness < relativeGate; }),
            gated.end());
        std::sort (gated.begin(), gated.end());
        const auto rank = [&] (double fraction)
        { return gated[static_cast<size_t> (std::lround (fraction * static_cast<double> (gated.size() - 1)))]; };
        return rank (0.95) - rank (0.10);
    }

private:
    long samplesPerStep;
    long samplesInStep = 0;
    int steps = 0;
    ebur128_state* state;
    std::vector<float> interleaved;
    std::vector<double> shortTerm;
};

// The meter's figures and the reference's agree to a hundredth of a LU.
void expectToAgreeWithTheReference (const LoudnessFigures& figures, ReferenceMeter& reference)
{
    ASSERT_TRUE (figures.integratedLufs.has_value());
    EXPECT_NEAR (*figures.integratedLufs, reference.integratedLufs(), 0.01);
    EXPECT_NEAR (figures.loudnessRangeLu, reference.loudnessRangeLu(), 0.01);
}

// Feeds the signal in blocks of an odd size, so that blocks and the meter's own 100 ms steps
// never line up; the reference takes the same blocks.
LoudnessFigures measure (const SineSignal& signal, ReferenceMeter* reference = nullptr)
{
    constexpr int blockSize = 1237;
    LoudnessMeter meter (signal.sampleRateHz, signal.numChannels);
    juce::AudioBuffer<float> block (signal.numChannels, blockSize);
    const auto add = [&] (int numSamples)
    {
        meter.add (block, numSamples);

        if (reference != nullptr)
            reference->add (block, numSamples);
    };

    const auto phaseStep = juce::MathConstants<double>::twoPi * signal.frequencyHz / signal.sampleRateHz;
    juce::int64 sampleIndex = 0;
    int filled = 0;

    for (const auto& section : signal.sections)
    {
        const auto amplitude = std::pow (10.0, section.peakDbfs / 20.0);
        const auto length = std::llround (section.seconds * signal.sampleRateHz);

        for (juce::int64 i = 0; i < length; ++i, ++sampleIndex)
        {
            const auto value = static_cast<float> (
                amplitude * std::sin (signal.startPhaseRadians + phaseStep * static_cast<double> (sampleIndex)));

            for (int channel = 0; channel < signal.numChannels; ++channel)
                block.setSample (channel, filled, channel == 1 && signal.silentRightChannel ? 0.0f : value);

            if (++filled == blockSize)
            {
                add (filled);
                filled = 0;
            }
        }
    }

    add (filled);
    return meter.figures();
}

struct IntegratedCase
{
    const char* name;
    SineSignal signal;
    double expectedLufs;
};

class IntegratedLoudness : public testing::TestWithParam<IntegratedCase>
{
};

TEST_P (IntegratedLoudness, MatchesThePublishedFigureAndTheReference)
{
    ReferenceMeter reference (GetParam().signal.sampleRateHz, GetParam().signal.numChannels);
    const auto figures = measure (GetParam().signal, &reference);
    ASSERT_TRUE (figures.integratedLufs.has_value());
    EXPECT_NEAR (*figures.integratedLufs, GetParam().expectedLufs, 0.1);
    expectToAgreeWithTheReference (figures, reference);
}

SineSignal stereo48k (std::vector<Section> sections)
{
    SineSignal signal;
    signal.sections = std::move (sections);
    return signal;
}

INSTANTIATE_TEST_SUITE_P (
    Tech3341,
    IntegratedLoudness,
    testing::Values (
        IntegratedCase { "test1", stereo48k ({ { -23.0, 20.0 } }), -23.0 },
        IntegratedCase { "test2", stereo48k ({ { -33.0, 20.0 } }), -33.0 },
        IntegratedCase { "test3RelativeGate",
                         stereo48k ({ { -36.0, 10.0 }, { -23.0, 60.0 }, { -36.0, 10.0 } }),
                         -23.0 },
        IntegratedCase {
            "test4BothGates",
            stereo48k ({ { -72.0, 10.0 }, { -36.0, 10.0 }, { -23.0, 60.0 }, { -36.0, 10.0 }, { -72.0, 10.0 } }),
            -23.0 },
        IntegratedCase { "test5", stereo48k ({ { -26.0, 20.0 }, { -20.0, 20.1 }, { -26.0, 20.0 } }), -23.0 },
        // One channel counts once: a mono file, or a stereo file with one side silent, reads
        // 3 LU below the same sine on both sides.
        IntegratedCase { "mono", SineSignal { 48000.0, 1, 1000.0, 0.0, { { -23.0, 20.0 } } }, -26.0 },
        IntegratedCase { "stereoOneSideSilent",
                         SineSignal { 48000.0, 2, 1000.0, 0.0, { { -23.0, 20.0 } }, true },
                         -26.0 },
        IntegratedCase { "test1At44100Hz", SineSignal { 44100.0, 2, 1000.0, 0.0, { { -23.0, 20.0 } } }, -23.0 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

struct RangeCase
{
    const char* name;
    std::vector<Section> sections;
    double expectedLu;
};

class LoudnessRange : public testing::TestWithParam<RangeCase>
{
};

// The document allows 1 LU; the meter does better on these plain steps.
TEST_P (LoudnessRange, MatchesThePublishedFigureAndTheReference)
{
    const auto signal = stereo48k (GetParam().sections);
    ReferenceMeter reference (signal.sampleRateHz, signal.numChannels);
    const auto figures = measure (signal, &reference);
    EXPECT_NEAR (figures.loudnessRangeLu, GetParam().expectedLu, 0.5);
    expectToAgreeWithTheReference (figures, reference);
}

INSTANTIATE_TEST_SUITE_P (
    Tech3342,
    LoudnessRange,
    testing::Values (RangeCase { "test1", { { -20.0, 20.0 }, { -30.0, 20.0 } }, 10.0 },
                     RangeCase { "test2", { { -20.0, 20.0 }, { -15.0, 20.0 } }, 5.0 },
                     RangeCase { "test3", { { -40.0, 20.0 }, { -20.0, 20.0 } }, 20.0 },
                     RangeCase {
                         "test4",
                         { { -50.0, 20.0 }, { -35.0, 20.0 }, { -20.0, 20.0 }, { -35.0, 20.0 }, { -50.0, 20.0 } },
                         15.0 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// A level that swings within seconds: the range must not depend on where the audio starts, as it
// would if the short-term loudness were looked at only once a second.
TEST (LoudnessRange, FollowsALevelThatSwingsWithinSeconds)
{
    auto measureSwing = [] (double leadingSilenceSeconds)
    {
        constexpr double rateHz = 48000.0;
        constexpr int blockSize = 4800;
        LoudnessMeter meter (rateHz, 1);
        juce::AudioBuffer<float> block (1, blockSize);
        const auto silentSamples = std::llround (leadingSilenceSeconds * rateHz);

        for (juce::int64 start = 0; start < static_cast<juce::int64> (60.0 * rateHz); start += blockSize)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const auto t = static_cast<double> (start + i - silentSamples) / rateHz;
                const auto envelope = 0.5 * (1.0 - 0.98 * std::cos (juce::MathConstants<double>::twoPi * 0.1 * t));
                const auto value =
                    t < 0.0 ? 0.0 : envelope * std::sin (juce::MathConstants<double>::twoPi * 1000.0 * t);
                block.setSample (0, i, static_cast<float> (value));
            }

            meter.add (block, blockSize);
        }

        return meter.figures().loudnessRangeLu;
    };

    const auto aligned = measureSwing (0.0);
    EXPECT_GT (aligned, 10.0);
    EXPECT_NEAR (measureSwing (0.5), aligned, 0.2);
    EXPECT_NEAR (measureSwing (0.3), aligned, 0.2);
}

// Noise and bass at levels that change every few tenths of a second to a few seconds, in blocks
// of random sizes, at several rates, mono and stereo, the channels unlike each other: the meter
// reads what libebur128 reads.
TEST (LoudnessMeter, AgreesWithTheReferenceOnRandomMaterial)
{
    struct Case
    {
        double sampleRateHz;
        int numChannels;
    };

    for (const auto& c : { Case { 48000.0, 2 }, Case { 44100.0, 2 }, Case { 96000.0, 1 }, Case { 32000.0, 2 } })
    {
        SCOPED_TRACE (testing::Message() << c.numChannels << " channels at " << c.sampleRateHz << " Hz");
        constexpr int maximumBlockSize = 3000;
        LoudnessMeter meter (c.sampleRateHz, c.numChannels);
        ReferenceMeter reference (c.sampleRateHz, c.numChannels);
        juce::AudioBuffer<float> block (c.numChannels, maximumBlockSize);
        juce::Random random (static_cast<juce::int64> (c.sampleRateHz) + c.numChannels);
        const auto length = static_cast<juce::int64> (40.0 * c.sampleRateHz);
        double levels[2] = { 0.1, 0.1 };
        juce::int64 nextChange = 0;

        for (juce::int64 position = 0; position < length;)
        {
            const auto blockSize =
                static_cast<int> (std::min<juce::int64> (1 + random.nextInt (maximumBlockSize), length - position));

            for (int i = 0; i < blockSize; ++i, ++position)
            {
                if (position == nextChange)
                {
                    for (auto& level : levels)
                        level = std::pow (10.0, -3.5 * random.nextDouble()); // 0 to -70 dB
                    nextChange += static_cast<juce::int64> ((0.2 + 3.0 * random.nextDouble()) * c.sampleRateHz);
                }

                const auto bass = std::sin (juce::MathConstants<double>::twoPi * 40.0 * static_cast<double> (position) /
                                            c.sampleRateHz);

                for (int channel = 0; channel < c.numChannels; ++channel)
                    block.setSample (
                        channel,
                        i,
                        static_cast<float> (levels[channel] *
                                            (channel == 0 ? 0.5 * bass + 0.5 * (random.nextDouble() * 2.0 - 1.0)
                                                          : random.nextDouble() * 2.0 - 1.0)));
            }

            meter.add (block, blockSize);
            reference.add (block, blockSize);
        }

        expectToAgreeWithTheReference (meter.figures(), reference);
    }
}

// A render's input and output go through one meter, their channels side by side: each signal
// reads exactly what a meter of its own reads, and only the signals asked for have a true peak.
TEST (LoudnessMeter, MeasuresEachOfSeveralSignalsAsAloneItWould)
{
    constexpr double rateHz = 44100.0;
    constexpr int blockSize = 777;
    LoudnessMeter together (rateHz, { { 2, false }, { 2, true } });
    LoudnessMeter quiet (rateHz, 2, false), loud (rateHz, 2, true);
    juce::AudioBuffer<float> quietBlock (2, blockSize), loudBlock (2, blockSize);
    juce::Random random (3);

    for (int index = 0; index < 30 * 44100 / blockSize; ++index)
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
            {
                const auto noise = random.nextFloat() * 2.0f - 1.0f;
                quietBlock.setSample (channel, i, 0.01f * noise * static_cast<float> (channel + 1));
                loudBlock.setSample (channel, i, 0.5f * noise * (index % 40 < 20 ? 1.0f : 0.1f));
            }

        together.add ({ &quietBlock, &loudBlock }, blockSize);
        quiet.add (quietBlock, blockSize);
        loud.add (loudBlock, blockSize);
    }

    for (const auto& [signal, alone] : { std::pair { size_t { 0 }, &quiet }, std::pair { size_t { 1 }, &loud } })
    {
        SCOPED_TRACE (signal);
        const auto measured = together.figures (signal);
        const auto expected = alone->figures();
        ASSERT_TRUE (expected.integratedLufs.has_value());
        EXPECT_EQ (measured.integratedLufs, expected.integratedLufs);
        EXPECT_EQ (measured.loudnessRangeLu, expected.loudnessRangeLu);
        EXPECT_EQ (measured.samplePeakDbfs, expected.samplePeakDbfs);
        EXPECT_EQ (std::isnan (measured.truePeakDbtp), signal == 0);

        if (signal == 1)
        {
            EXPECT_EQ (measured.truePeakDbtp, expected.truePeakDbtp);
        }
    }

    EXPECT_LT (*together.figures (0).integratedLufs, *together.figures (1).integratedLufs - 20.0);
}

// A click every 100 ms reads the same wherever it falls within the meter's steps, also at a
// rate whose tenth is not a whole number of samples.
TEST (LoudnessMeter, CountsEverySampleOfItsStepsAtAnyRate)
{
    for (const auto rateHz : { 11025.0, 44100.0, 8000.0 })
    {
        const auto measureClicks = [rateHz] (int offset)
        {
            const auto period = static_cast<int> (std::lround (rateHz / 10.0));
            LoudnessMeter meter (rateHz, 1, false);
            juce::AudioBuffer<float> block (1, period);
            block.clear();
            block.setSample (0, offset, 1.0f);

            for (int index = 0; index < 100; ++index)
                meter.add (block, period);

            return meter.figures().integratedLufs.value_or (-1000.0);
        };

        SCOPED_TRACE (rateHz);
        const auto onStepStarts = measureClicks (0);
        EXPECT_GT (onStepStarts, -40.0);
        EXPECT_NEAR (measureClicks (1), onStepStarts, 0.1);
        EXPECT_NEAR (measureClicks (50), onStepStarts, 0.1);
    }
}

TEST (TruePeak, FindsThePeakBetweenTheSamplesOfAQuarterRateSine)
{
    // At 45 degrees of phase every sample of a quarter-rate sine lies at 1/sqrt(2) of its peak.
    SineSignal signal;
    signal.frequencyHz = 12000.0;
    signal.startPhaseRadians = juce::MathConstants<double>::pi / 4.0;
    signal.sections = { { 0.0, 2.0 } };
    const auto figures = measure (signal);

    EXPECT_NEAR (figures.samplePeakDbfs, -3.01, 0.01);
    // The sine's sudden start rings a little above its amplitude, as on a real converter.
    EXPECT_NEAR (figures.truePeakDbtp, 0.0, 0.2);
}

TEST (TruePeak, FindsALaterHigherPeakAfterStretchesTooQuietToMeasure)
{
    // The quiet middle cannot reach the first peak and is not oversampled; the last section's
    // samples lie below the first peak, its true peak above it.
    SineSignal signal;
    signal.frequencyHz = 12000.0;
    signal.startPhaseRadians = juce::MathConstants<double>::pi / 4.0;
    signal.sections = { { -4.0, 1.0 }, { -40.0, 1.0 }, { -1.0, 1.0 } };
    const auto figures = measure (signal);

    EXPECT_NEAR (figures.samplePeakDbfs, -4.01, 0.01);
    EXPECT_NEAR (figures.truePeakDbtp, -1.0, 0.2);
}

TEST (TruePeak, EqualsTheSamplePeakOfALowSine)
{
    const auto figures = measure (stereo48k ({ { -6.0, 2.0 } }));
    EXPECT_NEAR (figures.samplePeakDbfs, -6.0, 0.01);
    EXPECT_NEAR (figures.truePeakDbtp, -6.0, 0.05);
}

TEST (Silence, HasNoIntegratedLoudnessAndNoPeak)
{
    LoudnessMeter meter (48000.0, 2);
    juce::AudioBuffer<float> block (2, 4800);
    block.clear();

    for (int i = 0; i < 50; ++i)
        meter.add (block, block.getNumSamples());

    const auto figures = meter.figures();
    EXPECT_FALSE (figures.integratedLufs.has_value());
    EXPECT_DOUBLE_EQ (figures.loudnessRangeLu, 0.0);
    EXPECT_EQ (figures.truePeakDbtp, -std::numeric_limits<double>::infinity());
    EXPECT_EQ (figures.samplePeakDbfs, -std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ (figures.durationSeconds, 5.0);
}

// --- The normalisation gain ------------------------------------------------------------------

struct PlanCase
{
    const char* name;
    std::optional<double> riddenLufs;
    double riddenTruePeakDbtp;
    double targetLufs;
    double expectedGainDb;
    bool expectedBounded;
};

class NormalisationPlan : public testing::TestWithParam<PlanCase>
{
};

TEST_P (NormalisationPlan, ReachesTheTargetUnlessTheTruePeakLimitForbids)
{
    const auto& row = GetParam();
    LoudnessFigures ridden;
    ridden.integratedLufs = row.riddenLufs;
    ridden.truePeakDbtp = row.riddenTruePeakDbtp;
    ridden.samplePeakDbfs = row.riddenTruePeakDbtp - 0.5;

    const auto result = quenvar::render::planNormalisation (ridden, { row.targetLufs, -1.0 });
    EXPECT_NEAR (result.gainDb, row.expectedGainDb, 0.011);
    EXPECT_EQ (result.boundedByTruePeakLimit, row.expectedBounded);
    EXPECT_LE (row.riddenTruePeakDbtp + result.gainDb, -1.0);
}

INSTANTIATE_TEST_SUITE_P (Cases,
                          NormalisationPlan,
                          testing::Values (PlanCase { "upToPodcastLoudness", -27.9, -14.0, -16.0, 11.9, false },
                                           PlanCase { "downToBroadcastLoudness", -14.0, -2.0, -23.0, -9.0, false },
                                           PlanCase { "upUntilTheLimit", -27.9, -4.2, -16.0, 3.2, true },
                                           PlanCase { "downBecauseOfTheLimit", -16.0, 0.5, -16.0, -1.5, true },
                                           PlanCase { "silenceStaysAlone", std::nullopt, -100.0, -16.0, 0.0, false }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (NormalisationPlan, SaysByHowMuchTheTargetWasMissed)
{
    const quenvar::render::NormalisationSettings settings { -16.0, -1.0 };
    quenvar::render::NormalisationResult result;

    quenvar::render::noteReachedLoudness (result, settings, -19.25);
    EXPECT_FALSE (result.targetMet);
    ASSERT_TRUE (result.missedByLu.has_value());
    EXPECT_DOUBLE_EQ (*result.missedByLu, 3.25);

    quenvar::render::noteReachedLoudness (result, settings, -16.02);
    EXPECT_TRUE (result.targetMet);
    EXPECT_FALSE (result.missedByLu.has_value());

    quenvar::render::noteReachedLoudness (result, settings, std::nullopt);
    EXPECT_FALSE (result.targetMet);
    EXPECT_FALSE (result.missedByLu.has_value());
}

// --- The gain search ---------------------------------------------------------------------------

// A chain after the ride as the search sees it: the loudness that comes out of it for a gain.
struct SearchCase
{
    const char* name;
    bool limiterAfter;
    double riddenTruePeakDbtp;
    std::function<std::optional<double> (double gainDb)> chain;
    bool expectMet;
    bool expectBounded;
    bool expectHeldBack;
    int mostPasses;
};

class GainSearchCases : public testing::TestWithParam<SearchCase>
{
};

// The ridden signal of every case is at -30 LUFS; the target is -16 LUFS under a -1 dBTP limit, so
// a plain gain needs +14 dB.
TEST_P (GainSearchCases, LandsOnTheTargetOrSaysWhyNot)
{
    const auto& row = GetParam();
    LoudnessFigures ridden;
    ridden.integratedLufs = -30.0;
    ridden.truePeakDbtp = row.riddenTruePeakDbtp;
    ridden.samplePeakDbfs = row.riddenTruePeakDbtp - 0.5;
    const quenvar::render::NormalisationSettings settings { -16.0, -1.0, row.limiterAfter };
    std::vector<double> tried;

    const auto search = quenvar::render::searchGain (ridden,
                                                     settings,
                                                     [&] (double gainDb)
                                                     {
                                                         tried.push_back (gainDb);
                                                         return row.chain (gainDb);
                                                     });
    const auto& result = search.result;
    EXPECT_EQ (result.targetMet, row.expectMet);
    EXPECT_EQ (result.boundedByTruePeakLimit, row.expectBounded);
    EXPECT_EQ (result.heldBackByLimiter, row.expectHeldBack);
    EXPECT_EQ (result.passes, static_cast<int> (tried.size()));
    EXPECT_LE (result.passes, row.mostPasses);
    ASSERT_FALSE (tried.empty());
    EXPECT_EQ (search.lastPassHadThatGain, tried.back() == result.gainDb);

    // What the search reports is what the chain gives for the gain it chose.
    EXPECT_EQ (search.reachedLufs, row.chain (result.gainDb));

    if (row.expectMet)
    {
        EXPECT_NEAR (*search.reachedLufs, -16.0, 0.05);
    }

    if (! row.limiterAfter)
        EXPECT_LE (result.gainDb, -1.0 - row.riddenTruePeakDbtp) << "no limiter: the peak bounds the gain";
    else
        EXPECT_LE (result.gainDb, 14.0 + quenvar::render::largestPushIntoTheLimiterDb);

    for (const auto gainDb : tried)
        EXPECT_LE (gainDb, 14.0 + quenvar::render::largestPushIntoTheLimiterDb);
}

// A limiter that takes off a share of whatever the gain pushes past a knee.
std::function<std::optional<double> (double)> limiterGivingBack (double shareKept, double kneeDb)
{
    return [=] (double gainDb) -> std::optional<double>
    { return -30.0 + std::min (gainDb, kneeDb) + shareKept * std::max (0.0, gainDb - kneeDb); };
}

INSTANTIATE_TEST_SUITE_P (
    Chains,
    GainSearchCases,
    testing::Values (
        SearchCase { "plainGainWithinThePeak",
                     false,
                     -20.0,
                     [] (double gainDb) -> std::optional<double> { return -30.0 + gainDb; },
                     true,
                     false,
                     false,
                     1 },
        SearchCase { "plainGainStoppedByThePeak",
                     false,
                     -6.0,
                     [] (double gainDb) -> std::optional<double> { return -30.0 + gainDb; },
                     false,
                     true,
                     false,
                     1 },
        // The gating lets quiet stretches in as the gain rises: loudness grows a little faster.
        SearchCase { "gatingMovesTheLoudness",
                     true,
                     -6.0,
                     [] (double gainDb) -> std::optional<double> { return -30.3 + 1.02 * gainDb; },
                     true,
                     false,
                     false,
                     3 },
        SearchCase { "limiterGivesBackHalf", true, -6.0, limiterGivingBack (0.5, 6.0), true, false, false, 4 },
        SearchCase { "limiterGivesBackAQuarter", true, -6.0, limiterGivingBack (0.25, 12.0), true, false, false, 4 },
        // Square waves at the ceiling: no gain makes it louder.
        SearchCase { "limiterHoldsItUnderTheTarget",
                     true,
                     -6.0,
                     [] (double gainDb) -> std::optional<double> { return std::min (-30.0 + gainDb, -19.0); },
                     false,
                     false,
                     true,
                     6 },
        SearchCase { "silenceStaysAlone",
                     true,
                     -100.0,
                     [] (double) -> std::optional<double> { return std::nullopt; },
                     false,
                     false,
                     false,
                     1 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

} // namespace

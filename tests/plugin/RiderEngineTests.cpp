/*
 * Drives the gain-riding engine with constant levels, noise and not-a-number samples and compares
 * its results, its detector state and the samples it writes with worked numbers. The engine keeps
 * the detector and the warm-up between blocks, but the gain reached so far comes from the caller,
 * so the small rig passes each result's gain into the next call. Detector tests come first, then
 * those of the gain steps. A long randomised run closes the set by comparing the engine with a
 * plain reference and with a twin that only measures.
 */
#include "rigs/PlainRider.h"
#include "rigs/RiderTestSignals.h"
#include "processor/RiderEngine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

using namespace quenvar;
using quenvar::test::amplitudeForLevelDb;
using quenvar::test::fillConstant;
using quenvar::test::sampleRateHz;

namespace
{
// 0.4 s x 48000 Hz = 19200 samples, which is exactly 600 sub-blocks of 32. A test that changes the
// window or the sample rate needs another count.
constexpr int warmUpSamplesAt400Ms = 19200;

// An engine with the gain it has reached, driven block by block like the processor does.
struct Rider
{
    Rider()
    {
        engine.prepare (sampleRateHz);
    }

    RiderResult run (juce::AudioBuffer<float>& buffer)
    {
        // The samples are changed in place. Because the gain is an argument and not engine state,
        // a test can set gainDb between two runs and the next block starts from that value.
        const auto result = engine.process (buffer.getArrayOfWritePointers(),
                                            buffer.getNumChannels(),
                                            buffer.getNumSamples(),
                                            settings,
                                            gainDb);
        gainDb = result.gainDb;
        return result;
    }

    RiderResult runConstant (int numSamples, float amplitude, int numChannels = 2)
    {
        // The buffer is dropped after the run, so a test that looks at the output samples has to
        // fill its own buffer and call run.
        juce::AudioBuffer<float> buffer (numChannels, numSamples);
        fillConstant (buffer, amplitude);
        return run (buffer);
    }

    RiderEngine engine;
    RiderSettings settings;
    double gainDb = 0.0;
};

// A rider whose warm-up at the given level is complete, with a 0 dB gain.
Rider primedAt (double levelDb)
{
    Rider rider;
    rider.runConstant (warmUpSamplesAt400Ms, amplitudeForLevelDb (levelDb));
    // The last warm-up sub-block already rides and moves the gain by one step, so the gain is set
    // back here. The detector stays primed in the returned rider.
    rider.gainDb = 0.0;
    return rider;
}
} // namespace

TEST (LevelDetector, CoefficientsAt48kHz)
{
    Rider rider;
    // A 30 ms follower has 1440 samples per time constant at 48 kHz, and 1 - exp(-1/1440) =
    // 6.942e-4. The -1 says that no window has been used yet.
    EXPECT_NEAR (rider.engine.getState().fastCoeff, 6.942e-4, 0.0005e-4);
    EXPECT_EQ (rider.engine.getState().lastWindowSeconds, -1.0);

    // The slow coefficient depends on a setting, so it is calculated while processing and not in
    // prepare, even if the block is silent: 1 - exp(-1/19200) = 5.208e-5.
    rider.runConstant (32, 0.0f);
    EXPECT_NEAR (rider.engine.getState().slowCoeff, 5.208e-5, 0.0005e-5);
    EXPECT_DOUBLE_EQ (rider.engine.getState().lastWindowSeconds, 0.4);

    // One factor covers a whole sub-block: outside the window it is exp(-32 / (3 x 48000)) =
    // 0.99977780. Inside, the time constant is four times as long, 12 s, and far above it is a
    // quarter, 0.75 s.
    const auto smoothing = RiderEngine::smoothingFactors (sampleRateHz, 3.0);
    EXPECT_NEAR (smoothing.outside, 0.99977780, 1.0e-8);
    EXPECT_NEAR (smoothing.inside, 0.99994445, 1.0e-8);
    EXPECT_NEAR (smoothing.farAbove, 0.99911151, 1.0e-8);
}

TEST (LevelDetector, UnpreparedEngineHoldsEverySubBlock)
{
    RiderEngine engine;
    juce::AudioBuffer<float> buffer (2, 512);
    fillConstant (buffer, 0.5f);

    // Without prepare the fast level stays at zero even for input at half scale, so the block
    // counts as held and adds nothing to the warm-up.
    const auto result = engine.process (buffer.getArrayOfWritePointers(), 2, 512, {}, 0.0);

    EXPECT_TRUE (result.holding);
    EXPECT_EQ (engine.getState().fastMeanSquare, 0.0);
    EXPECT_EQ (engine.getState().warmUpSamples, 0.0);
}

TEST (LevelDetector, SilenceFromTheStartWritesOnlyTheFastFollower)
{
    Rider rider;

    // 100 blocks are 51200 samples, far more than a warm-up needs, so it is the closed gate and
    // not a lack of time that leaves the detector unprimed.
    for (int block = 0; block < 100; ++block)
        EXPECT_TRUE (rider.runConstant (512, 0.0f).holding);

    const auto& state = rider.engine.getState();
    EXPECT_EQ (state.fastMeanSquare, 0.0);
    EXPECT_EQ (state.slowMeanSquare, 0.0);
    EXPECT_EQ (state.warmUpSamples, 0.0);
    EXPECT_FALSE (state.detectorPrimed);
}

TEST (LevelDetector, WarmUpCompletesInThe600thSubBlockWhichAlreadyRides)
{
    Rider rider;
    const auto amplitude = amplitudeForLevelDb (-30.0);

    // 37 blocks are 18944 samples, 256 short of 19200. Even the first sub-block counts: it lifts
    // the fast follower from zero to 1 - exp(-32/1440) = 2.2 % of the input's mean square, which
    // is 16.6 dB below it. So -30 dB reads -46.6 dB and already passes the -50 dB threshold.
    for (int block = 1; block <= 37; ++block)
    {
        const auto result = rider.runConstant (512, amplitude);
        ASSERT_TRUE (result.holding) << block;
        ASSERT_EQ (result.gainDb, 0.0) << block;
    }
    EXPECT_EQ (rider.engine.getState().warmUpSamples, 37.0 * 512.0);
    EXPECT_FALSE (rider.engine.getState().detectorPrimed);

    // Sub-block 600 is the 8th of block 38: samples 224 to 255.
    juce::AudioBuffer<float> block38 (2, 512);
    fillConstant (block38, amplitude);
    const auto result = rider.run (block38);

    // Seven sub-blocks were still warming up, so the block is reported as held although it ends
    // riding. A caller can't conclude from this flag that the gain stood still.
    EXPECT_TRUE (result.holding);
    EXPECT_TRUE (rider.engine.getState().detectorPrimed);
    // Counting stops at completion: the eight sub-blocks that follow in this block add nothing.
    EXPECT_EQ (rider.engine.getState().warmUpSamples, static_cast<double> (warmUpSamplesAt400Ms));
    // A follower climbing from zero for one time constant would have reached only 63 %, about 2 dB
    // too low. The narrow tolerance demands the full level as soon as the warm-up ends.
    EXPECT_NEAR (result.inputLevelDb, -30.0, 1.0e-4);
    EXPECT_GT (result.gainDb, 0.0);
    EXPECT_EQ (block38.getSample (0, 223), amplitude);
    EXPECT_GT (block38.getSample (0, 224), amplitude);

    EXPECT_FALSE (rider.runConstant (512, amplitude).holding);
}

TEST (LevelDetector, QuietSubBlocksPauseTheWarmUp)
{
    Rider rider;
    rider.settings.holdDb = -40.0f;
    // A 3 s window needs 144000 samples, so the warm-up stays unfinished throughout this test and
    // its counter can be watched.
    rider.settings.windowMilliseconds = 3000.0f;
    rider.runConstant (16384, amplitudeForLevelDb (-20.0));
    EXPECT_EQ (rider.engine.getState().warmUpSamples, 16384.0);

    // -60 dB counts until the fast follower has fallen 20 dB: 30 ms x ln 100, about 6640 samples.
    const auto quiet = amplitudeForLevelDb (-60.0);
    rider.runConstant (48000, quiet);
    const auto gathered = rider.engine.getState().warmUpSamples;
    EXPECT_NEAR (gathered - 16384.0, 6640.0, 64.0);
    rider.runConstant (48000, quiet);
    EXPECT_EQ (rider.engine.getState().warmUpSamples, gathered);

    // Loud input reopens the gate in its first sub-block: 16.6 dB below -20 dB is -36.6 dB, still
    // above -40 dB. All 1024 samples therefore join those gathered before the pause.
    rider.runConstant (1024, amplitudeForLevelDb (-20.0));
    EXPECT_EQ (rider.engine.getState().warmUpSamples, gathered + 1024.0);
}

TEST (LevelDetector, SilenceAfterLoudInputClosesTheGateOnceTheFastLevelHasDecayed)
{
    auto rider = primedAt (-20.0);
    const auto levelBefore = rider.engine.getState().slowMeanSquare;

    // From -20 dB to the -50 dB threshold the fast follower needs 30 ms x ln 1000 = 0.207 s.
    int ridingSubBlocks = 0;
    // Each run is a single sub-block, so the flag is exact to 32 samples. The count comes to about
    // 310.
    while (! rider.runConstant (32, 0.0f).holding)
        ++ridingSubBlocks;

    EXPECT_NEAR (ridingSubBlocks * 32 / sampleRateHz, 0.207, 0.002);
    EXPECT_LT (rider.engine.getState().slowMeanSquare, levelBefore);

    // The slow level sank while the gate was still open, but from now on it must not move by a
    // single bit. Otherwise a long pause would pull it down and the gain would jump at the next
    // sound.
    const auto frozen = rider.engine.getState().slowMeanSquare;
    EXPECT_TRUE (rider.runConstant (4800, 0.0f).holding);
    EXPECT_EQ (rider.engine.getState().slowMeanSquare, frozen);
}

TEST (LevelDetector, ConstantInputReadsItsLevelForMonoAndStereo)
{
    for (const int numChannels : { 1, 2 })
    {
        Rider rider;
        // A constant 0.1 has a mean square of 0.01, which is -20 dB. Two equal channels must read
        // the same as one; a sum over the channels would read -17 dB.
        const auto result = rider.runConstant (warmUpSamplesAt400Ms, 0.1f, numChannels);
        EXPECT_NEAR (result.inputLevelDb, -20.0, 1.0e-5) << numChannels;
    }
}

TEST (LevelDetector, WindowChangeRetunesWithoutNewWarmUp)
{
    auto rider = primedAt (-30.0);
    const auto levelBefore = rider.engine.getState().slowMeanSquare;

    rider.settings.windowMilliseconds = 1000.0f;
    // The input keeps its level, so the slow level has to stay where it was while only the
    // coefficient changes, to a time constant of 1 s or 48000 samples.
    rider.runConstant (32, amplitudeForLevelDb (-30.0));

    const auto& state = rider.engine.getState();
    EXPECT_TRUE (state.detectorPrimed);
    EXPECT_NEAR (state.slowCoeff, 1.0 - std::exp (-1.0 / 48000.0), 1.0e-12);
    EXPECT_NEAR (state.slowMeanSquare, levelBefore, levelBefore * 1.0e-6);
}

TEST (LevelDetector, NotANumberKeepsTheGateClosedUntilPrepared)
{
    auto rider = primedAt (-30.0);
    const auto loud = amplitudeForLevelDb (-20.0);

    juce::AudioBuffer<float> poisoned (2, 512);
    fillConstant (poisoned, loud);
    // Sample 100 lies in the fourth sub-block, 96 to 127, and in one channel only. The three
    // sub-blocks before it can still ride, which is why the frozen gain is read after this block.
    poisoned.setSample (1, 100, std::numeric_limits<float>::quiet_NaN());
    rider.run (poisoned);
    const auto frozenGainDb = rider.gainDb;

    // A recursive follower can't get rid of a not-a-number value by itself, so even 200 blocks of
    // normal loud input leave the gate closed. It takes prepare to clear the state.
    for (int block = 0; block < 200; ++block)
        ASSERT_TRUE (rider.runConstant (512, loud).holding) << block;
    EXPECT_EQ (rider.gainDb, frozenGainDb);

    rider.engine.prepare (sampleRateHz);
    rider.runConstant (warmUpSamplesAt400Ms, loud);
    EXPECT_FALSE (rider.runConstant (512, loud).holding);
    EXPECT_NE (rider.gainDb, frozenGainDb);
}

TEST (GainRider, OneSubBlockStepFromZeroDb)
{
    struct Case
    {
        double detectedDb;
        double expectedGainDb;
    };
    // Defaults: target -19 dB, window [-24, -14], far above beyond -8 dB, range 12 dB.
    const Case cases[] = {
        { -30.0, 0.002444 },    // desired +11, below the window: outside speed
        { -2.0, -0.010662 },    // desired -17 limited to -12, far above: fastest speed
        { -40.0, 0.0026664 },   // desired +21 limited to +12, outside speed
        { -10.0, -0.0019998 },  // desired -9, above the window but not far: outside speed
        { -19.5, 0.000027775 }, // desired +0.5, inside the window: slowest speed
    };

    for (const auto& c : cases)
    {
        // The lowest threshold lets the warm-up count every sub-block, even of quiet input.
        Rider rider;
        // One sub-block of -40 dB input brings the fast level to only -56.6 dB, which the default
        // threshold of -50 dB would refuse.
        rider.settings.holdDb = -90.0f;
        // The first 599 sub-blocks only warm up, so the result is exactly one step from 0 dB:
        // desired gain x (1 - factor). For -30 dB that is 11 x 0.0002222 = 0.002444, for -2 dB it
        // is -12 x 0.0008885 = -0.010662.
        const auto result = rider.runConstant (warmUpSamplesAt400Ms, amplitudeForLevelDb (c.detectedDb));
        EXPECT_NEAR (result.gainDb, c.expectedGainDb, 1.0e-6) << c.detectedDb;
    }
}

TEST (GainRider, MinAboveMaxOnlySwapsTheEdges)
{
    double gains[2] {};
    const float edges[2][2] = { { -20.0f, -10.0f }, { -10.0f, -20.0f } };

    for (int order = 0; order < 2; ++order)
    {
        Rider rider;
        rider.settings.minDb = edges[order][0];
        rider.settings.maxDb = edges[order][1];
        // The default range of 12 dB would cut the desired +15 dB, so it is widened here.
        rider.settings.rangeDb = 30.0f;
        gains[order] = rider.runConstant (warmUpSamplesAt400Ms, amplitudeForLevelDb (-30.0)).gainDb;
    }

    // Target -15 dB: desired +15, the estimate -30 lies below the window.
    EXPECT_NEAR (gains[0], 15.0 * (1.0 - 0.99977780), 1.0e-7);
    EXPECT_EQ (gains[0], gains[1]);
}

TEST (GainRider, HeldGainFollowsALoweredRangeInOneRamp)
{
    Rider rider;
    rider.settings.rangeDb = 3.0f;
    // 9 dB lies outside the lowered range. The input at -80 dB keeps the gate closed, so it is the
    // range limit alone that moves the gain.
    rider.gainDb = 9.0;

    const auto input = amplitudeForLevelDb (-80.0);
    juce::AudioBuffer<float> buffer (2, 32);
    fillConstant (buffer, input);
    const auto result = rider.run (buffer);

    EXPECT_TRUE (result.holding);
    EXPECT_EQ (result.gainDb, 3.0);
    for (int channel = 0; channel < 2; ++channel)
    {
        // The ramp is linear in the factor and not in dB: from 2.8184 to 1.4125 in 32 steps of
        // 0.0439. The first sample already has one step, 2.7745, and the last one reaches the end
        // value.
        EXPECT_NEAR (buffer.getSample (channel, 0) / input, 2.7745, 1.0e-4);
        EXPECT_NEAR (buffer.getSample (channel, 31) / input, 1.4125, 1.0e-4);
    }
}

TEST (GainRider, BlockIsCutIntoSubBlocksOf32FromItsStart)
{
    // 1000 samples are 31 sub-blocks of 32 and one of 8, in one call or in matching pieces.
    auto whole = primedAt (-35.0);
    auto pieces = whole;
    test::NoiseSource noise (-35.0, 7);
    juce::AudioBuffer<float> input (2, 1000);
    noise.fill (input);

    auto wholeBuffer = input;
    whole.run (wholeBuffer);

    // The pieces start at multiples of 32, where the long block has its own boundaries. Cut
    // elsewhere, the gain steps would fall on other samples.
    for (int start = 0; start < 1000; start += 32)
    {
        const auto length = std::min (32, 1000 - start);
        juce::AudioBuffer<float> piece (2, length);
        for (int channel = 0; channel < 2; ++channel)
            piece.copyFrom (channel, 0, input, channel, start, length);

        pieces.run (piece);

        for (int i = 0; i < length; ++i)
            ASSERT_EQ (piece.getSample (1, i), wholeBuffer.getSample (1, start + i)) << start + i;
    }
    EXPECT_EQ (pieces.gainDb, whole.gainDb);

    Rider warmingUp;
    // The short last sub-block counts with its 8 real samples and not as a full one: 31 x 32 + 8 =
    // 1000.
    warmingUp.runConstant (1000, 0.1f);
    EXPECT_EQ (warmingUp.engine.getState().warmUpSamples, 1000.0);
}

TEST (GainRider, OneSampleMovesTheGainAsFarAsAFullSubBlock)
{
    auto single = primedAt (-30.0);
    auto full = single;
    // The smoothing factor is applied once per sub-block whatever its length, so a lone sample
    // moves the gain by the whole 0.00244 dB.
    single.runConstant (1, amplitudeForLevelDb (-30.0));
    full.runConstant (32, amplitudeForLevelDb (-30.0));

    EXPECT_GT (single.gainDb, 0.0);
    EXPECT_NEAR (single.gainDb, full.gainDb, 1.0e-12);
}

TEST (GainRider, ResetEdgeOnlyOnSwitchOn)
{
    RiderEngine engine;
    const bool switchSequence[] = { false, true, true, false, false, true, true };
    const bool expectedEdges[] = { false, true, false, false, false, true, false };

    // Each call also remembers the switch position it was given, so the order of the calls matters
    // and asking twice with the same value gives no second edge.
    for (size_t i = 0; i < std::size (switchSequence); ++i)
        EXPECT_EQ (engine.takeResetEdge (switchSequence[i]), expectedEdges[i]) << i;
}

TEST (GainRider, PrepareRestartsTheWarmUpAndKeepsTheResetMemory)
{
    auto rider = primedAt (-30.0);
    // The switch counts as on across prepare. If this memory were cleared, preparing again while
    // reset is held on would cause another reset.
    rider.engine.takeResetEdge (true);
    rider.engine.prepare (44100.0);

    const auto& state = rider.engine.getState();
    EXPECT_EQ (state.sampleRateHz, 44100.0);
    EXPECT_EQ (state.fastMeanSquare, 0.0);
    EXPECT_EQ (state.slowMeanSquare, 0.0);
    EXPECT_EQ (state.warmUpSamples, 0.0);
    EXPECT_FALSE (state.detectorPrimed);
    EXPECT_EQ (state.lastWindowSeconds, -1.0);
    EXPECT_FALSE (rider.engine.takeResetEdge (true));

    rider.runConstant (32, 0.1f);
    EXPECT_NEAR (rider.engine.getState().slowCoeff, 1.0 - std::exp (-1.0 / (0.4 * 44100.0)), 1.0e-15);
}

TEST (RiderEngine, GivesExactlyTheNumbersOfThePlainStepByStepRiderAndMeasuresAsItRides)
{
    // Random block sizes, channel counts, levels and parameter moves, including restored gains
    // outside the range and blocks that start or end in silence. A twin that only measures the
    // same blocks reports what the rider does and leaves the samples as they are.
    juce::ScopedNoDenormals noDenormals;
    // The raw generator output is scaled by hand, because the standard fixes the numbers of
    // mt19937 but not those of its distributions. So a seed gives the same run with every standard
    // library.
    std::mt19937 random (424242);
    const auto uniform = [&random] (double low, double high)
    { return low + (high - low) * static_cast<double> (random()) / 4294967296.0; };

    for (int scenario = 0; scenario < 12; ++scenario)
    {
        const int numChannels = 1 + scenario % 4;
        const auto sampleRate = scenario % 3 == 0 ? 44100.0 : 48000.0;
        RiderEngine engine, measuringTwin;
        test::PlainRider plain;
        engine.prepare (sampleRate);
        measuringTwin.prepare (sampleRate);
        plain.prepare (sampleRate);
        RiderSettings settings;
        double gainDb = 0.0;
        test::NoiseSource noise (-30.0, static_cast<std::uint32_t> (scenario));

        for (int block = 0; block < 150; ++block)
        {
            if (block % 10 == 9)
            {
                settings.minDb = static_cast<float> (uniform (-60.0, 0.0));
                settings.maxDb = static_cast<float> (uniform (-60.0, 0.0));
                settings.speedSeconds = static_cast<float> (uniform (0.2, 30.0));
                settings.rangeDb = static_cast<float> (uniform (1.0, 30.0));
                settings.holdDb = static_cast<float> (uniform (-90.0, -20.0));
                settings.windowMilliseconds = static_cast<float> (uniform (100.0, 3000.0));
            }
            if (block % 37 == 36)
                gainDb = uniform (-40.0, 40.0);

            const int sizes[] = { 512, 1, 31, 32, 33, 1000, 4096, 7 };
            const auto numSamples = sizes[random() % std::size (sizes)];
            juce::AudioBuffer<float> input (numChannels, numSamples);
            noise.fill (input);
            // The factor runs from 0.001 to 10, so the noise moves by -60 to +20 dB and crosses
            // the hold threshold in both directions.
            input.applyGain (static_cast<float> (std::pow (10.0, uniform (-3.0, 1.0))));
            if (block % 11 == 5)
                input.clear (0, numSamples / 2);
            if (scenario == 11 && block == 120)
                input.setSample (0, numSamples - 1, std::numeric_limits<float>::quiet_NaN());

            auto plainOutput = input;
            const auto untouched = input;
            // The twin has to run before process, which overwrites the input. It gets the same
            // incoming gain but must keep its own detector state in step.
            const auto twinResult =
                measuringTwin.measure (input.getArrayOfReadPointers(), numChannels, numSamples, settings, gainDb);
            // Compared as bytes, so that samples that are not a number compare too.
            const auto channelBytes = sizeof (float) * static_cast<size_t> (numSamples);

            for (int channel = 0; channel < numChannels; ++channel)
                ASSERT_EQ (
                    std::memcmp (input.getReadPointer (channel), untouched.getReadPointer (channel), channelBytes),
                    0);

            const auto engineResult =
                engine.process (input.getArrayOfWritePointers(), numChannels, numSamples, settings, gainDb);
            const auto plainResult =
                plain.process (plainOutput.getArrayOfWritePointers(), numChannels, numSamples, settings, gainDb);
            gainDb = engineResult.gainDb;

            const auto where = "scenario " + std::to_string (scenario) + ", block " + std::to_string (block);
            ASSERT_EQ (engineResult.gainDb, plainResult.gainDb) << where;
            ASSERT_EQ (engineResult.inputLevelDb, plainResult.inputLevelDb) << where;
            ASSERT_EQ (engineResult.holding, plainResult.holding) << where;
            // Compared by value, so the slow level must remain a number even after the poisoned
            // block: a not-a-number value is unequal to itself.
            ASSERT_EQ (engine.getState().slowMeanSquare, plain.state.slowMeanSquare) << where;
            ASSERT_EQ (engine.getState().warmUpSamples, plain.state.warmUpSamples) << where;
            ASSERT_EQ (engine.getState().detectorPrimed, plain.state.detectorPrimed) << where;
            ASSERT_EQ (twinResult.gainDb, engineResult.gainDb) << where;
            ASSERT_EQ (twinResult.inputLevelDb, engineResult.inputLevelDb) << where;
            ASSERT_EQ (twinResult.holding, engineResult.holding) << where;
            // The fast level can become not-a-number in the last scenario, and then only a
            // comparison of the bytes can find two equal states equal.
            const auto sameBits = [] (double a, double b) { return std::memcmp (&a, &b, sizeof (double)) == 0; };
            const auto& twinState = measuringTwin.getState();
            ASSERT_TRUE (sameBits (twinState.fastMeanSquare, engine.getState().fastMeanSquare)) << where;
            ASSERT_TRUE (sameBits (twinState.slowMeanSquare, engine.getState().slowMeanSquare)) << where;
            ASSERT_TRUE (sameBits (twinState.warmUpSum, engine.getState().warmUpSum)) << where;
            ASSERT_EQ (twinState.warmUpSamples, engine.getState().warmUpSamples) << where;
            ASSERT_EQ (twinState.detectorPrimed, engine.getState().detectorPrimed) << where;
            for (int channel = 0; channel < numChannels; ++channel)
            {
                const auto* engineSamples = input.getReadPointer (channel);
                ASSERT_EQ (std::memcmp (engineSamples, plainOutput.getReadPointer (channel), channelBytes), 0) << where;
            }
        }
    }
}

/*
 * Runs the whole processor block by block and checks what the host and the editor get from it: the
 * gain, the meter values and the samples. Gain and meters are atomics in the processor, so a test
 * can store a gain before a block and load the results after it. Reset, empty buffers, surplus
 * channels, the meters, a lowered range and a repeated prepare are tested on short runs. A noise
 * run of 20 seconds then compares the course of the gain with a calculated curve.
 */
#include "rigs/ParameterAccess.h"
#include "rigs/RiderTestSignals.h"
#include "processor/Parameters.h"
#include "processor/QuenvarProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using quenvar::test::amplitudeForLevelDb;
using quenvar::test::fillConstant;
using quenvar::test::NoiseSource;
using quenvar::test::sampleRateHz;
using quenvar::test::setParameter;
namespace ids = quenvar::ParameterIds;

namespace
{
constexpr int blockSize = 512;

// What the editor's reset button does: one gesture that switches reset on and back off.
void pulseReset (QuenvarProcessor& processor)
{
    auto* reset = processor.parameters.getParameter (ids::reset);
    // The gesture is what makes a pulse count between two blocks: 'pRb' below resets, while '10b'
    // switches on and off without a gesture and leaves the gain alone.
    reset->beginChangeGesture();
    reset->setValueNotifyingHost (1.0f);
    reset->setValueNotifyingHost (0.0f);
    reset->endChangeGesture();
}

struct RidingProcessor : public ::testing::Test
{
    RidingProcessor()
    {
        // GoogleTest builds a new fixture for each test, so every test starts with a fresh
        // processor and an empty warm-up.
        processor.prepareToPlay (sampleRateHz, blockSize);
    }

    void processConstant (float amplitude, int numSamples = blockSize, int numChannels = 2)
    {
        juce::AudioBuffer<float> buffer (numChannels, numSamples);
        fillConstant (buffer, amplitude);
        processor.processBlock (buffer, midi);
    }

    // Completes the warm-up at 400 ms: 38 blocks of 512 at a level that keeps the gate open.
    void warmUp (double levelDb)
    {
        // 38 x 512 = 19456 samples, 256 more than needed. At -30 dB the gain has therefore already
        // taken nine steps of about 0.00244 dB when this returns, so it is no longer 0.
        for (int block = 0; block < 38; ++block)
            processConstant (amplitudeForLevelDb (levelDb));
    }

    QuenvarProcessor processor;
    juce::MidiBuffer midi;
};
} // namespace

TEST_F (RidingProcessor, ResetActsOnceOnEverySwitchOn)
{
    // Steps: '1' / '0' set reset on / off, 'p' pulses it as the editor's button does,
    // 'R' is a block that must start at 0 dB, 'b' one that must keep the gain, 'e' an empty block.
    struct Case
    {
        const char* steps;
        const char* behaviour;
    };
    const Case cases[] = {
        { "b1Rbb0b", "switch on resets once while held on" },
        { "1R0b1Rb", "every new switch-on resets" },
        { "pRb", "a pulse between two blocks resets the next block" },
        { "ppRb", "two pulses between two blocks reset once" },
        { "1R1b", "setting on again while on is no new switch-on" },
        { "1eeRb", "empty blocks leave the switch-on for the next block with audio" },
        { "pe0Rb", "a pulse survives an empty block and a later off" },
        { "10b", "on and off again outside a gesture between blocks is no switch-on a block saw" },
        { "1R01b", "off and on again outside a gesture while held on is no new switch-on" },
    };

    const auto quiet = amplitudeForLevelDb (-80.0);
    // 6 dB is inside the default range of 12 dB, so the range limit leaves it alone. It is stored
    // again before each block, which lets every step tell a reset from a kept gain.
    constexpr double heldGainDb = 6.0;

    for (const auto& c : cases)
    {
        // With a processor of its own, no case can inherit a switch position or a pending reset
        // from the one before.
        QuenvarProcessor fresh;
        fresh.prepareToPlay (sampleRateHz, blockSize);
        int blockIndex = 0;

        for (const char* step = c.steps; *step != 0; ++step)
        {
            const auto where = std::string (c.behaviour) + ", step " + std::to_string (step - c.steps);

            if (*step == '1' || *step == '0')
            {
                setParameter (fresh, ids::reset, *step == '1' ? 1.0f : 0.0f);
                continue;
            }

            if (*step == 'p')
            {
                pulseReset (fresh);
                continue;
            }

            // The input is below the hold threshold, so only a reset can move the gain.
            fresh.currentGainDb.store (heldGainDb);
            juce::AudioBuffer<float> buffer (2, *step == 'e' ? 0 : blockSize);
            fillConstant (buffer, quiet);
            fresh.processBlock (buffer, midi);
            ++blockIndex;

            // An empty block is expected to keep the gain too, even with a reset pending: in
            // '1eeRb' the switch-on waits through both empty blocks and acts on the third.
            const auto expectedGainDb = *step == 'R' ? 0.0 : heldGainDb;
            EXPECT_EQ (fresh.currentGainDb.load(), expectedGainDb) << where;

            // A reset is a step at the block start: the first sample is already at 0 dB.
            if (*step == 'R')
            {
                // Ramped down from 6 dB, the first sample would come out at about 1.964 times the
                // input. At 0 dB the factor is 1 and the sample is unchanged to the last bit.
                EXPECT_EQ (buffer.getSample (0, 0), quiet) << where;
            }
        }
    }
}

TEST_F (RidingProcessor, EmptyCallsChangeNothing)
{
    // After a warm-up the gain and the meters have moved away from their starting values, so a
    // call that put them back would be noticed.
    warmUp (-30.0);
    const auto gainDb = processor.currentGainDb.load();
    const auto inputDb = processor.meterInputDb.load();
    const auto outputDb = processor.meterOutputDb.load();
    const auto holding = processor.meterHolding.load();

    juce::AudioBuffer<float> noSamples (2, 0);
    juce::AudioBuffer<float> noChannels (0, blockSize);
    processor.processBlock (noSamples, midi);
    processor.processBlock (noChannels, midi);

    EXPECT_EQ (processor.currentGainDb.load(), gainDb);
    EXPECT_EQ (processor.meterInputDb.load(), inputDb);
    EXPECT_EQ (processor.meterOutputDb.load(), outputDb);
    EXPECT_EQ (processor.meterHolding.load(), holding);
}

TEST_F (RidingProcessor, ChannelsWithoutInputComeOutSilentAndAreNotMeasured)
{
    // The reference gets the first two channels of the same noise. If channels 3 and 4 entered the
    // level as well, the gains would part and the exact comparisons would fail.
    QuenvarProcessor stereoOnly;
    stereoOnly.prepareToPlay (sampleRateHz, blockSize);
    ASSERT_EQ (processor.getTotalNumInputChannels(), 2);

    NoiseSource noise (-30.0, 11);
    // 60 blocks are 30720 samples, so the gain rides for about the last 22 blocks and is above 0
    // dB at the end.
    for (int block = 0; block < 60; ++block)
    {
        juce::AudioBuffer<float> four (4, blockSize);
        noise.fill (four);
        juce::AudioBuffer<float> two (2, blockSize);
        for (int channel = 0; channel < 2; ++channel)
            two.copyFrom (channel, 0, four, channel, 0, blockSize);

        processor.processBlock (four, midi);
        stereoOnly.processBlock (two, midi);

        for (int channel = 0; channel < 4; ++channel)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_EQ (four.getSample (channel, i), channel < 2 ? two.getSample (channel, i) : 0.0f);
    }

    EXPECT_GT (processor.currentGainDb.load(), 0.0);
    EXPECT_EQ (processor.currentGainDb.load(), stereoOnly.currentGainDb.load());
}

TEST_F (RidingProcessor, MeterFeedDuringAndAfterTheWarmUp)
{
    const auto amplitude = amplitudeForLevelDb (-30.0);
    // A gain of 2 dB keeps the three meters apart during the warm-up: the input shows its floor of
    // -100 dB, the output -100 + 2 = -98 dB and the gain 2 dB.
    processor.currentGainDb.store (2.0);

    for (int block = 1; block <= 37; ++block)
    {
        processConstant (amplitude);
        ASSERT_EQ (processor.meterInputDb.load(), -100.0f);
        ASSERT_EQ (processor.meterOutputDb.load(), static_cast<float> (2.0 - 100.0));
        ASSERT_EQ (processor.meterGainDb.load(), 2.0f);
        ASSERT_TRUE (processor.meterHolding.load());
    }

    // Block 38 completes the warm-up in its 8th sub-block: held first, riding afterwards.
    processConstant (amplitude);
    EXPECT_TRUE (processor.meterHolding.load());
    EXPECT_NEAR (processor.meterInputDb.load(), -30.0f, 1.0e-4f);

    processConstant (amplitude);
    const auto gainDb = processor.currentGainDb.load();
    EXPECT_GT (gainDb, 2.0);
    EXPECT_FALSE (processor.meterHolding.load());
    EXPECT_EQ (processor.meterGainDb.load(), static_cast<float> (gainDb));
    // The sum is formed in double and rounded to float once. Adding two floats could differ in the
    // last bit, which this exact comparison doesn't allow.
    EXPECT_EQ (processor.meterOutputDb.load(),
               static_cast<float> (gainDb + static_cast<double> (processor.meterInputDb.load())));
}

TEST_F (RidingProcessor, HeldGainFollowsALoweredRange)
{
    // 9 dB is allowed by the default range of 12 dB, so it is the change to 3 dB that forces the
    // gain down.
    processor.currentGainDb.store (9.0);
    setParameter (processor, ids::range, 3.0f);

    const auto input = amplitudeForLevelDb (-80.0);
    juce::AudioBuffer<float> buffer (2, blockSize);
    fillConstant (buffer, input);
    processor.processBlock (buffer, midi);

    EXPECT_NEAR (buffer.getSample (0, 0) / input, 2.7745, 1.0e-4);
    EXPECT_NEAR (buffer.getSample (1, 31) / input, 1.4125, 1.0e-4);
    // The second sub-block starts at the new gain and stays there: the ramp takes 32 samples and
    // isn't stretched over the block of 512.
    EXPECT_NEAR (buffer.getSample (1, 32) / input, 1.4125, 1.0e-4);
    EXPECT_EQ (processor.currentGainDb.load(), 3.0);
    EXPECT_TRUE (processor.meterHolding.load());
}

TEST_F (RidingProcessor, PrepareToPlayKeepsTheGainAndStartsAnotherWarmUp)
{
    warmUp (-30.0);
    processConstant (amplitudeForLevelDb (-30.0));
    ASSERT_FALSE (processor.meterHolding.load());
    const auto gainDb = processor.currentGainDb.load();

    // At 44.1 kHz the new warm-up needs 17640 samples. The single block that follows can't
    // complete it, so the kept gain has to be held unchanged.
    processor.prepareToPlay (44100.0, blockSize);
    EXPECT_EQ (processor.currentGainDb.load(), gainDb);

    processConstant (amplitudeForLevelDb (-30.0));
    EXPECT_TRUE (processor.meterHolding.load());
    EXPECT_EQ (processor.currentGainDb.load(), gainDb);
}

TEST_F (RidingProcessor, NoiseAt30DbBelowFullScaleRidesUpThenFreezesInSilence)
{
    // Defaults: target -19 dB, so the gain heads for +11 dB. It takes the 3 s time constant while
    // the output is below the window (gain under 6 dB), then the 12 s one inside it.
    NoiseSource noise (-30.0, 1234);
    juce::AudioBuffer<float> buffer (2, blockSize);

    const auto warmUpSeconds = 19200.0 / sampleRateHz;
    // The output enters the window at -24 dB, with a gain of 6 dB and 5 dB still to go. 11 x
    // exp(-t/3) = 5 gives t = 3 x ln(11/5) = 2.37 s, so the slower phase starts at about 2.77 s.
    const auto enterWindowSeconds = warmUpSeconds + 3.0 * std::log (11.0 / 5.0);
    const auto expectedGainDb = [&] (double seconds)
    {
        if (seconds < warmUpSeconds)
            return 0.0;

        if (seconds < enterWindowSeconds)
            return 11.0 * (1.0 - std::exp (-(seconds - warmUpSeconds) / 3.0));

        // For the last check near 20 s this gives 11 - 5 x exp(-17.23/12), about 9.81 dB.
        return 11.0 - 5.0 * std::exp (-(seconds - enterWindowSeconds) / 12.0);
    };

    // Checked at the block boundary nearest to each whole second.
    int processedSamples = 0;

    for (int second = 1; second <= 20; ++second)
    {
        while (processedSamples < second * static_cast<int> (sampleRateHz) - blockSize / 2)
        {
            noise.fill (buffer);
            processor.processBlock (buffer, midi);
            processedSamples += blockSize;
        }

        // The curve is evaluated at the time really processed: the first check comes after 94
        // blocks, 48128 samples or 1.0027 s.
        const auto seconds = processedSamples / sampleRateHz;
        EXPECT_NEAR (processor.currentGainDb.load(), expectedGainDb (seconds), 0.05) << seconds << " s";
    }

    // Silence closes the gate within about 0.14 s; the gain then stands still.
    for (int block = 0; block < 20; ++block)
        processConstant (0.0f);
    // The 20 blocks last 0.21 s, long enough for the gate to close. Until it does the gain still
    // rides, hence a slightly wider tolerance than in the loop above.
    const auto frozenGainDb = processor.currentGainDb.load();
    EXPECT_NEAR (frozenGainDb, expectedGainDb (20.0), 0.06);

    for (int block = 0; block < 200; ++block)
        processConstant (0.0f);
    EXPECT_EQ (processor.currentGainDb.load(), frozenGainDb);
    EXPECT_TRUE (processor.meterHolding.load());
}

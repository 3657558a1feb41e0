// The loudness meter on its own thread measures exactly what the plain meter measures.
#include "LoudnessMeter.h"

#include <gtest/gtest.h>

namespace
{
TEST (BackgroundLoudnessMeter, MeasuresEveryBlockAsThePlainMeterDoes)
{
    constexpr double sampleRateHz = 48000.0;
    constexpr int maximumBlockSize = 700;
    quenvar::render::LoudnessMeter plain (sampleRateHz,
                                          2,
                                          true,
                                          quenvar::render::BackgroundLoudnessMeter::filtersPerChannel);
    quenvar::render::BackgroundLoudnessMeter background (sampleRateHz, 2);
    juce::AudioBuffer<float> block (2, maximumBlockSize);
    juce::Random random (12);

    // Bursts of noise at changing levels, in blocks of changing sizes: far more blocks than the
    // ring holds, so the render side has to wait for the thread, and several of the filters' turns.
    for (int index = 0; index < 1500; ++index)
    {
        const auto length = 1 + random.nextInt (maximumBlockSize);
        const auto amplitude = static_cast<float> (std::pow (10.0, -(index / 100 % 5) * 0.5));

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < length; ++i)
                block.setSample (channel, i, amplitude * (random.nextFloat() * 2.0f - 1.0f));

        plain.add (block, length);
        background.add (block, length);
    }

    const auto expected = plain.figures();
    const auto measured = background.figures();
    ASSERT_TRUE (expected.integratedLufs.has_value());
    EXPECT_EQ (measured.integratedLufs, expected.integratedLufs);
    EXPECT_EQ (measured.loudnessRangeLu, expected.loudnessRangeLu);
    EXPECT_EQ (measured.truePeakDbtp, expected.truePeakDbtp);
    EXPECT_EQ (measured.samplePeakDbfs, expected.samplePeakDbfs);
    EXPECT_EQ (measured.durationSeconds, expected.durationSeconds);
    EXPECT_GT (expected.loudnessRangeLu, 1.0); // the levels really changed
}

TEST (BackgroundLoudnessMeter, StopsCleanlyWithBlocksStillQueued)
{
    quenvar::render::BackgroundLoudnessMeter background (48000.0, 1);
    juce::AudioBuffer<float> block (1, 4096);
    block.clear();

    for (int index = 0; index < 20; ++index)
        background.add (block, 4096);
}
} // namespace

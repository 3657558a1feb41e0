// The loudness meter on its own thread measures exactly what the plain meter measures.
#include "loudness/LoudnessMeter.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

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

// What the measuring throws reaches the side that adds, which then stops with slots still queued.
TEST (MeasuringThread, PassesOnWhatTheMeasuringThrewAndStopsWithSlotsQueued)
{
    int slotsMeasured = 0;
    std::vector<float> samples (8192, 0.0f);
    quenvar::render::MeasuringThread thread (
        [&slotsMeasured] (juce::int64, const float*, int)
        {
            ++slotsMeasured;
            throw std::runtime_error ("the meter failed");
        });

    // Far more than the ring holds, so that adding has to wait for the failed worker.
    EXPECT_THROW (
        {
            for (int index = 0; index < 20; ++index)
                thread.add (index * 8192, samples.data(), 8192);
        },
        std::runtime_error);
    EXPECT_THROW (thread.waitUntilMeasured(), std::runtime_error);
    EXPECT_EQ (slotsMeasured, 1);
}
} // namespace

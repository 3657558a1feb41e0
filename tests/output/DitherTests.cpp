// Writing fewer bits than the audio has: TPDF dither measured as noise, not distortion.
#include "output/Dither.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace
{
using quenvar::render::Quantiser;

constexpr double sampleRateHz = 48000.0;
constexpr double lsb16 = 1.0 / 32768.0;

// The 16-bit steps the quantiser produced, for a mono signal, in blocks of the given size.
std::vector<int> quantise16 (const std::vector<float>& signal, bool dither, int blockSize = 512)
{
    Quantiser quantiser (16, dither, 1);
    std::vector<int> steps;
    juce::AudioBuffer<float> block (1, blockSize);

    for (size_t start = 0; start < signal.size(); start += static_cast<size_t> (blockSize))
    {
        const auto length =
            static_cast<int> (std::min<size_t> (static_cast<size_t> (blockSize), signal.size() - start));
        block.copyFrom (0, 0, signal.data() + start, length);
        const auto* out = quantiser.quantise (block, length)[0];

        for (int i = 0; i < length; ++i)
        {
            EXPECT_EQ (out[i] & 0xffff, 0) << "16-bit samples come left-justified";
            steps.push_back (out[i] / 65536);
        }
    }

    return steps;
}

// RMS of output minus input, in 16-bit steps.
double errorRmsSteps (const std::vector<float>& signal, const std::vector<int>& steps)
{
    double sum = 0.0;

    for (size_t i = 0; i < signal.size(); ++i)
    {
        const auto error = steps[i] - static_cast<double> (signal[i]) / lsb16;
        sum += error * error;
    }

    return std::sqrt (sum / static_cast<double> (signal.size()));
}

// Amplitude of the component at frequencyHz, in 16-bit steps (a one-bin DFT).
double amplitudeAt (const std::vector<int>& steps, double frequencyHz)
{
    double re = 0.0;
    double im = 0.0;

    for (size_t i = 0; i < steps.size(); ++i)
    {
        const auto phase = juce::MathConstants<double>::twoPi * frequencyHz * static_cast<double> (i) / sampleRateHz;
        re += steps[i] * std::cos (phase);
        im += steps[i] * std::sin (phase);
    }

    return 2.0 * std::hypot (re, im) / static_cast<double> (steps.size());
}

std::vector<float> sine (double amplitude, double frequencyHz, int numSamples)
{
    std::vector<float> signal (static_cast<size_t> (numSamples));

    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = static_cast<float> (amplitude * std::sin (juce::MathConstants<double>::twoPi * frequencyHz *
                                                              static_cast<double> (i) / sampleRateHz));

    return signal;
}

TEST (Dither, DitheredSilenceIsTheTpdfNoiseFloor)
{
    const std::vector<float> silence (48000, 0.0f);
    const auto steps = quantise16 (silence, true);

    // TPDF of ±1 LSB rounded: 0.5 LSB RMS, -96.3 dB re full scale at 16 bits.
    const auto floorDb = juce::Decibels::gainToDecibels (errorRmsSteps (silence, steps) * lsb16);
    EXPECT_NEAR (floorDb, -96.3, 0.2);

    // Never more than one step either way, and centred on zero.
    EXPECT_EQ (*std::max_element (steps.begin(), steps.end()), 1);
    EXPECT_EQ (*std::min_element (steps.begin(), steps.end()), -1);
    EXPECT_NEAR (std::accumulate (steps.begin(), steps.end(), 0.0) / static_cast<double> (steps.size()), 0.0, 0.01);

    const auto rounded = quantise16 (silence, false);
    EXPECT_TRUE (std::all_of (rounded.begin(), rounded.end(), [] (int step) { return step == 0; }));
}

// The mark of TPDF: the error's power does not follow the signal (no noise modulation), where
// plain rounding's error goes from nothing on a step to half a step between two.
TEST (Dither, ErrorStaysTheSameWhereverTheSignalSitsBetweenSteps)
{
    for (const auto offsetSteps : { 0.0, 0.25, 0.5, 0.75 })
    {
        SCOPED_TRACE (offsetSteps);
        const std::vector<float> level (48000, static_cast<float> ((100.0 + offsetSteps) * lsb16));
        EXPECT_NEAR (errorRmsSteps (level, quantise16 (level, true)), 0.5, 0.01);
        EXPECT_NEAR (errorRmsSteps (level, quantise16 (level, false)),
                     std::min (offsetSteps, 1.0 - offsetSteps),
                     1.0e-3);
    }
}

TEST (Dither, LowLevelSineKeepsNoHarmonicsWhenDithered)
{
    // 1.5 steps of amplitude (-86.8 dBFS): rounding makes a staircase rich in odd harmonics.
    const auto fundamentalHz = 750.0; // a whole number of cycles in the second
    const auto signal = sine (1.5 * lsb16, fundamentalHz, 48000);

    const auto rounded = quantise16 (signal, false);
    const auto dithered = quantise16 (signal, true);

    EXPECT_NEAR (amplitudeAt (dithered, fundamentalHz), 1.5, 0.05);

    const auto worstHarmonic = [&] (const std::vector<int>& steps)
    {
        double worst = 0.0;

        for (int harmonic = 2; harmonic <= 9; ++harmonic)
            worst = std::max (worst, amplitudeAt (steps, fundamentalHz * harmonic));

        return juce::Decibels::gainToDecibels (worst / 1.5);
    };

    EXPECT_GT (worstHarmonic (rounded), -20.0) << "the fixture must show truncation distortion";
    // One bin of the 0.5-step noise over 48000 samples averages about -53 dB re the fundamental.
    EXPECT_LT (worstHarmonic (dithered), -45.0);
}

TEST (Dither, SameInputGivesTheSameStepsWhateverTheBlockSize)
{
    const auto signal = sine (0.3, 440.0, 10000);
    const auto reference = quantise16 (signal, true, 512);
    EXPECT_EQ (quantise16 (signal, true, 37), reference);
    EXPECT_EQ (quantise16 (signal, true, 10000), reference);
    EXPECT_NE (quantise16 (signal, false), reference);
}

TEST (Dither, ChannelsGetIndependentNoise)
{
    Quantiser quantiser (16, true, 2);
    juce::AudioBuffer<float> silence (2, 4800);
    silence.clear();
    const auto** out = quantiser.quantise (silence, 4800);
    EXPECT_EQ (out[2], nullptr);

    double correlation = 0.0;

    for (int i = 0; i < 4800; ++i)
        correlation += static_cast<double> (out[0][i] / 65536) * (out[1][i] / 65536);

    // Each channel's steps have a variance of 0.25; independent ones correlate near zero.
    EXPECT_LT (std::abs (correlation / 4800.0), 0.03);
}

TEST (Dither, FullScaleAndBeyondClipToTheLargestSteps)
{
    for (const auto bits : { 16, 24, 32 })
    {
        for (const auto dither : { false, true })
        {
            SCOPED_TRACE (juce::String (bits) + (dither ? " bits, dithered" : " bits"));
            Quantiser quantiser (bits, dither, 1);
            const float values[] = { 3.0f, -3.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f, -1.0f, 0.5f };
            juce::AudioBuffer<float> block (1, 6);
            block.copyFrom (0, 0, values, 6);
            const auto* out = quantiser.quantise (block, 6)[0];
            const auto step = 1 << (32 - bits);
            const auto largest = static_cast<int> ((std::ldexp (1.0, bits - 1) - 1.0) * step);

            EXPECT_EQ (out[0], largest);
            EXPECT_EQ (out[1], std::numeric_limits<int>::min());
            EXPECT_LE (std::abs (out[2]), step) << "NaN is silence";

            if (! dither)
            {
                EXPECT_EQ (out[3], largest);
                EXPECT_EQ (out[4], std::numeric_limits<int>::min());
                EXPECT_EQ (out[5], 1 << 30);
            }
        }
    }
}

} // namespace

// The true-peak interpolator against signals known in closed form and a 16 times reference.
#include "dsp/TruePeakInterpolator.h"
#include "rigs/ReferenceTruePeak.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
using quenvar::render::TruePeakInterpolator;
using quenvar::test::ReferenceTruePeak;

constexpr double pi = 3.14159265358979323846;

double toDb (double ratio)
{
    return 20.0 * std::log10 (ratio);
}

// A sum of sines, so its value between the samples is known exactly.
struct ClosedFormSignal
{
    struct Partial
    {
        double frequencyHz;
        double amplitude;
        double phaseRadians;
    };

    double sampleRateHz;
    std::vector<Partial> partials;

    double at (double timeInSamples) const
    {
        double sum = 0.0;

        for (const auto& partial : partials)
            sum += partial.amplitude *
                   std::sin (2.0 * pi * partial.frequencyHz * timeInSamples / sampleRateHz + partial.phaseRadians);

        return sum;
    }

    std::vector<float> samples (int length) const
    {
        std::vector<float> result (static_cast<size_t> (length));

        for (int i = 0; i < length; ++i)
            result[static_cast<size_t> (i)] = static_cast<float> (at (i));

        return result;
    }
};

// Full scale at a quarter of the rate, its peaks halfway between the samples.
ClosedFormSignal quarterRateSine (double sampleRateHz)
{
    return { sampleRateHz, { { sampleRateHz / 4.0, 1.0, pi / 4.0 } } };
}

// Broadband audio: 64 partials of equal level at random up to 20 kHz (and under 0.45 of the
// rate), random phases, peaks near 0.7; or only up to the interpolator's flat band, 0.4 of the rate.
ClosedFormSignal broadband (double sampleRateHz, unsigned seed, bool withinFlatBand = false)
{
    std::mt19937 generator (seed);
    const auto highestHz = withinFlatBand ? 0.4 * sampleRateHz : std::min (20000.0, 0.45 * sampleRateHz);
    std::uniform_real_distribution<double> frequency (20.0, highestHz);
    std::uniform_real_distribution<double> phase (0.0, 2.0 * pi);
    ClosedFormSignal signal { sampleRateHz, {} };

    for (int partial = 0; partial < 64; ++partial)
        signal.partials.push_back ({ frequency (generator), 0.7 / 16.0, phase (generator) });

    return signal;
}

std::vector<float> peaksOf (double sampleRateHz, const std::vector<float>& input)
{
    TruePeakInterpolator interpolator (sampleRateHz);
    std::vector<float> peaks (input.size());
    interpolator.processPeaks (input.data(), peaks.data(), static_cast<int> (input.size()));
    return peaks;
}

struct RateCase
{
    double sampleRateHz;
    int expectedFactor;
    // How far the block maxima of broadband audio may read under and over the 16 times reference.
    double mostUnderDb;
    double mostOverDb;
};

class TruePeakInterpolatorRates : public testing::TestWithParam<RateCase>
{
};

// Compares peaks[i + delay] with the closed form's largest magnitude at i + p / factor, so the
// phases, their order and the delay are all checked; the first and last taps' worth of samples,
// where the signal starts and stops abruptly, are left out.
TEST_P (TruePeakInterpolatorRates, ReadsTheSubSamplesOfEachInputSampleAfterItsDelay)
{
    const auto& rate = GetParam();
    TruePeakInterpolator interpolator (rate.sampleRateHz);
    ASSERT_EQ (interpolator.oversamplingFactor(), rate.expectedFactor);
    const auto factor = interpolator.oversamplingFactor();
    const auto delay = interpolator.delaySamples();
    EXPECT_EQ (delay, factor == 1 ? 0 : TruePeakInterpolator::tapsPerPhase / 2);

    for (const auto& signal : { quarterRateSine (rate.sampleRateHz), broadband (rate.sampleRateHz, 7, true) })
    {
        constexpr int length = 8192;
        const auto peaks = peaksOf (rate.sampleRateHz, signal.samples (length));
        double worstErrorDb = 0.0;

        for (int i = TruePeakInterpolator::tapsPerPhase; i + delay < length - TruePeakInterpolator::tapsPerPhase; ++i)
        {
            double expected = 0.0;

            for (int phase = 0; phase < factor; ++phase)
                expected = std::max (expected, std::abs (signal.at (i + static_cast<double> (phase) / factor)));

            const auto read = peaks[static_cast<size_t> (i + delay)];
            // Relative to the signal's level, so that near-zero sub-samples do not dominate.
            worstErrorDb = std::max (worstErrorDb, std::abs (toDb ((0.7 + read) / (0.7 + expected))));
        }

        EXPECT_LT (worstErrorDb, 0.03) << signal.partials.size() << " partials";
    }
}

// The sine at a quarter of the rate reads its full amplitude wherever there are sub-samples
// halfway, and 3 dB under when there are none. Its abrupt start rings, so it is read after that.
TEST_P (TruePeakInterpolatorRates, ReadsTheQuarterRateSineAtFortyFiveDegrees)
{
    const auto& rate = GetParam();
    const auto input = quarterRateSine (rate.sampleRateHz).samples (4800);
    TruePeakInterpolator interpolator (rate.sampleRateHz);
    constexpr int onset = 100;
    interpolator.processMaximum (input.data(), onset);
    const auto read = interpolator.processMaximum (input.data() + onset, static_cast<int> (input.size()) - onset);
    const auto expectedDb = rate.expectedFactor == 1 ? toDb (std::sqrt (0.5)) : 0.0;

    EXPECT_NEAR (toDb (read), expectedDb, 0.02);
}

// On broadband audio, the maxima of blocks of 1024 samples against the 16 times reference: the
// coarser grid can only read lower; how much higher it may read is the filter's own error.
TEST_P (TruePeakInterpolatorRates, ReadsBroadbandAudioCloseToASixteenTimesReference)
{
    const auto& rate = GetParam();
    constexpr int length = 32768;
    constexpr int blockSize = 1024;
    const auto input = broadband (rate.sampleRateHz, 11).samples (length);
    const auto peaks = peaksOf (rate.sampleRateHz, input);
    const auto reference = ReferenceTruePeak().peaks (input);
    const auto delay = TruePeakInterpolator (rate.sampleRateHz).delaySamples();
    double mostUnderDb = 0.0;
    double mostOverDb = 0.0;

    for (int start = 0; start + blockSize + delay <= length; start += blockSize)
    {
        const auto read = *std::max_element (peaks.begin() + start + delay, peaks.begin() + start + delay + blockSize);
        const auto fine = *std::max_element (reference.begin() + start, reference.begin() + start + blockSize);
        mostUnderDb = std::min (mostUnderDb, toDb (read / fine));
        mostOverDb = std::max (mostOverDb, toDb (read / fine));
    }

    EXPECT_GE (mostUnderDb, rate.mostUnderDb);
    EXPECT_LE (mostOverDb, rate.mostOverDb);
}

INSTANTIATE_TEST_SUITE_P (Rates,
                          TruePeakInterpolatorRates,
                          testing::Values (RateCase { 44100.0, 4, -0.5, 0.05 },
                                           RateCase { 48000.0, 4, -0.5, 0.05 },
                                           RateCase { 96000.0, 4, -0.15, 0.02 },
                                           RateCase { 96001.0, 2, -0.6, 0.02 },
                                           RateCase { 192000.0, 2, -0.6, 0.02 },
                                           RateCase { 192001.0, 1, -3.1, 0.0 }),
                          [] (const auto& test)
                          { return std::to_string (static_cast<int> (test.param.sampleRateHz)); });

// The reference the tests above trust, against the closed form.
TEST (ReferenceTruePeak, MatchesTheClosedFormBetweenTheSamples)
{
    const auto signal = broadband (44100.0, 3);
    const auto input = signal.samples (2048);
    const ReferenceTruePeak reference;
    double worstError = 0.0;

    for (long i = ReferenceTruePeak::halfLength; i < 2048 - ReferenceTruePeak::halfLength; ++i)
        for (int position = 0; position < ReferenceTruePeak::subSamples; ++position)
            worstError = std::max (
                worstError,
                std::abs (reference.valueAt (input, i, position) -
                          signal.at (static_cast<double> (i) + position / double (ReferenceTruePeak::subSamples))));

    EXPECT_LT (worstError, 1.0e-4);
}

// Every input sample is a sub-sample, unchanged; the ones between read lower.
TEST (TruePeakInterpolator, PassesAnImpulseThroughExactlyAfterItsDelay)
{
    std::vector<float> impulse (200, 0.0f);
    impulse[50] = -1.0f;
    const auto peaks = peaksOf (48000.0, impulse);
    const auto delay = TruePeakInterpolator (48000.0).delaySamples();

    for (size_t i = 0; i < peaks.size(); ++i)
    {
        if (i == 50 + static_cast<size_t> (delay))
        {
            EXPECT_EQ (peaks[i], 1.0f);
        }
        else
        {
            EXPECT_LT (peaks[i], 0.95f) << i; // a quarter of a sample away: sin (pi / 4) / (pi / 4)
        }
    }
}

// Blocks of any size, the maximum and a reset give the figures of one call on a fresh interpolator.
TEST (TruePeakInterpolator, GivesTheSameFiguresWhateverTheBlocks)
{
    const auto input = broadband (48000.0, 5).samples (3000);
    const auto whole = peaksOf (48000.0, input);
    TruePeakInterpolator interpolator (48000.0);
    std::vector<float> pieces (input.size());
    float maximum = 0.0f;

    for (int pass = 0; pass < 2; ++pass)
    {
        interpolator.reset();
        size_t done = 0;

        for (const auto blockSize : { 1, 7, 64, 65, 130, 1000 })
            for (int repeat = 0; repeat < 2 && done < input.size(); ++repeat)
            {
                const auto length = std::min (static_cast<size_t> (blockSize), input.size() - done);

                if (pass == 0)
                    interpolator.processPeaks (input.data() + done, pieces.data() + done, static_cast<int> (length));
                else
                    maximum = std::max (maximum,
                                        interpolator.processMaximum (input.data() + done, static_cast<int> (length)));

                done += length;
            }

        const auto rest = static_cast<int> (input.size() - done);

        if (pass == 0)
            interpolator.processPeaks (input.data() + done, pieces.data() + done, rest);
        else
            maximum = std::max (maximum, interpolator.processMaximum (input.data() + done, rest));
    }

    EXPECT_EQ (pieces, whole);
    EXPECT_EQ (maximum, *std::max_element (whole.begin(), whole.end()));
}

// The sample peak and the skipping's bound: the largest magnitude of every stretch, wherever it
// starts and however long (shorter than a vector, one past a multiple of one), with the largest
// negative, at the end or alone in the vector's tail, and NaN passed over wherever it lies, also
// where it follows the largest a vector's stretch apart.
TEST (LargestMagnitude, IsThatOfEveryStretchPassingOverNaN)
{
    auto samples = broadband (48000.0, 3).samples (80);
    samples[32] = -0.99f; // the largest, negative
    samples[40] = std::numeric_limits<float>::quiet_NaN();
    samples[63] = -std::numeric_limits<float>::quiet_NaN();
    samples[79] = 0.98f;

    const auto plainLargest = [&samples] (size_t start, size_t length)
    {
        float largest = 0.0f;

        for (auto i = start; i < start + length; ++i)
            if (! std::isnan (samples[i]))
                largest = std::max (largest, std::abs (samples[i]));

        return largest;
    };

    for (size_t start = 0; start < samples.size(); ++start)
        for (size_t length = 0; start + length <= samples.size(); ++length)
            ASSERT_EQ (quenvar::render::largestMagnitude (samples.data() + start, static_cast<int> (length)),
                       plainLargest (start, length))
                << length << " samples from " << start;
}

// Skipping a stretch keeps the history the next one is measured with, and the bound a caller
// skips by is never beaten. Samples with the signs of a sinc centred halfway between two of them
// line up with the half-sample phase's taps, and reach it.
TEST (TruePeakInterpolator, SkipsAStretchAndBoundsWhatItCouldHaveRead)
{
    const auto input = broadband (48000.0, 9).samples (1000);
    const auto whole = peaksOf (48000.0, input);
    TruePeakInterpolator interpolator (48000.0);
    interpolator.skip (input.data(), 300);
    interpolator.skip (input.data() + 300, 5);
    std::vector<float> rest (input.size() - 305);
    interpolator.processPeaks (input.data() + 305, rest.data(), static_cast<int> (rest.size()));
    EXPECT_TRUE (std::equal (rest.begin(), rest.end(), whole.begin() + 305));

    std::vector<float> linedUp (TruePeakInterpolator::tapsPerPhase);

    for (size_t i = 0; i < linedUp.size(); ++i)
    {
        const auto offset = static_cast<double> (i) - (TruePeakInterpolator::tapsPerPhase - 1) / 2.0;
        linedUp[i] = std::sin (pi * offset) / offset > 0.0 ? 0.9f : -0.9f;
    }

    for (const auto* signal : { &input, static_cast<const std::vector<float>*> (&linedUp) })
    {
        TruePeakInterpolator bounded (48000.0);
        const auto bound = bounded.largestPossiblePeak (signal->data(), static_cast<int> (signal->size()));
        const auto read = bounded.processMaximum (signal->data(), static_cast<int> (signal->size()));
        EXPECT_GE (bound, read);

        if (signal == &linedUp)
        {
            EXPECT_GT (read, 0.999f * bound);
        }
    }
}

} // namespace

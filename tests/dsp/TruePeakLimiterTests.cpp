// The true-peak limiter on a table of signals, its output measured by BS.1770's 4x interpolation
// and by the tests' own 16 times reference.
#include "dsp/TruePeakLimiter.h"
#include "rigs/ReferenceTruePeak.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace
{
using quenvar::render::LimiterStatistics;
using quenvar::render::TruePeakInterpolator;
using quenvar::render::TruePeakLimiter;
using quenvar::test::ReferenceTruePeak;

constexpr double pi = 3.14159265358979323846;
using Channels = std::vector<std::vector<float>>;

double toDb (double ratio)
{
    return 20.0 * std::log10 (ratio);
}

float fromDb (double db)
{
    return static_cast<float> (std::pow (10.0, db / 20.0));
}

struct Limited
{
    Channels output; // lined up with the input
    std::vector<float> gains; // each frame's, as the limiter reports them, lined up too
    LimiterStatistics statistics;
    int latency = 0;
};

// Feeds the signal in blocks of the sizes given in turn (by default changing odd sizes), then the
// latency's worth of silence, and drops the latency from the front, as a render does.
Limited limit (const Channels& input,
               double sampleRateHz,
               double ceilingDbtp,
               const std::vector<int>& blockSizes = { 1000, 1, 37, 512, 63, 64, 65 })
{
    TruePeakLimiter limiter;
    const auto numChannels = static_cast<int> (input.size());
    limiter.prepare (sampleRateHz, numChannels, ceilingDbtp);
    const auto latency = limiter.latencySamples();
    const auto length = static_cast<int> (input.front().size());
    const auto total = length + latency;
    juce::AudioBuffer<float> all (numChannels, total);
    all.clear();

    for (int channel = 0; channel < numChannels; ++channel)
        std::copy (input[static_cast<size_t> (channel)].begin(),
                   input[static_cast<size_t> (channel)].end(),
                   all.getWritePointer (channel));

    juce::AudioBuffer<float> block (numChannels, *std::max_element (blockSizes.begin(), blockSizes.end()));
    std::vector<float> gains (static_cast<size_t> (total));

    for (int start = 0, turn = 0; start < total; ++turn)
    {
        const auto size = std::min (blockSizes[static_cast<size_t> (turn) % blockSizes.size()], total - start);

        for (int channel = 0; channel < numChannels; ++channel)
            block.copyFrom (channel, 0, all, channel, start, size);

        limiter.process (block, size, gains.data() + start);

        for (int channel = 0; channel < numChannels; ++channel)
            all.copyFrom (channel, start, block, channel, 0, size);

        start += size;
    }

    Limited result;
    result.latency = latency;
    result.statistics = limiter.statistics();
    result.gains.assign (gains.begin() + latency, gains.begin() + latency + length);

    for (int channel = 0; channel < numChannels; ++channel)
        result.output.emplace_back (all.getReadPointer (channel, latency),
                                    all.getReadPointer (channel, latency) + length);

    return result;
}

// BS.1770's 4x reading, the tail of the interpolation included.
float truePeak4x (std::vector<float> signal, double sampleRateHz)
{
    TruePeakInterpolator interpolator (sampleRateHz);
    signal.resize (signal.size() + static_cast<size_t> (interpolator.delaySamples()), 0.0f);
    return interpolator.processMaximum (signal.data(), static_cast<int> (signal.size()));
}

// --- Signals ---------------------------------------------------------------------------------

using Wave = std::function<float (int sample)>;

std::vector<float> make (int length, const Wave& wave)
{
    std::vector<float> samples (static_cast<size_t> (length));

    for (int i = 0; i < length; ++i)
        samples[static_cast<size_t> (i)] = wave (i);

    return samples;
}

Wave square (double periodSamples, float amplitude)
{
    return [=] (int i) { return std::fmod (i, periodSamples) < periodSamples / 2.0 ? amplitude : -amplitude; };
}

Wave sine (double frequencyHz, double sampleRateHz, float amplitude, double phaseRadians = 0.0)
{
    return [=] (int i)
    { return static_cast<float> (amplitude * std::sin (2.0 * pi * frequencyHz * i / sampleRateHz + phaseRadians)); };
}

Wave clicks (int spacing, float amplitude)
{
    return [=] (int i)
    { return i % spacing == spacing / 2 ? ((i / spacing) % 2 == 0 ? amplitude : -amplitude) : 0.0f; };
}

Wave dcSteps (int stepLength)
{
    return [=] (int i)
    {
        constexpr float levels[] = { 0.0f, 0.95f, -0.95f, 0.3f, 1.5f, -1.5f, 0.0f };
        return levels[std::min (6, i / stepLength)];
    };
}

// Speech-like: noise through two one-pole low-passes near 3 kHz (-30 dB at 24 kHz), in syllables of 3 to 6 Hz with
// pauses between words, about 15 dB from peak to RMS; raised by gainDb over a -20 dBFS RMS.
std::vector<float> speechLike (int length, double sampleRateHz, double gainDb, unsigned seed)
{
    std::mt19937 generator (seed);
    std::normal_distribution<double> noise (0.0, 1.0);
    std::uniform_real_distribution<double> syllableHz (3.0, 6.0);
    std::vector<float> samples (static_cast<size_t> (length));
    double lowPassed = 0.0;
    double voiced = 0.0;
    double phase = 0.0;
    double rateHz = syllableHz (generator);
    const auto scale = 0.1 * std::pow (10.0, gainDb / 20.0) * 3.0;

    for (int i = 0; i < length; ++i)
    {
        lowPassed += 0.3 * (noise (generator) - lowPassed);
        voiced += 0.3 * (lowPassed - voiced);
        phase += rateHz / sampleRateHz;

        if (phase >= 1.0)
        {
            phase -= 1.0;
            rateHz = syllableHz (generator);
        }

        const auto word = std::fmod (i / sampleRateHz, 1.1) < 0.8 ? 1.0 : 0.0;
        const auto syllable = std::pow (std::sin (pi * phase), 2.0);
        samples[static_cast<size_t> (i)] = static_cast<float> (scale * word * syllable * voiced);
    }

    return samples;
}

struct SignalCase
{
    const char* name;
    double sampleRateHz;
    Channels input;
};

constexpr double ceilingDbtp = -1.0;

std::vector<SignalCase> loudSignals()
{
    constexpr double rate = 48000.0;
    constexpr int length = 24000;
    return {
        { "FullScaleSquare1kHz", rate, { make (length, square (48.0, 1.0f)), make (length, square (48.0, 1.0f)) } },
        { "FullScaleSquareAtAQuarterOfTheRate",
          rate,
          { make (length, square (4.0, 1.0f)), make (length, square (4.0, -1.0f)) } },
        { "FullScaleSquaresAt44k1",
          44100.0,
          { make (length, square (44.1, 1.0f)), make (length, square (441.0, 1.0f)) } },
        { "QuarterRateSineAt45Degrees",
          rate,
          { make (length, sine (rate / 4.0, rate, 1.0f, pi / 4.0)),
            make (length, sine (rate / 4.0, rate, 1.0f, pi / 4.0)) } },
        { "Clicks", rate, { make (length, clicks (4801, 1.0f)), make (length, clicks (3001, 4.0f)) } },
        { "SpeechBoostedBy20Db",
          rate,
          { speechLike (3 * length, rate, 20.0, 1), speechLike (3 * length, rate, 20.0, 2) } },
        { "DcSteps", rate, { make (length, dcSteps (3000)), make (length, dcSteps (2000)) } },
        { "ChannelsDifferent", rate, { make (length, sine (440.0, rate, 2.0f)), speechLike (length, rate, 10.0, 3) } },
        { "LoudSineAt96k",
          96000.0,
          { make (length, sine (1000.0, 96000.0, 3.0f)), make (length, sine (30000.0, 96000.0, 1.0f)) } },
        { "LoudSineAt192k",
          192000.0,
          { make (length, sine (45000.0, 192000.0, 2.0f)), make (length, sine (100.0, 192000.0, 1.0f)) } },
        { "Silence", rate, { std::vector<float> (length, 0.0f), std::vector<float> (length, 0.0f) } },
    };
}

class TruePeakLimiterSignals : public testing::TestWithParam<SignalCase>
{
};

// The ceiling holds by BS.1770's reading of the output, and by a finer one within 0.3 dB.
TEST_P (TruePeakLimiterSignals, KeepsTheOutputsTruePeakUnderTheCeiling)
{
    const auto& signal = GetParam();
    const auto limited = limit (signal.input, signal.sampleRateHz, ceilingDbtp);
    const ReferenceTruePeak reference;

    for (const auto& channel : limited.output)
    {
        EXPECT_LE (truePeak4x (channel, signal.sampleRateHz), fromDb (ceilingDbtp));
        auto padded = channel;
        padded.resize (channel.size() + ReferenceTruePeak::halfLength, 0.0f);
        EXPECT_LE (toDb (reference.maximum (padded)), ceilingDbtp + 0.3);
    }
}

// Each output sample is its input sample, at the same position, times one gain for all channels
// between zero and one.
// And the gain it reports for each frame is the one the frame went out with.
TEST_P (TruePeakLimiterSignals, GainsEveryChannelAlikeWithoutMovingAnySample)
{
    const auto& signal = GetParam();
    const auto limited = limit (signal.input, signal.sampleRateHz, ceilingDbtp);
    const auto length = signal.input.front().size();

    for (size_t i = 0; i < length; ++i)
    {
        const auto reported = static_cast<double> (limited.gains[i]);
        ASSERT_GT (reported, 0.0) << "at " << i;
        ASSERT_LE (reported, 1.0) << "at " << i;
        double frameGain = -1.0;

        for (size_t channel = 0; channel < signal.input.size(); ++channel)
        {
            const auto in = signal.input[channel][i];
            const auto out = limited.output[channel][i];

            if (in == 0.0f)
            {
                ASSERT_EQ (out, 0.0f) << "channel " << channel << " at " << i;
                continue;
            }

            const auto gain = static_cast<double> (out) / in;
            ASSERT_GT (gain, 0.0) << "channel " << channel << " at " << i;
            ASSERT_LE (gain, 1.0) << "channel " << channel << " at " << i;

            if (frameGain < 0.0)
                frameGain = gain;
            else
            {
                ASSERT_NEAR (gain, frameGain, 1.0e-6 * frameGain) << "at " << i;
            }

            ASSERT_NEAR (gain, reported, 1.0e-6 * reported) << "channel " << channel << " at " << i;
        }
    }

    EXPECT_NEAR (toDb (*std::min_element (limited.gains.begin(), limited.gains.end())),
                 -limited.statistics.largestReductionDb,
                 1.0e-4);
}

INSTANTIATE_TEST_SUITE_P (Table,
                          TruePeakLimiterSignals,
                          testing::ValuesIn (loudSignals()),
                          [] (const auto& test) { return std::string (test.param.name); });

// Below the ceiling nothing is touched, however the blocks fall.
TEST (TruePeakLimiter, LeavesASignalUnderTheCeilingBitForBit)
{
    constexpr double rate = 48000.0;
    constexpr int length = 20000;
    const Channels signals[] = {
        { make (length, sine (1000.0, rate, 0.85f)), make (length, sine (7000.0, rate, 0.5f)) },
        { speechLike (length, rate, 8.0, 4), speechLike (length, rate, 8.0, 5) },
        { make (length, [] (int) { return 0.75f; }), make (length, clicks (999, -0.85f)) },
        { make (length, sine (rate / 4.0, rate, 0.87f, pi / 4.0)) }, // just under -1 dBTP, its onset included
    };

    for (const auto& input : signals)
    {
        for (const auto& channel : input)
            ASSERT_LT (truePeak4x (channel, rate), fromDb (ceilingDbtp)) << "the fixture is under the ceiling";

        const auto limited = limit (input, rate, ceilingDbtp);
        EXPECT_EQ (limited.output, input);
        EXPECT_EQ (limited.statistics.samplesLimited, 0);
        EXPECT_EQ (limited.statistics.largestReductionDb, 0.0);
    }
}

// An impulse comes out where it went in, and the samples around it stay silent.
TEST (TruePeakLimiter, PutsAnImpulseOutAtItsPosition)
{
    for (const auto amplitude : { 0.5f, 3.0f })
    {
        std::vector<float> impulse (3000, 0.0f);
        impulse[1000] = amplitude;
        const auto limited = limit ({ impulse }, 48000.0, ceilingDbtp);

        for (size_t i = 0; i < impulse.size(); ++i)
        {
            if (i != 1000)
            {
                ASSERT_EQ (limited.output[0][i], 0.0f) << i;
            }
        }

        if (amplitude < fromDb (ceilingDbtp))
        {
            EXPECT_EQ (limited.output[0][1000], amplitude);
        }
        else
        {
            EXPECT_NEAR (toDb (limited.output[0][1000]), ceilingDbtp, 0.05);
        }
    }
}

// The gain before a loud click: untouched until the look-ahead, a smooth ramp down to what the
// click needs by the time it arrives, then a release that ends in the input again, bit for bit.
TEST (TruePeakLimiter, RampsDownAheadOfAPeakAndReleasesBackToTheInput)
{
    constexpr double rate = 48000.0;
    constexpr int length = 96000;
    constexpr int clickAt = 20000;
    auto input = make (length, sine (300.0, rate, 0.5f));
    input[clickAt] = 4.0f; // 13 dB over the ceiling
    const auto limited = limit ({ input }, rate, ceilingDbtp);
    const auto gainAt = [&] (int i)
    { return static_cast<double> (limited.output[0][static_cast<size_t> (i)]) / input[static_cast<size_t> (i)]; };

    TruePeakLimiter limiter;
    limiter.prepare (rate, 1, ceilingDbtp);
    const auto lookAhead = static_cast<int> (std::lround (TruePeakLimiter::lookAheadSeconds * rate));
    const auto reach = TruePeakLimiter::fineReach;
    const auto firstTouched = clickAt - reach - lookAhead;

    for (int i = 0; i < firstTouched; ++i)
        ASSERT_EQ (limited.output[0][static_cast<size_t> (i)], input[static_cast<size_t> (i)]) << i;

    const auto neededDb = ceilingDbtp - toDb (4.0);

    for (int i = clickAt - reach; i <= clickAt + reach; ++i)
    {
        if (input[static_cast<size_t> (i)] != 0.0f)
        {
            EXPECT_LE (toDb (gainAt (i)), neededDb + 0.01) << i;
        }
    }

    // A straight ramp: no step larger than the whole reduction spread over the look-ahead.
    const auto stepBound = (1.0 - std::pow (10.0, neededDb / 20.0)) / lookAhead * 1.01;

    for (int i = firstTouched; i < clickAt - reach; ++i)
    {
        if (std::abs (input[static_cast<size_t> (i)]) > 0.01f && std::abs (input[static_cast<size_t> (i + 1)]) > 0.01f)
        {
            EXPECT_LE (gainAt (i) - gainAt (i + 1), stepBound) << i;
        }
    }

    // 50 ms after the hold ends, the reduction has fallen to about a third of its decibels.
    const auto afterRelease =
        clickAt + reach + lookAhead + static_cast<int> (TruePeakLimiter::shortestReleaseSeconds * rate);
    EXPECT_NEAR (toDb (gainAt (afterRelease)) / neededDb, std::exp (-1.0), 0.08);

    for (int i = clickAt + static_cast<int> (rate); i < length; ++i)
        ASSERT_EQ (limited.output[0][static_cast<size_t> (i)], input[static_cast<size_t> (i)]) << i;
}

// A damaged sample, infinite, is cut down as deep as any could be, and the release after it comes
// back to the input as after a finite click: the rest of the file is not silenced.
TEST (TruePeakLimiter, ComesBackFromAnInfiniteSample)
{
    constexpr double rate = 48000.0;
    constexpr int length = 3 * 48000;
    constexpr int damagedAt = 24000;
    const auto input = make (length, sine (300.0, rate, 0.5f));
    auto damaged = input;
    damaged[damagedAt] = std::numeric_limits<float>::infinity();
    const auto limited = limit ({ damaged, input }, rate, ceilingDbtp);

    for (const auto& channel : limited.output)
    {
        for (int i = damagedAt + static_cast<int> (2 * rate); i < length; ++i)
            ASSERT_EQ (channel[static_cast<size_t> (i)], input[static_cast<size_t> (i)]) << i;

        for (int i = 0; i < length; ++i)
        {
            if (i != damagedAt)
            {
                ASSERT_LE (std::abs (channel[static_cast<size_t> (i)]), 0.5f) << i;
            }
        }
    }
}

// The release lengthens while the limiter keeps working: after a long loud passage the gain
// comes back more slowly than after one click.
TEST (TruePeakLimiter, ReleasesMoreSlowlyAfterALongLoudPassage)
{
    constexpr double rate = 48000.0;
    constexpr int loudEnd = 96000;
    constexpr int length = loudEnd + 48000;
    const auto quiet = sine (300.0, rate, 0.1f);
    const auto recoveryTime = [&] (const std::vector<float>& input)
    {
        const auto limited = limit ({ input }, rate, ceilingDbtp);

        for (int i = length - 1; i > loudEnd; --i)
            if (input[static_cast<size_t> (i)] != 0.0f &&
                toDb (static_cast<double> (limited.output[0][static_cast<size_t> (i)]) /
                      input[static_cast<size_t> (i)]) < -1.0)
                return i - loudEnd;

        return 0;
    };

    auto click = make (length, quiet);
    click[loudEnd - 10] = 4.0f;
    auto passage = make (length, quiet);
    const auto loud = sine (300.0, rate, 4.0f);

    for (int i = 0; i < loudEnd; ++i)
        passage[static_cast<size_t> (i)] = loud (i);

    EXPECT_GT (recoveryTime (passage), 1.5 * recoveryTime (click));
}

// The limiter works in chunks of its own, and its gains, releases and delay lines carry over from
// one to the next: however the blocks fall, around the chunks or across them, the output and the
// figures are the same, bit for bit.
TEST (TruePeakLimiter, GivesTheSameOutputForEveryBlockSize)
{
    constexpr double rate = 48000.0;
    constexpr int length = 72000;
    // Loud speech, limited on and off with releases between; steps whose edges ring over the
    // ceiling; clicks on their own.
    auto left = speechLike (length, rate, 20.0, 7);
    const auto steps = make (length, dcSteps (7001));
    const auto spikes = make (length, clicks (5003, 3.0f));

    for (size_t i = 0; i < left.size(); ++i)
        left[i] += spikes[i];

    const Channels input { left, steps };
    const auto whole = limit (input, rate, ceilingDbtp, { length + 1000 });
    ASSERT_GT (whole.statistics.samplesLimited, length / 10) << "the fixture is limited";

    for (const auto blockSize : { 1, 15, 16, 17, 63, 255, 256, 257, 511, 512, 1000, 2048, 4096 })
    {
        const auto limited = limit (input, rate, ceilingDbtp, { blockSize });
        EXPECT_EQ (limited.output, whole.output) << "blocks of " << blockSize;
        EXPECT_EQ (limited.statistics.samplesLimited, whole.statistics.samplesLimited) << "blocks of " << blockSize;
        EXPECT_EQ (limited.statistics.largestReductionDb, whole.statistics.largestReductionDb)
            << "blocks of " << blockSize;
    }
}

// A frame counts as limited while its reduction is over a tenth of a dB, the release's audible part.
TEST (TruePeakLimiter, ReportsTheReductionAndTheShareOfTimeLimited)
{
    constexpr double rate = 48000.0;
    // A second at 0 dBTP, faded in and out so that its ends do not ring over that, then silence.
    auto input = make (48000, sine (rate / 4.0, rate, 1.0f, pi / 4.0));

    for (int i = 0; i < 480; ++i)
    {
        input[static_cast<size_t> (i)] *= static_cast<float> (i) / 480.0f;
        input[input.size() - 1 - static_cast<size_t> (i)] *= static_cast<float> (i) / 480.0f;
    }

    input.resize (4 * 48000, 0.0f);
    const auto limited = limit ({ input }, rate, ceilingDbtp);

    EXPECT_NEAR (limited.statistics.largestReductionDb, 1.0, 0.05);
    // The second at 0 dBTP, then the release's fall from 1 dB to 0.1 dB: 2.3 time constants of
    // a release between the shortest and the longest.
    const auto releaseConstants = std::log (10.0);
    EXPECT_GT (limited.statistics.percentLimited(),
               100.0 * (1.0 + releaseConstants * TruePeakLimiter::shortestReleaseSeconds) / 4.0);
    EXPECT_LT (limited.statistics.percentLimited(),
               100.0 * (1.0 + releaseConstants * TruePeakLimiter::longestReleaseSeconds) / 4.0);
}

} // namespace

// The K-weighting filters: their coefficients, the lanes that run channels side by side, and the
// precision of their state.
#include "dsp/KWeighting.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <utility>
#include <vector>

namespace
{
using quenvar::render::BiquadCoefficients;
using quenvar::render::KWeighting;

// The coefficients BS.1770 publishes for 48 kHz.
TEST (KWeighting, DerivesThePublishedCoefficientsAt48kHz)
{
    struct Expected
    {
        const char* name;
        BiquadCoefficients derived, published;
    };

    const Expected filters[] = {
        { "pre-filter",
          quenvar::render::kWeightingPreFilter (48000.0),
          { 1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585 } },
        { "high-pass",
          quenvar::render::kWeightingHighPass (48000.0),
          { 1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621 } },
    };

    for (const auto& filter : filters)
    {
        SCOPED_TRACE (filter.name);
        EXPECT_NEAR (filter.derived.b0, filter.published.b0, 1.0e-12);
        EXPECT_NEAR (filter.derived.b1, filter.published.b1, 1.0e-12);
        EXPECT_NEAR (filter.derived.b2, filter.published.b2, 1.0e-12);
        EXPECT_NEAR (filter.derived.a1, filter.published.a1, 1.0e-12);
        EXPECT_NEAR (filter.derived.a2, filter.published.a2, 1.0e-12);
    }
}

// The gain of the two filters at a frequency, from their coefficients.
double kWeightingGainDb (double sampleRateHz, double frequencyHz)
{
    const auto response =
        [w = juce::MathConstants<double>::twoPi * frequencyHz / sampleRateHz] (const BiquadCoefficients& c)
    {
        const std::complex<double> z1 = std::polar (1.0, -w), z2 = z1 * z1;
        return std::abs ((c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2));
    };

    return 20.0 * std::log10 (response (quenvar::render::kWeightingPreFilter (sampleRateHz)) *
                              response (quenvar::render::kWeightingHighPass (sampleRateHz)));
}

// At any rate the filters shape the audible band as they do at 48 kHz: the same derivation,
// not coefficients tuned for one rate. The high-pass's numerator, left unnormalised as BS.1770
// has it, gains a few hundredths of a dB more or less with the rate. (1 kHz reads 0.691 dB up,
// as the loudness offset of -0.691 assumes.)
TEST (KWeighting, ShapesTheBandAlikeAtEveryRate)
{
    for (const auto frequencyHz : { 20.0, 100.0, 1000.0, 4000.0, 10000.0 })
        for (const auto sampleRateHz : { 32000.0, 44100.0, 96000.0, 192000.0 })
        {
            SCOPED_TRACE (testing::Message() << frequencyHz << " Hz at " << sampleRateHz << " Hz");
            // Near half of 32 kHz the bilinear transform bends the shelf a little.
            const auto toleranceDb = frequencyHz > 0.25 * sampleRateHz ? 0.3 : 0.05;
            EXPECT_NEAR (kWeightingGainDb (sampleRateHz, frequencyHz),
                         kWeightingGainDb (48000.0, frequencyHz),
                         toleranceDb);
        }

    EXPECT_NEAR (kWeightingGainDb (48000.0, 1000.0), 0.691, 0.01);
}

// Three channels that differ: a 30 Hz bass the high-pass remembers longest, noise, and a quiet
// tone, each stepping in level; the steps' squares of each channel, filtered in lanes or alone.
struct Material
{
    static constexpr int numChannels = 3;
    static constexpr int samplesPerStep = 4800;
    std::vector<std::vector<float>> channels;

    Material()
    {
        juce::Random random (31);
        constexpr int length = 60 * samplesPerStep;

        for (int channel = 0; channel < numChannels; ++channel)
        {
            auto& samples = channels.emplace_back (static_cast<size_t> (length));

            for (int i = 0; i < length; ++i)
            {
                const auto t = i / 48000.0;
                const auto level = std::pow (10.0, -2.0 * ((i / 30000 + channel) % 3)); // 0, -40, -80 dB
                const auto value = channel == 0   ? 0.9 * std::sin (juce::MathConstants<double>::twoPi * 30.0 * t)
                                   : channel == 1 ? random.nextDouble() * 2.0 - 1.0
                                                  : 0.01 * std::sin (juce::MathConstants<double>::twoPi * 3000.0 * t);
                samples[static_cast<size_t> (i)] = static_cast<float> (level * value);
            }
        }
    }

    // Each step's sum of squares, channel after channel.
    template <typename Sample>
    std::vector<double> stepSquares (int firstChannel, int count) const
    {
        KWeighting<Sample> filters (48000.0, count);
        std::vector<double> steps;

        for (size_t start = 0; start < channels[0].size(); start += samplesPerStep)
        {
            std::vector<const float*> pointers;
            std::vector<double> sums (static_cast<size_t> (count), 0.0);

            for (int channel = firstChannel; channel < firstChannel + count; ++channel)
                pointers.push_back (channels[static_cast<size_t> (channel)].data() + start);

            // In two uneven parts, as blocks arrive.
            filters.addSquares (pointers.data(), 1001, sums.data());

            for (auto& pointer : pointers)
                pointer += 1001;

            filters.addSquares (pointers.data(), samplesPerStep - 1001, sums.data());
            steps.insert (steps.end(), sums.begin(), sums.end());
        }

        return steps;
    }
};

double ratioDb (double a, double b)
{
    return 10.0 * std::log10 (a / b);
}

// A lane mixed up with another, or an unused lane's sums added in, shows as a channel whose
// steps differ from the same channel filtered alone.
template <typename Sample>
void expectLanesToMatchChannelsAlone()
{
    const Material material;
    const auto together = material.stepSquares<Sample> (0, Material::numChannels);

    for (int channel = 0; channel < Material::numChannels; ++channel)
    {
        const auto alone = material.stepSquares<Sample> (channel, 1);

        for (size_t step = 0; step < alone.size(); ++step)
            ASSERT_EQ (together[step * Material::numChannels + static_cast<size_t> (channel)], alone[step])
                << "channel " << channel << ", step " << step;
    }
}

TEST (KWeighting, RunsEachChannelInItsOwnLane)
{
    expectLanesToMatchChannelsAlone<float>();
    expectLanesToMatchChannelsAlone<double>();
}

// The meter filters in float: against the same filters in double, every 100 ms step of loud,
// quiet and bass-heavy channels, and of the steps where their level falls by 40 dB, reads within
// a hundredth of a dB, so that any figure made of the steps does so within a hundredth of a LU.
// (About 0.004 dB at worst, here.)
TEST (KWeighting, FloatStateReadsAsDoubleDoes)
{
    const Material material;
    const auto inFloat = material.stepSquares<float> (0, Material::numChannels);
    const auto inDouble = material.stepSquares<double> (0, Material::numChannels);
    ASSERT_EQ (inFloat.size(), inDouble.size());
    double worstDb = 0.0;

    for (size_t step = 0; step < inFloat.size(); ++step)
    {
        ASSERT_GT (inDouble[step], 0.0);
        worstDb = std::max (worstDb, std::abs (ratioDb (inFloat[step], inDouble[step])));
    }

    EXPECT_LT (worstDb, 0.01);
}

// However the blocks fall (shorter than a vector, across the runs the squares are summed in, a
// sample past a multiple of four), every block's sums are exactly those of a plain filter per
// channel doing the same float arithmetic one sample at a time and summing as the header says:
// a sample filtered twice or skipped, state lost between blocks, a square counted in the wrong
// block or run shows, and so would a path of the vector code whose figures differ from another's.
TEST (KWeighting, SumsEachBlockExactlyAsAPlainFilterWhateverItsLength)
{
    const Material material;
    const int blockLengths[] = { 1, 2, 3, 4, 5, 7, 8, 9, 12, 31, 32, 33, 36, 100, 512, 1001 };
    const auto single = [] (const BiquadCoefficients& c)
    {
        return std::array<float, 5> { static_cast<float> (c.b0), static_cast<float> (c.b1), static_cast<float> (c.b2),
                                      static_cast<float> (c.a1), static_cast<float> (c.a2) };
    };
    const auto pre = single (quenvar::render::kWeightingPreFilter (48000.0));
    const auto high = single (quenvar::render::kWeightingHighPass (48000.0));

    struct PlainFilter
    {
        float x1 = 0, x2 = 0, y1 = 0, y2 = 0, z1 = 0, z2 = 0;
    };

    std::vector<PlainFilter> plain (Material::numChannels);
    KWeighting<float> filters (48000.0, Material::numChannels);
    const auto length = static_cast<int> (material.channels[0].size());
    size_t blocks = 0;

    for (int start = 0; start < length; ++blocks)
    {
        const auto blockLength = std::min (length - start, blockLengths[blocks % std::size (blockLengths)]);
        std::vector<const float*> pointers;
        std::vector<double> sums (Material::numChannels, 0.0);

        for (const auto& channel : material.channels)
            pointers.push_back (channel.data() + start);

        filters.addSquares (pointers.data(), blockLength, sums.data());

        for (size_t channel = 0; channel < Material::numChannels; ++channel)
        {
            auto& [x1, x2, y1, y2, z1, z2] = plain[channel];
            double expected = 0.0;
            float run = 0.0f;

            for (int i = 0; i < blockLength; ++i)
            {
                const auto x = pointers[channel][i];
                const auto y = ((pre[0] * x + pre[1] * x1) + (pre[2] * x2 - pre[4] * y2)) - pre[3] * y1;
                const auto z = ((high[0] * y + high[1] * y1) + (high[2] * y2 - high[4] * z2)) - high[3] * z1;
                x2 = std::exchange (x1, x);
                y2 = std::exchange (y1, y);
                z2 = std::exchange (z1, z);

                if (i % KWeighting<float>::samplesPerRun == 0 && i > 0)
                    expected += static_cast<double> (std::exchange (run, 0.0f));

                run += z * z;
            }

            expected += static_cast<double> (run);
            ASSERT_EQ (sums[channel], expected)
                << "channel " << channel << ", block " << blocks << " of " << blockLength << " at " << start;
        }

        start += blockLength;
    }
}

} // namespace

#include "render/RenderTotals.h"

#include "processor/RiderEngine.h"

#include <cmath>
#include <optional>

namespace quenvar::render
{
namespace
{
    // Quieter samples carry no measurable gain; a block without louder ones keeps the last gain.
    constexpr float quietestMeasurableSample = 1.0e-5f;

    // The channel's squares added to sum, from eight running sums in floats, which the compiler
    // turns into vector lanes (one AVX register where the processor has them, the same sums); a
    // block is short enough for float sums to stay far more precise than the summary's 0.1 dB.
    __attribute__ ((target_clones ("avx2", "default"))) double
    addSquares (double sum, const float* samples, int numSamples)
    {
        constexpr int lanes = 8;
        float laneSums[lanes] = {};
        int i = 0;

        for (; i + lanes <= numSamples; i += lanes)
            for (int lane = 0; lane < lanes; ++lane)
                laneSums[lane] += samples[i + lane] * samples[i + lane];

        for (; i < numSamples; ++i)
            laneSums[0] += samples[i] * samples[i];

        for (const auto laneSum : laneSums)
            sum += static_cast<double> (laneSum);

        return sum;
    }

    double sumOfSquares (const juce::AudioBuffer<float>& buffer)
    {
        double sum = 0.0;

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            sum = addSquares (sum, buffer.getReadPointer (channel), buffer.getNumSamples());

        return sum;
    }

    // The plug-in ramps its gain linearly within each 32-sample step and reaches the block's final
    // gain at the last sample, so the ratio of output to input there is the gain the block ended
    // with. Scanning back finds the latest sample loud enough to measure it precisely.
    std::optional<double> endGainDb (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output)
    {
        for (int i = input.getNumSamples() - 1; i >= 0; --i)
            for (int channel = 0; channel < input.getNumChannels(); ++channel)
                if (const auto in = input.getSample (channel, i); std::abs (in) > quietestMeasurableSample)
                    return 20.0 * std::log10 (std::abs (static_cast<double> (output.getSample (channel, i)) / in));

        return std::nullopt;
    }

    double levelDb (double sum, double count)
    {
        return quenvar::levelDb (sum / std::max (1.0, count));
    }
} // namespace

double EndGainMeter::measure (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output)
{
    gainDb = endGainDb (input, output).value_or (gainDb);
    return gainDb;
}

void RenderTotals::observe (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output)
{
    const auto numSamples = input.getNumSamples();
    const auto gainDb = endGain.measure (input, output);
    inputSumOfSquares += sumOfSquares (input);
    sampleCount += static_cast<double> (numSamples) * input.getNumChannels();
    lowest = samples > 0 ? std::min (lowest, gainDb) : gainDb;
    highest = samples > 0 ? std::max (highest, gainDb) : gainDb;
    samples += numSamples;
}

void OutputLevel::observe (const juce::AudioBuffer<float>&, const juce::AudioBuffer<float>& output)
{
    squares += sumOfSquares (output);
    sampleCount += static_cast<double> (output.getNumSamples()) * output.getNumChannels();
}

double OutputLevel::outputLevelDb() const
{
    return levelDb (squares, sampleCount);
}

double RenderTotals::lowestGainDb() const
{
    return lowest;
}

double RenderTotals::highestGainDb() const
{
    return highest;
}

juce::int64 RenderTotals::samplesPerChannel() const
{
    return samples;
}

double RenderTotals::inputLevelDb() const
{
    return levelDb (inputSumOfSquares, sampleCount);
}

} // namespace quenvar::render

#include "dsp/LoudnessMeter.h"

#include "dsp/TruePeakInterpolator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

namespace quenvar::render
{
namespace
{
    constexpr int stepMilliseconds = 100;
    constexpr size_t stepsPerBlock = 4;      // a 400 ms gating block, overlapping the next by 75 %
    constexpr size_t stepsPerShortTerm = 30; // 3 s

    // The true peak looks at a channel in chunks: each is skipped or interpolated as a whole.
    constexpr int truePeakChunk = 64;

    // BS.1770's loudness of a mean square, and back.
    constexpr double loudnessOffsetLu = -0.691;

    // BS.1770's gates for the integrated loudness; Tech 3342's gates and percentiles for the range.
    constexpr double absoluteGateLufs = -70.0;
    constexpr double integratedRelativeGateLu = -10.0;
    constexpr double rangeRelativeGateLu = -20.0;
    constexpr double lowPercentile = 0.10;
    constexpr double highPercentile = 0.95;

    double energyToLufs (double energy)
    {
        return energy > 0.0 ? loudnessOffsetLu + 10.0 * std::log10 (energy) : -std::numeric_limits<double>::infinity();
    }

    double lufsToEnergy (double loudnessLufs)
    {
        return std::isfinite (loudnessLufs) ? std::pow (10.0, (loudnessLufs - loudnessOffsetLu) / 10.0) : 0.0;
    }

    // The means over every run of `length` consecutive steps.
    std::vector<double> runningMeans (const std::vector<double>& steps, size_t length)
    {
        std::vector<double> means;

        for (size_t end = length; end <= steps.size(); ++end)
            means.push_back (std::accumulate (steps.begin() + static_cast<std::ptrdiff_t> (end - length),
                                              steps.begin() + static_cast<std::ptrdiff_t> (end),
                                              0.0) /
                             static_cast<double> (length));

        return means;
    }

    // BS.1770's gated loudness of 400 ms blocks: those above the absolute gate set a relative gate
    // 10 LU below their mean, and the blocks above both make the figure.
    std::optional<double> integratedLufs (const std::vector<double>& blockEnergies)
    {
        const auto meanAbove = [&blockEnergies] (double gateEnergy)
        {
            double sum = 0.0;
            size_t count = 0;

            for (const auto energy : blockEnergies)
                if (energy > gateEnergy)
                {
                    sum += energy;
                    ++count;
                }

            return count > 0 ? std::optional<double> (sum / static_cast<double> (count)) : std::nullopt;
        };

        const auto absolutelyGated = meanAbove (lufsToEnergy (absoluteGateLufs));

        if (! absolutelyGated.has_value())
            return std::nullopt;

        const auto relativeGateEnergy = std::max (*absolutelyGated * std::pow (10.0, integratedRelativeGateLu / 10.0),
                                                  lufsToEnergy (absoluteGateLufs));
        return energyToLufs (meanAbove (relativeGateEnergy).value_or (0.0));
    }

    // Tech 3342's range of the short-term loudness: above the absolute gate and 20 LU below the
    // mean of what passed it, from the 10th to the 95th percentile.
    double loudnessRangeLu (const std::vector<double>& shortTermEnergies)
    {
        std::vector<double> gated;
        double energySum = 0.0;

        for (const auto energy : shortTermEnergies)
        {
            if (const auto loudness = energyToLufs (energy); loudness > absoluteGateLufs)
            {
                gated.push_back (loudness);
                energySum += energy;
            }
        }

        if (gated.empty())
            return 0.0;

        const auto relativeGateLufs =
            energyToLufs (energySum / static_cast<double> (gated.size())) + rangeRelativeGateLu;
        gated.erase (
            std::remove_if (gated.begin(), gated.end(), [=] (double loudness) { return loudness < relativeGateLufs; }),
            gated.end());
        std::sort (gated.begin(), gated.end());

        auto percentile = [&] (double fraction)
        { return gated[static_cast<size_t> (std::lround (fraction * static_cast<double> (gated.size() - 1)))]; };

        return percentile (highPercentile) - percentile (lowPercentile);
    }

    double linearToDb (double linear)
    {
        return linear > 0.0 ? 20.0 * std::log10 (linear) : -std::numeric_limits<double>::infinity();
    }
} // namespace

// Most of a signal lies well below its true peak, and an interpolated value can exceed the input
// samples it is made from only by as much as the interpolator's coefficients add up to. Stretches
// that cannot reach the peak found so far are therefore only remembered, not interpolated: a
// block as a whole, as most can be, and otherwise each of its chunks that cannot.
struct LoudnessMeter::ChannelTruePeak
{
    explicit ChannelTruePeak (double sampleRateHz) : interpolator (sampleRateHz)
    {
    }

    // largestOfThem: the largest magnitude among the samples.
    void add (const float* samples, int numSamples, float largestOfThem)
    {
        if (cannotReachThePeak (largestOfThem))
        {
            interpolator.skip (samples, numSamples);
            return;
        }

        for (int start = 0; start < numSamples; start += truePeakChunk)
        {
            const auto length = std::min (truePeakChunk, numSamples - start);

            if (cannotReachThePeak (largestMagnitude (samples + start, length)))
                interpolator.skip (samples + start, length);
            else
                peak = std::max (peak, interpolator.processMaximum (samples + start, length));
        }
    }

    bool cannotReachThePeak (float largestInputMagnitude) const
    {
        return interpolator.largestPossiblePeak (largestInputMagnitude) <= peak;
    }

    TruePeakInterpolator interpolator;
    float peak = 0.0f;
};

namespace
{
    int totalChannels (const std::vector<MeteredSignal>& signals)
    {
        return std::accumulate (signals.begin(),
                                signals.end(),
                                0,
                                [] (int total, const MeteredSignal& signal) { return total + signal.numChannels; });
    }
} // namespace

LoudnessMeter::LoudnessMeter (double sampleRate, int numChannels, bool measureTruePeak)
    : LoudnessMeter (sampleRate, { { numChannels, measureTruePeak } })
{
}

LoudnessMeter::LoudnessMeter (double sampleRate, const std::vector<MeteredSignal>& metered)
    : sampleRateHz (sampleRate),
      // As many samples as a 100 ms window at the rounded rate, so that a step takes in every
      // sample of the step at any rate (1102 at 11.025 kHz).
      samplesPerStep (static_cast<int> (std::lround (sampleRate) * stepMilliseconds / 1000)),
      kWeighting (sampleRate, totalChannels (metered)),
      channelPointers (static_cast<size_t> (totalChannels (metered))),
      stepPointers (channelPointers.size()),
      stepSums (channelPointers.size(), 0.0),
      samplePeaks (channelPointers.size(), 0.0f)
{
    int firstChannel = 0;

    for (const auto& signal : metered)
    {
        signals.push_back ({ firstChannel, signal.numChannels, {} });
        firstChannel += signal.numChannels;

        for (int channel = 0; channel < signal.numChannels; ++channel)
            truePeaks.push_back (signal.measureTruePeak ? std::make_unique<ChannelTruePeak> (sampleRate) : nullptr);
    }
}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::add (const juce::AudioBuffer<float>& block, int numSamples)
{
    jassert (signals.size() == 1);
    add ({ &block }, numSamples);
}

void LoudnessMeter::add (std::initializer_list<const juce::AudioBuffer<float>*> blocks, int numSamples)
{
    jassert (blocks.size() == signals.size());
    size_t channel = 0;

    for (const auto* block : blocks)
        for (int blockChannel = 0; blockChannel < block->getNumChannels(); ++blockChannel)
            channelPointers[channel++] = block->getReadPointer (blockChannel);

    addToLoudness (channelPointers.data(), numSamples);

    for (channel = 0; channel < channelPointers.size(); ++channel)
        addToTruePeak (channel, channelPointers[channel], numSamples);

    samplesAdded += numSamples;
}

// Split where a 100 ms step ends, so that each step's sums hold exactly its samples.
void LoudnessMeter::addToLoudness (const float* const* channels, int numSamples)
{
    for (int start = 0; start < numSamples;)
    {
        const auto length = std::min (numSamples - start, samplesPerStep - samplesInStep);

        for (size_t channel = 0; channel < stepPointers.size(); ++channel)
            stepPointers[channel] = channels[channel] + start;

        kWeighting.addSquares (stepPointers.data(), length, stepSums.data());
        start += length;
        samplesInStep += length;

        if (samplesInStep == samplesPerStep)
            endStep();
    }
}

void LoudnessMeter::endStep()
{
    for (auto& signal : signals)
    {
        const auto first = stepSums.begin() + signal.firstChannel;
        signal.stepEnergies.push_back (std::accumulate (first, first + signal.numChannels, 0.0) /
                                       static_cast<double> (samplesPerStep));
    }

    std::fill (stepSums.begin(), stepSums.end(), 0.0);
    samplesInStep = 0;
}

void LoudnessMeter::addToTruePeak (size_t channel, const float* samples, int numSamples)
{
    const auto largest = largestMagnitude (samples, numSamples);
    samplePeaks[channel] = std::max (samplePeaks[channel], largest);

    if (truePeaks[channel] != nullptr)
        truePeaks[channel]->add (samples, numSamples, largest);
}

// Silence through the interpolators brings out the peaks they still hold.
void LoudnessMeter::flushTruePeaks()
{
    if (std::exchange (flushed, true))
        return;

    for (auto& truePeak : truePeaks)
        if (truePeak != nullptr)
        {
            const std::vector<float> silence (static_cast<size_t> (2 * TruePeakInterpolator::tapsPerPhase), 0.0f);
            truePeak->add (silence.data(), static_cast<int> (silence.size()), 0.0f);
        }
}

LoudnessFigures LoudnessMeter::figures (size_t signalIndex)
{
    flushTruePeaks();
    const auto& signal = signals[signalIndex];
    LoudnessFigures figures;
    figures.durationSeconds = static_cast<double> (samplesAdded) / sampleRateHz;
    figures.integratedLufs = integratedLufs (runningMeans (signal.stepEnergies, stepsPerBlock));
    figures.loudnessRangeLu = loudnessRangeLu (runningMeans (signal.stepEnergies, stepsPerShortTerm));

    const auto first = static_cast<size_t> (signal.firstChannel);
    const auto end = first + static_cast<size_t> (signal.numChannels);
    float samplePeak = 0.0f, truePeak = 0.0f;
    bool measuredTruePeak = false;

    for (auto channel = first; channel < end; ++channel)
    {
        samplePeak = std::max (samplePeak, samplePeaks[channel]);

        if (truePeaks[channel] != nullptr)
        {
            truePeak = std::max (truePeak, truePeaks[channel]->peak);
            measuredTruePeak = true;
        }
    }

    figures.samplePeakDbfs = linearToDb (samplePeak);
    // The interpolated signal passes through the samples only nearly; a peak is never below them.
    figures.truePeakDbtp = measuredTruePeak ? std::max (linearToDb (truePeak), figures.samplePeakDbfs)
                                            : std::numeric_limits<double>::quiet_NaN();
    return figures;
}

} // namespace quenvar::render

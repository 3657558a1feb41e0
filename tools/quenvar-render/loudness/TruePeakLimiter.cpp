#include "loudness/TruePeakLimiter.h"

#include <algorithm>
#include <cmath>

namespace quenvar::render
{
namespace
{
// The ramps aim this far under the ceiling, so that the last stage seldom has to act.
constexpr double rampMarginDb = 0.02;
// The last stage's clamps go this far under the ceiling more, for the rounding of floats.
constexpr float clampMargin = 0.99999f;
// A release this close to no reduction ends there.
constexpr double releaseEndDb = -1.0e-4;
// Smaller reductions are not counted as limiting: the inaudible end of a release.
constexpr float limitingGain = 0.98855309f; // -0.1 dB
// How quickly the release lengthens while the limiter keeps working, and shortens after.
constexpr double activitySeconds = 1.0;

double coefficientForSeconds (double seconds, double sampleRateHz)
{
    return std::exp (-1.0 / (seconds * sampleRateHz));
}

size_t index (int channel, int frame, int framesPerChannel)
{
    return static_cast<size_t> (channel * framesPerChannel + frame);
}
} // namespace

void TruePeakLimiter::prepare (double sampleRateHz, int channels, double ceilingDbtp)
{
    numChannels = channels;
    ceiling = static_cast<float> (juce::Decibels::decibelsToGain (ceilingDbtp, -1000.0));
    gainCeiling = juce::Decibels::decibelsToGain (ceilingDbtp - rampMarginDb, -1000.0);

    inputPeaks.assign (static_cast<size_t> (channels), TruePeakInterpolator (sampleRateHz));
    outputPeaks = inputPeaks;
    const auto interpolatorDelay = inputPeaks.empty() ? 0 : inputPeaks.front().delaySamples();

    lookAhead = std::max (1, static_cast<int> (std::lround (lookAheadSeconds * sampleRateHz)));
    filterReach = interpolatorDelay;
    mainDelay = interpolatorDelay + lookAhead - 1 + filterReach;
    // A stretch's sub-samples come from the filterReach samples on either side of it, the
    // latest of which has only just been measured.
    clampDelay = std::max (0, 2 * interpolatorDelay - 1);

    releaseShortCoefficient = coefficientForSeconds (shortestReleaseSeconds, sampleRateHz);
    releaseLongCoefficient = coefficientForSeconds (longestReleaseSeconds, sampleRateHz);
    activityCoefficient = 1.0 / (activitySeconds * sampleRateHz);

    const auto hold = static_cast<size_t> (lookAhead + 2 * filterReach);
    neededGains.assign (hold, 1.0);
    minimumQueue.assign (hold, 0);
    averaged.assign (static_cast<size_t> (lookAhead), 1.0);
    delayed.assign (static_cast<size_t> (channels * (mainDelay + 1)), 0.0f);
    held.assign (static_cast<size_t> (channels * (clampDelay + 1)), 0.0f);
    heldClamp.assign (static_cast<size_t> (clampDelay + 1), 1.0f);
    heldGain.assign (static_cast<size_t> (clampDelay + 1), 1.0f);
    chunkPeaks.assign (static_cast<size_t> (channels * chunkSize), 0.0f);
    chunkGained.assign (static_cast<size_t> (channels * chunkSize), 0.0f);
    chunkGains.assign (static_cast<size_t> (chunkSize), 1.0f);
    reset();
}

void TruePeakLimiter::reset()
{
    for (auto& interpolator : inputPeaks)
        interpolator.reset();

    for (auto& interpolator : outputPeaks)
        interpolator.reset();

    std::fill (neededGains.begin(), neededGains.end(), 1.0);
    queueFront = 0;
    queueSize = 0;
    position = 0;
    releasedDb = 0.0;
    activity = 0.0;
    std::fill (averaged.begin(), averaged.end(), 1.0);
    averagedSum = static_cast<double> (lookAhead);
    averagedBelowOne = 0;
    averagedIndex = 0;
    std::fill (delayed.begin(), delayed.end(), 0.0f);
    delayedIndex = 0;
    std::fill (held.begin(), held.end(), 0.0f);
    std::fill (heldClamp.begin(), heldClamp.end(), 1.0f);
    std::fill (heldGain.begin(), heldGain.end(), 1.0f);
    heldIndex = 0;
    framesAtUnityGain = 0;
    stats = {};
}

void TruePeakLimiter::process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    for (int start = 0; start < numSamples; start += chunkSize)
        processChunk (buffer, start, std::min (chunkSize, numSamples - start));

    stats.samplesProcessed += numSamples;
}

void TruePeakLimiter::processChunk (juce::AudioBuffer<float>& buffer, int start, int length) noexcept
{
    // Stretches that cannot come near the ceiling are not measured.
    const auto measure = [length] (TruePeakInterpolator& interpolator, const float* samples, float* peaks, bool needed)
    {
        if (needed)
        {
            interpolator.processPeaks (samples, peaks, length);
            return;
        }

        interpolator.skip (samples, length);
        std::fill (peaks, peaks + length, 0.0f);
    };

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto& interpolator = inputPeaks[static_cast<size_t> (channel)];
        const auto* samples = buffer.getReadPointer (channel, start);
        measure (interpolator,
                 samples,
                 &chunkPeaks[index (channel, 0, chunkSize)],
                 interpolator.largestPossiblePeak (samples, length) > gainCeiling);
    }

    // The gain for the frame mainDelay back, and that frame gained.
    const auto delayFrames = mainDelay + 1;

    for (int i = 0; i < length; ++i)
    {
        float peak = 0.0f;

        for (int channel = 0; channel < numChannels; ++channel)
            peak = std::max (peak, chunkPeaks[index (channel, i, chunkSize)]);

        const auto gain = static_cast<float> (nextGain (peak));
        chunkGains[static_cast<size_t> (i)] = gain;
        framesAtUnityGain = gain == 1.0f ? framesAtUnityGain + 1 : 0;
        const auto oldest = (delayedIndex + 1) % delayFrames;

        for (int channel = 0; channel < numChannels; ++channel)
        {
            delayed[index (channel, delayedIndex, delayFrames)] = buffer.getSample (channel, start + i);
            chunkGained[index (channel, i, chunkSize)] = delayed[index (channel, oldest, delayFrames)] * gain;
        }

        delayedIndex = oldest;
    }

    // Where every sample a stretch's sub-samples are made from kept its gain of one, the output's
    // sub-samples are the input's, which the gain found under the ceiling.
    const auto unchanged = framesAtUnityGain >= length + TruePeakInterpolator::tapsPerPhase;

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto& interpolator = outputPeaks[static_cast<size_t> (channel)];
        const auto* samples = &chunkGained[index (channel, 0, chunkSize)];
        measure (interpolator,
                 samples,
                 &chunkPeaks[index (channel, 0, chunkSize)],
                 ! unchanged && interpolator.largestPossiblePeak (samples, length) > ceiling);
    }

    // Each gained frame waits until every sub-sample it helps make has been measured.
    const auto heldFrames = clampDelay + 1;

    for (int i = 0; i < length; ++i)
    {
        float peak = 0.0f;

        for (int channel = 0; channel < numChannels; ++channel)
        {
            held[index (channel, heldIndex, heldFrames)] = chunkGained[index (channel, i, chunkSize)];
            peak = std::max (peak, chunkPeaks[index (channel, i, chunkSize)]);
        }

        heldGain[static_cast<size_t> (heldIndex)] = chunkGains[static_cast<size_t> (i)];
        heldClamp[static_cast<size_t> (heldIndex)] = 1.0f;

        if (peak > ceiling)
        {
            const auto clamp = ceiling / peak * clampMargin;

            for (auto& frameClamp : heldClamp)
                frameClamp = std::min (frameClamp, clamp);
        }

        const auto oldest = (heldIndex + 1) % heldFrames;
        const auto clamp = heldClamp[static_cast<size_t> (oldest)];

        for (int channel = 0; channel < numChannels; ++channel)
        {
            const auto sample = held[index (channel, oldest, heldFrames)];
            buffer.setSample (channel, start + i, clamp == 1.0f ? sample : sample * clamp);
        }

        const auto gain = heldGain[static_cast<size_t> (oldest)] * clamp;

        if (gain < 1.0f)
            stats.largestReductionDb = std::max (stats.largestReductionDb, -20.0 * std::log10 (static_cast<double> (gain)));

        if (gain < limitingGain)
            ++stats.samplesLimited;

        heldIndex = oldest;
    }
}

double TruePeakLimiter::nextGain (float inputPeak) noexcept
{
    // The lowest needed gain over the hold, by a queue of positions whose gains rise.
    const auto hold = static_cast<juce::int64> (neededGains.size());
    const auto needed = static_cast<double> (inputPeak) > gainCeiling ? gainCeiling / static_cast<double> (inputPeak) : 1.0;
    const auto slot = [hold] (juce::int64 at) { return static_cast<size_t> (at % hold); };

    while (queueSize > 0 && neededGains[slot (minimumQueue[slot (static_cast<juce::int64> (queueFront + queueSize - 1))])] >= needed)
        --queueSize;

    neededGains[slot (position)] = needed;
    minimumQueue[slot (static_cast<juce::int64> (queueFront + queueSize))] = position;
    ++queueSize;

    while (minimumQueue[slot (static_cast<juce::int64> (queueFront))] <= position - hold)
    {
        queueFront = (queueFront + 1) % neededGains.size();
        --queueSize;
    }

    const auto heldGainValue = neededGains[slot (minimumQueue[slot (static_cast<juce::int64> (queueFront))])];
    ++position;

    // Released exponentially in decibels, the slower the longer the limiter has been working.
    const auto heldDb = heldGainValue < 1.0 ? 20.0 * std::log10 (heldGainValue) : 0.0;
    const auto release = releaseShortCoefficient + (releaseLongCoefficient - releaseShortCoefficient) * activity;
    releasedDb = std::min (heldDb, releasedDb * release);

    if (heldDb == 0.0 && releasedDb > releaseEndDb)
        releasedDb = 0.0;

    activity += ((releasedDb < 0.0 ? 1.0 : 0.0) - activity) * activityCoefficient;
    const auto released = releasedDb == 0.0 ? 1.0 : std::pow (10.0, releasedDb / 20.0);

    // Averaged over the look-ahead: a ramp that arrives as the peak does.
    auto& leaving = averaged[static_cast<size_t> (averagedIndex)];
    averagedBelowOne += (released < 1.0 ? 1 : 0) - (leaving < 1.0 ? 1 : 0);
    averagedSum += released - leaving;
    leaving = released;
    averagedIndex = (averagedIndex + 1) % lookAhead;

    if (averagedBelowOne == 0)
    {
        averagedSum = static_cast<double> (lookAhead); // no rounding left over from the last reduction
        return 1.0;
    }

    return averagedSum / lookAhead;
}

} // namespace quenvar::render

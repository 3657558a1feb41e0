#include "loudness/TruePeakLimiter.h"

#include <algorithm>
#include <cmath>

namespace quenvar::render
{
namespace
{
    // The ramps aim this far under the ceiling, so that the last stage seldom has to act.
    constexpr double rampMarginDb = 0.02;
    // Coarse readings this close to the ramps' aim are read again finer.
    constexpr double refineWithinDb = 3.0;
    constexpr double fineKaiserBeta = 4.0;
    // The last stage's clamps go this far under the ceiling more, for the rounding of floats.
    constexpr float clampMargin = 0.99999f;
    // A release this close to no reduction ends there.
    constexpr double releaseEndDb = -1.0e-4;
    // Smaller reductions are not counted as limiting: the inaudible end of a release.
    constexpr float limitingGain = 0.98855309f; // -0.1 dB
    // How quickly the release lengthens while the limiter keeps working, and shortens after.
    constexpr double activitySeconds = 1.0;
    constexpr double decibelsToNaturalLog = 0.11512925464970229; // ln (10) / 20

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

    refineAbove = static_cast<float> (gainCeiling * juce::Decibels::decibelsToGain (-refineWithinDb));

    inputPeaks.assign (static_cast<size_t> (channels), TruePeakInterpolator (sampleRateHz));
    outputPeaks = inputPeaks;
    const TruePeakInterpolator interpolator (sampleRateHz);
    const auto interpolatorDelay = interpolator.delaySamples();
    const auto phases = windowedSincPhases (fineFactor, fineTapsPerPhase, fineKaiserBeta);
    std::vector<float> laidOut (static_cast<size_t> (fineTapsPerPhase * fineFactor), 0.0f);

    for (size_t phase = 0; phase < phases.size(); ++phase)
        for (size_t tap = 0; tap < static_cast<size_t> (fineTapsPerPhase); ++tap)
            laidOut[tap * fineFactor + phase] = phases[phase][tap];

    fineTaps.resize (laidOut.size() / Vector::size());

    for (size_t vector = 0; vector < fineTaps.size(); ++vector)
        fineTaps[vector] = Vector::fromNative (Vector::NativeOps::load (&laidOut[vector * Vector::size()]));

    fineHistory.assign (static_cast<size_t> (channels * 2 * fineTapsPerPhase), 0.0f);
    coarseDelayed.assign (static_cast<size_t> (fineReach - interpolatorDelay), 0.0f);

    // The stretch read is fineReach behind the newest input; its gain is held over fineReach on
    // either side and reached by a ramp over the look-ahead.
    lookAhead = std::max (1, static_cast<int> (std::lround (lookAheadSeconds * sampleRateHz)));
    mainDelay = fineReach + lookAhead - 1 + fineReach;
    // The output's stretches are measured as BS.1770 does; a stretch's sub-samples come from
    // the interpolator's delay on either side of it, the latest of which was just measured.
    clampDelay = std::max (0, 2 * interpolatorDelay - 1);

    releaseShortCoefficient = coefficientForSeconds (shortestReleaseSeconds, sampleRateHz);
    releaseLongCoefficient = coefficientForSeconds (longestReleaseSeconds, sampleRateHz);
    activityCoefficient = 1.0 / (activitySeconds * sampleRateHz);

    hold = lookAhead + 2 * fineReach;
    minimumQueue.assign (static_cast<size_t> (juce::nextPowerOfTwo (hold)), {});
    queueMask = minimumQueue.size() - 1;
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

    std::fill (fineHistory.begin(), fineHistory.end(), 0.0f);
    fineIndex = 0;
    std::fill (coarseDelayed.begin(), coarseDelayed.end(), 0.0f);
    coarseIndex = 0;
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
    lowestGain = 1.0f;
    stats = {};
}

LimiterStatistics TruePeakLimiter::statistics() const noexcept
{
    auto figures = stats;
    figures.largestReductionDb = lowestGain < 1.0f ? -20.0 * std::log10 (static_cast<double> (lowestGain)) : 0.0;
    return figures;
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
                 interpolator.largestPossiblePeak (samples, length) > refineAbove);
    }

    // The gain for the frame mainDelay back, and that frame gained.
    const auto delayFrames = mainDelay + 1;

    for (int i = 0; i < length; ++i)
    {
        float coarse = 0.0f;

        for (int channel = 0; channel < numChannels; ++channel)
        {
            coarse = std::max (coarse, chunkPeaks[index (channel, i, chunkSize)]);
            delayed[index (channel, delayedIndex, delayFrames)] = buffer.getSample (channel, start + i);
            rememberFine (channel, buffer.getSample (channel, start + i));
        }

        fineIndex = fineIndex + 1 == fineTapsPerPhase ? 0 : fineIndex + 1;

        // The coarse reading of the stretch fineReach back, and a finer one where it matters.
        auto peak = coarse;

        if (! coarseDelayed.empty())
        {
            std::swap (peak, coarseDelayed[static_cast<size_t> (coarseIndex)]);
            coarseIndex = coarseIndex + 1 == static_cast<int> (coarseDelayed.size()) ? 0 : coarseIndex + 1;
        }

        if (peak > refineAbove)
            peak = std::max (peak, finePeak());

        const auto gain = static_cast<float> (nextGain (peak));
        chunkGains[static_cast<size_t> (i)] = gain;
        framesAtUnityGain = gain == 1.0f ? framesAtUnityGain + 1 : 0;
        const auto oldest = delayedIndex + 1 == delayFrames ? 0 : delayedIndex + 1;

        for (int channel = 0; channel < numChannels; ++channel)
            chunkGained[index (channel, i, chunkSize)] = delayed[index (channel, oldest, delayFrames)] * gain;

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

        const auto oldest = heldIndex + 1 == heldFrames ? 0 : heldIndex + 1;
        const auto clamp = heldClamp[static_cast<size_t> (oldest)];

        for (int channel = 0; channel < numChannels; ++channel)
        {
            const auto sample = held[index (channel, oldest, heldFrames)];
            buffer.setSample (channel, start + i, clamp == 1.0f ? sample : sample * clamp);
        }

        const auto gain = heldGain[static_cast<size_t> (oldest)] * clamp;

        lowestGain = std::min (lowestGain, gain);

        if (gain < limitingGain)
            ++stats.samplesLimited;

        heldIndex = oldest;
    }
}

// Written at two places, so that the last fineTapsPerPhase inputs always lie in a row.
void TruePeakLimiter::rememberFine (int channel, float sample) noexcept
{
    auto* history = &fineHistory[index (channel, 0, 2 * fineTapsPerPhase)];
    history[fineIndex] = sample;
    history[fineIndex + fineTapsPerPhase] = sample;
}

float TruePeakLimiter::finePeak() const noexcept
{
    float peak = 0.0f;

    for (int channel = 0; channel < numChannels; ++channel)
    {
        // The newest input was written at fineIndex - 1 (and fineTapsPerPhase later).
        const auto* newest = &fineHistory[index (channel, fineIndex + fineTapsPerPhase - 1, 2 * fineTapsPerPhase)];
        Vector sums[vectorsPerTap] {};
        const auto* taps = fineTaps.data();

        for (int tap = 0; tap < fineTapsPerPhase; ++tap)
        {
            const auto input = Vector::expand (newest[-tap]);

            for (auto& sum : sums)
                sum += *taps++ * input;
        }

        auto largest = Vector::expand (std::abs (newest[-fineReach]));

        for (const auto& sum : sums)
            largest = Vector::max (largest, Vector::abs (sum));

        for (size_t lane = 0; lane < Vector::size(); ++lane)
            peak = std::max (peak, largest.get (lane));
    }

    return peak;
}

double TruePeakLimiter::nextGain (float inputPeak) noexcept
{
    const auto needed =
        static_cast<double> (inputPeak) > gainCeiling ? gainCeiling / static_cast<double> (inputPeak) : 1.0;
    activity -= activity * activityCoefficient;

    // Nothing held, released or averaged: the gain is one, as it is most of the time.
    if (needed == 1.0 && releasedDb == 0.0 && averagedBelowOne == 0 && (queueSize == 0 || queueBack().gain == 1.0))
    {
        queueSize = 0;
        ++position;
        return 1.0;
    }

    // The lowest needed gain over the hold, by a queue of gains that rise from front to back.
    while (queueSize > 0 && queueBack().gain >= needed)
        --queueSize;

    ++queueSize;
    queueBack() = { position, needed };

    while (minimumQueue[queueFront].position <= position - hold)
    {
        queueFront = (queueFront + 1) & queueMask;
        --queueSize;
    }

    const auto heldNeeded = minimumQueue[queueFront].gain;
    ++position;

    // Released exponentially in decibels, the slower the longer the limiter has been working.
    const auto heldDb = heldNeeded < 1.0 ? 20.0 * std::log10 (heldNeeded) : 0.0;
    const auto release = releaseShortCoefficient + (releaseLongCoefficient - releaseShortCoefficient) * activity;
    releasedDb = std::min (heldDb, releasedDb * release);

    if (heldDb == 0.0 && releasedDb > releaseEndDb)
        releasedDb = 0.0;

    if (releasedDb < 0.0)
        activity += activityCoefficient;

    const auto released = releasedDb == 0.0 ? 1.0 : std::exp (releasedDb * decibelsToNaturalLog);

    // Averaged over the look-ahead: a ramp that arrives as the peak does.
    auto& leaving = averaged[static_cast<size_t> (averagedIndex)];
    averagedBelowOne += (released < 1.0 ? 1 : 0) - (leaving < 1.0 ? 1 : 0);
    averagedSum += released - leaving;
    leaving = released;
    averagedIndex = averagedIndex + 1 == lookAhead ? 0 : averagedIndex + 1;

    if (averagedBelowOne == 0)
    {
        averagedSum = static_cast<double> (lookAhead); // no rounding left over from the last reduction
        return 1.0;
    }

    return averagedSum / lookAhead;
}

} // namespace quenvar::render

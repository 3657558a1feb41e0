#include "dsp/TruePeakLimiter.h"

#include "dsp/Exponential.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace quenvar::render
{
namespace
{
    // The phases of a tap side by side, one in each lane.
    using FineTaps = float __attribute__ ((vector_size (TruePeakLimiter::fineFactor * sizeof (float))));
    static_assert (sizeof (FineTaps) == TruePeakLimiter::fineFactor * sizeof (float));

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
    // Deeper than any finite float peak needs (the largest is 771 dB over full scale), and
    // silence as a float gain. An infinite peak would need minus infinity, from which no
    // release comes back: a damaged sample would silence the rest of the file.
    constexpr double deepestReductionDb = -1000.0;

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
    fineTaps.assign (static_cast<size_t> (fineTapsPerPhase * fineFactor), 0.0f);

    for (size_t phase = 0; phase < phases.size(); ++phase)
        for (size_t tap = 0; tap < static_cast<size_t> (fineTapsPerPhase); ++tap)
            fineTaps[tap * fineFactor + phase] = phases[phase][tap];

    coarseDelay = fineReach - interpolatorDelay;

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
    // The fine reading's taps reach back into the input's line.
    jassert (mainDelay >= fineTapsPerPhase - 1);
    inputLines.assign (static_cast<size_t> (channels * (mainDelay + chunkSize)), 0.0f);
    coarseLine.assign (static_cast<size_t> (coarseDelay + chunkSize), 0.0f);
    heldLines.assign (static_cast<size_t> (channels * (clampDelay + chunkSize)), 0.0f);
    heldGains.assign (static_cast<size_t> (clampDelay + chunkSize), 1.0f);
    heldClamps.assign (static_cast<size_t> (clampDelay + chunkSize), 1.0f);
    chunkPeaks.assign (static_cast<size_t> (channels * chunkSize), 0.0f);
    channelsMeasured.assign (static_cast<size_t> (channels), false);
    framePeaks.assign (static_cast<size_t> (chunkSize), 0.0f);
    chunkGains.assign (static_cast<size_t> (chunkSize), 1.0f);
    chunkReleasedDb.assign (static_cast<size_t> (chunkSize), 0.0);
    chunkReleased.assign (static_cast<size_t> (chunkSize), 1.0);
    chunkGainsTimesLookAhead.assign (static_cast<size_t> (chunkSize), 0.0);
    releaseState = {};
    averageState = { static_cast<double> (lookAhead), 0, 0 };
    framesAtUnityGain = 0;
    framesSinceClamp = clampDelay;
    lowestGain = 1.0f;
    stats = {};
}

LimiterStatistics TruePeakLimiter::statistics() const noexcept
{
    auto figures = stats;
    figures.largestReductionDb = lowestGain < 1.0f ? -20.0 * std::log10 (static_cast<double> (lowestGain)) : 0.0;
    return figures;
}

// Built for AVX2 beside the baseline (no fused multiply-add, so the figures are the same): a
// tap's eight phases fill one register, and the frames' sums are chains that do not wait for
// each other.
__attribute__ ((target_clones ("avx2", "default"))) void
    TruePeakLimiter::finePeaks (const int* frames, int count, float* peaks) const noexcept
{
    std::fill (peaks, peaks + count, 0.0f);

    for (int channel = 0; channel < numChannels; ++channel)
    {
        const float* newest[fineBatch];

        // Lanes past count read the last frame again, and are dropped.
        for (int k = 0; k < fineBatch; ++k)
            newest[k] = &inputLines[static_cast<size_t> (channel * (mainDelay + chunkSize) + mainDelay +
                                                         frames[std::min (k, count - 1)])];

        FineTaps sums[fineBatch] {};

        for (int tap = 0; tap < fineTapsPerPhase; ++tap)
        {
            FineTaps taps;
            std::memcpy (&taps, &fineTaps[static_cast<size_t> (tap * fineFactor)], sizeof (taps));

            for (int k = 0; k < fineBatch; ++k)
                sums[k] += taps * newest[k][-tap];
        }

        // The largest of the sample itself and the phases' magnitudes, folded as four lanes and
        // then across them, in the order the comparisons always took.
        for (int k = 0; k < count; ++k)
        {
            const auto own = std::abs (newest[k][-fineReach]);

            for (int lane = 0; lane < fineFactor / 2; ++lane)
            {
                const auto low = std::abs (sums[k][lane]), high = std::abs (sums[k][lane + fineFactor / 2]);
                const auto withLow = own > low ? own : low;
                const auto largest = withLow > high ? withLow : high;
                peaks[k] = std::max (peaks[k], largest);
            }
        }
    }
}

// Built for AVX2 beside the baseline: the exponentials and the divisions go four at a time.
__attribute__ ((target_clones ("avx2", "default"))) void TruePeakLimiter::findGains (int length) noexcept
{
    // The peaks are never NaN (loudestOverChannels starts from zero).
    const auto loudest = juce::FloatVectorOperations::findMaximum (framePeaks.data(), length);

    // Nothing to reduce, nothing held, released or averaged: every gain is one, as the frames one
    // by one would find.
    if (atRest (releaseState) && averageState.belowOne == 0 && static_cast<double> (loudest) <= gainCeiling)
    {
        // What length frames of nextReleasedDb's decay come to, at once: a frame at a time it is
        // a chain of dependent operations as long as the chunk.
        releaseState.activity *= std::pow (1.0 - activityCoefficient, length);

        releaseState.queueSize = 0;
        releaseState.position += length;
        framesAtUnityGain += length;
        std::fill (chunkGains.begin(), chunkGains.begin() + length, 1.0f);
        return;
    }

    // The gains' state a frame at a time, as decibels; their exponentials, which do not depend on
    // each other, and then their averages, in loops of their own, so that neither holds up the
    // state's chain; the divisions, vectorised, last.
    auto release = releaseState;

    for (int i = 0; i < length; ++i)
        chunkReleasedDb[static_cast<size_t> (i)] = nextReleasedDb (release, framePeaks[static_cast<size_t> (i)]);

    releaseState = release;

    // The limiter's own exponential, which runs in vector lanes: std::exp, a call for each frame
    // of a release, would be the gains' largest cost.
    for (int i = 0; i < length; ++i)
        chunkReleased[static_cast<size_t> (i)] =
            exponentialOfNonPositive (chunkReleasedDb[static_cast<size_t> (i)] * decibelsToNaturalLog);

    auto average = averageState;

    for (int i = 0; i < length; ++i)
        chunkGainsTimesLookAhead[static_cast<size_t> (i)] =
            nextGainTimesLookAhead (average, chunkReleased[static_cast<size_t> (i)]);

    averageState = average;
    const auto frames = static_cast<double> (lookAhead);

    for (int i = 0; i < length; ++i)
        chunkGains[static_cast<size_t> (i)] = static_cast<float> (chunkGainsTimesLookAhead[static_cast<size_t> (i)] / frames);

    // The ones in a row at the chunk's end, counted back from it: a reduction usually ends
    // the count at once.
    auto lastReduced = length - 1;

    while (lastReduced >= 0 && chunkGains[static_cast<size_t> (lastReduced)] == 1.0f)
        --lastReduced;

    framesAtUnityGain = lastReduced < 0 ? framesAtUnityGain + length : length - 1 - lastReduced;
}

double TruePeakLimiter::nextReleasedDb (ReleaseState& state, float inputPeak) noexcept
{
    const auto needed =
        static_cast<double> (inputPeak) > gainCeiling ? gainCeiling / static_cast<double> (inputPeak) : 1.0;
    state.activity -= state.activity * activityCoefficient;

    // Nothing needed and nothing held (a held gain of one leaves only gains of one in the queue,
    // which the next gain added would drop): no reduction, as most of the time, or a release
    // going on by itself.
    if (needed == 1.0 && state.heldDb == 0.0)
    {
        state.queueSize = 0;
        ++state.position;

        if (state.releasedDb == 0.0)
            return 0.0;
    }
    else
    {
        // The lowest needed gain over the hold, by a queue of gains that rise from front to back.
        while (state.queueSize > 0 && queueBack (state).gain >= needed)
            --state.queueSize;

        ++state.queueSize;
        queueBack (state) = { state.position, needed };

        while (minimumQueue[state.queueFront].position <= state.position - hold)
        {
            state.queueFront = (state.queueFront + 1) & queueMask;
            --state.queueSize;
        }

        const auto heldNeeded = minimumQueue[state.queueFront].gain;
        ++state.position;

        // The held gain stays for many frames: its decibels are worked out once.
        if (heldNeeded != state.heldGainOfDb)
        {
            state.heldGainOfDb = heldNeeded;
            state.heldDb = heldNeeded < 1.0 ? std::max (20.0 * std::log10 (heldNeeded), deepestReductionDb) : 0.0;
        }
    }

    // Released exponentially in decibels, the slower the longer the limiter has been working.
    const auto release =
        releaseShortCoefficient + (releaseLongCoefficient - releaseShortCoefficient) * state.activity;
    state.releasedDb = std::min (state.heldDb, state.releasedDb * release);

    if (state.heldDb == 0.0 && state.releasedDb > releaseEndDb)
        state.releasedDb = 0.0;

    if (state.releasedDb < 0.0)
        state.activity += activityCoefficient;

    return state.releasedDb;
}

double TruePeakLimiter::nextGainTimesLookAhead (AverageState& state, double released) noexcept
{
    // Nothing averaged and nothing to add: the gain is one.
    if (state.belowOne == 0 && released == 1.0)
        return static_cast<double> (lookAhead);

    // Averaged over the look-ahead: a ramp that arrives as the peak does.
    auto& leaving = averaged[static_cast<size_t> (state.index)];
    state.belowOne += (released < 1.0 ? 1 : 0) - (leaving < 1.0 ? 1 : 0);
    state.sum += released - leaving;
    leaving = released;
    state.index = state.index + 1 == lookAhead ? 0 : state.index + 1;

    if (state.belowOne == 0)
        state.sum = static_cast<double> (lookAhead); // no rounding left over from the last reduction

    return state.sum;
}

// Built for AVX2 beside the baseline, as finePeaks is: the stages' loops over the chunk are
// vectorised twice as wide, with the same figures.
__attribute__ ((target_clones ("avx2", "default"))) void
    TruePeakLimiter::processChunk (juce::AudioBuffer<float>& buffer, int start, int length, float* gains) noexcept
{
    // Stretches that cannot come over a reading are not measured, looked at in pieces short
    // enough that a loud one leaves the quiet ones around it alone; whether any piece was (the
    // readings are then written, zero where skipped). A chunk that cannot come over as a whole,
    // as most cannot, is skipped at once: its bound is at least each piece's.
    const auto measure = [length] (TruePeakInterpolator& interpolator, const float* samples, float* peaks, float over)
    {
        if (over == std::numeric_limits<float>::infinity() ||
            interpolator.largestPossiblePeak (samples, length) <= over)
        {
            interpolator.skip (samples, length);
            return false;
        }

        auto measured = false;

        for (int done = 0; done < length; done += skipPiece)
        {
            const auto piece = std::min (skipPiece, length - done);

            if (interpolator.largestPossiblePeak (samples + done, piece) > over)
            {
                interpolator.processPeaks (samples + done, peaks + done, piece);
                measured = true;
                continue;
            }

            interpolator.skip (samples + done, piece);
            std::fill (peaks + done, peaks + done + piece, 0.0f);
        }

        return measured;
    };

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto* samples = inputLine (channel) + mainDelay;
        std::copy (buffer.getReadPointer (channel, start), buffer.getReadPointer (channel, start) + length, samples);
        channelsMeasured[static_cast<size_t> (channel)] = measure (inputPeaks[static_cast<size_t> (channel)],
                                                                   samples,
                                                                   &chunkPeaks[index (channel, 0, chunkSize)],
                                                                   refineAbove);
    }

    // The coarse reading over all channels; each frame's gain answers to the one of the stretch
    // fineReach back, read again finer where it comes near.
    loudestOverChannels (coarseLine.data() + coarseDelay, length);

    std::copy (coarseLine.begin(), coarseLine.begin() + length, framePeaks.begin());

    if (juce::FloatVectorOperations::findMaximum (framePeaks.data(), length) > refineAbove)
    {
        int waiting[fineBatch];
        int numWaiting = 0;

        const auto refine = [this, &waiting, &numWaiting]
        {
            float peaks[fineBatch];
            finePeaks (waiting, numWaiting, peaks);

            for (int k = 0; k < numWaiting; ++k)
            {
                auto& peak = framePeaks[static_cast<size_t> (waiting[k])];
                peak = std::max (peak, peaks[k]);
            }

            numWaiting = 0;
        };

        // Every frame is written down, and kept by counting it only when it comes near: near
        // and far frames mixed do not make the processor guess.
        for (int i = 0; i < length; ++i)
        {
            waiting[numWaiting] = i;

            if (numWaiting += framePeaks[static_cast<size_t> (i)] > refineAbove ? 1 : 0; numWaiting == fineBatch)
                refine();
        }

        if (numWaiting > 0)
            refine();
    }

    findGains (length);

    // The input frames mainDelay back, gained, held for the last stage.
    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto* delayed = inputLine (channel);
        auto* gained = heldLine (channel) + clampDelay;

        for (int i = 0; i < length; ++i)
            gained[i] = delayed[i] * chunkGains[static_cast<size_t> (i)];
    }

    // Where every sample a stretch's sub-samples are made from kept its gain of one, the output's
    // sub-samples are the input's, which the gain found under the ceiling.
    const auto unchanged = framesAtUnityGain >= length + TruePeakInterpolator::tapsPerPhase;

    auto outputMeasured = false;

    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto measured = measure (outputPeaks[static_cast<size_t> (channel)],
                                       heldLine (channel) + clampDelay,
                                       &chunkPeaks[index (channel, 0, chunkSize)],
                                       unchanged ? std::numeric_limits<float>::infinity() : ceiling);
        channelsMeasured[static_cast<size_t> (channel)] = measured;
        outputMeasured = outputMeasured || measured;
    }

    // A gained frame waits clampDelay frames, until every sub-sample it helps make has been
    // measured; a sub-sample over the ceiling lowers every frame held with it.
    std::copy (chunkGains.begin(), chunkGains.begin() + length, heldGains.begin() + clampDelay);
    std::fill (heldClamps.begin() + clampDelay, heldClamps.begin() + clampDelay + length, 1.0f);

    // Readings skipped are zero, under the ceiling.
    if (outputMeasured)
        loudestOverChannels (framePeaks.data(), length);

    const auto anyOver =
        outputMeasured && juce::FloatVectorOperations::findMaximum (framePeaks.data(), length) > ceiling;
    // A clamp lowers frames up to clampDelay before the sub-sample it answers to, all held
    // with it, and the ones after still go out with the next chunks.
    const auto clampsReachOut = anyOver || framesSinceClamp < clampDelay;
    framesSinceClamp = anyOver ? 0 : std::min (framesSinceClamp + length, clampDelay);

    for (int i = 0; anyOver && i < length; ++i)
    {
        if (const auto peak = framePeaks[static_cast<size_t> (i)]; peak > ceiling)
        {
            const auto clamp = ceiling / peak * clampMargin;

            for (auto frame = heldClamps.begin() + i; frame <= heldClamps.begin() + i + clampDelay; ++frame)
                *frame = std::min (*frame, clamp);
        }
    }

    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto* held = heldLine (channel);
        auto* output = buffer.getWritePointer (channel, start);

        for (int i = 0; i < length; ++i)
            output[i] = held[i] * heldClamps[static_cast<size_t> (i)];
    }

    // The gains the frames went out with (the held ones are done with), counted as loops the
    // compiler vectorises; none to count where every one was one and no clamp came near.
    const auto anyGainBelowOne = clampsReachOut || framesAtUnityGain < length + clampDelay;

    if (anyGainBelowOne)
    {
        int limited = 0;

        for (int i = 0; i < length; ++i)
        {
            auto& gain = heldGains[static_cast<size_t> (i)];
            gain *= heldClamps[static_cast<size_t> (i)];
            limited += gain < limitingGain ? 1 : 0;
        }

        lowestGain = std::min (lowestGain, juce::FloatVectorOperations::findMinimum (heldGains.data(), length));
        stats.samplesLimited += limited;
    }

    if (gains != nullptr)
    {
        if (anyGainBelowOne)
            std::copy (heldGains.begin(), heldGains.begin() + length, gains + start);
        else
            std::fill (gains + start, gains + start + length, 1.0f);
    }

    // What the next chunk needs of the lines.
    const auto keepLast = [length] (auto& line, int size, int lines)
    {
        for (int at = 0; at < lines * (size + chunkSize); at += size + chunkSize)
            std::copy (line.begin() + at + length, line.begin() + at + length + size, line.begin() + at);
    };

    keepLast (inputLines, mainDelay, numChannels);
    keepLast (coarseLine, coarseDelay, 1);
    keepLast (heldLines, clampDelay, numChannels);
    keepLast (heldGains, clampDelay, 1);
    keepLast (heldClamps, clampDelay, 1);
}

// Each frame's largest chunkPeaks over the channels measured, a channel at a time; from zero,
// so that a channel's NaN does not hide the others' peaks, and the ones not measured read zero.
void TruePeakLimiter::loudestOverChannels (float* loudest, int length) const noexcept
{
    std::fill (loudest, loudest + length, 0.0f);

    for (int channel = 0; channel < numChannels; ++channel)
    {
        if (! channelsMeasured[static_cast<size_t> (channel)])
            continue;

        const auto* peaks = &chunkPeaks[index (channel, 0, chunkSize)];

        for (int i = 0; i < length; ++i)
            loudest[i] = std::max (loudest[i], peaks[i]);
    }
}

void TruePeakLimiter::process (juce::AudioBuffer<float>& buffer, int numSamples, float* gains) noexcept
{
    for (int start = 0; start < numSamples; start += chunkSize)
        processChunk (buffer, start, std::min (chunkSize, numSamples - start), gains);

    stats.samplesProcessed += numSamples;
}

} // namespace quenvar::render

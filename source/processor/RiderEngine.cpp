#include "processor/RiderEngine.h"

#include <algorithm>
#include <cmath>

namespace quenvar
{
namespace
{
    constexpr double fastTimeSeconds = 0.03;
    constexpr double minimumWarmUpSeconds = 0.1;
    constexpr double farAboveMarginDb = 6.0;
    constexpr double noInputLevelDb = -100.0;

    // Where, within the loop over a sub-block, the previous sub-block's gain is decided and its ramp set up.
    constexpr int gainStepAt = 8;
    constexpr int rampStepAt = 20;

    // Matches Decibels::decibelsToGain with -200 dB as minus infinity, in single precision.
    float linearGain (double gainDb) noexcept
    {
        const auto narrowedDb = static_cast<float> (gainDb);
        return narrowedDb > -200.0f ? std::pow (10.0f, narrowedDb * 0.05f) : 0.0f;
    }

    double clampToRange (double valueDb, double rangeDb) noexcept
    {
        if (valueDb < -rangeDb)
            return -rangeDb;

        if (valueDb > rangeDb)
            return rangeDb;

        return valueDb;
    }

    double onePoleCoeff (double timeSeconds, double sampleRateHz) noexcept
    {
        return 1.0 - std::exp (-1.0 / (timeSeconds * sampleRateHz));
    }

    // The active channels, with their count fixed at compile time for mono and stereo so that
    // the per-sample loops over them unroll.
    template <int fixedCount>
    struct ChannelSet
    {
        float* const* channels;
        int runtimeCount;

        int size() const noexcept
        {
            return fixedCount > 0 ? fixedCount : runtimeCount;
        }

        // The squares add up in channel order, in single precision, as x * x + sum.
        float meanSquare (int index, float channelScale) const noexcept
        {
            auto sumOfSquares = channels[0][index] * channels[0][index];

            for (int channel = 1; channel < size(); ++channel)
                sumOfSquares = channels[channel][index] * channels[channel][index] + sumOfSquares;

            return sumOfSquares * channelScale;
        }

        void scale (int index, float factor) const noexcept
        {
            for (int channel = 0; channel < size(); ++channel)
                channels[channel][index] = channels[channel][index] * factor;
        }
    };
} // namespace

// The hold gate is open when the fast level in dB reaches the threshold. Away from the
// threshold the mean square alone tells, which saves a logarithm per sub-block; within a
// relative 1e-9 of it, and for a value that is not a number, the level in dB decides.
class RiderEngine::HoldGate
{
public:
    HoldGate (double thresholdDb, double thresholdMeanSquareAt) noexcept
        : holdDb (thresholdDb), thresholdMeanSquare (thresholdMeanSquareAt)
    {
    }

    bool isOpen (double fastMeanSquare) const noexcept
    {
        const auto flooredMeanSquare = fastMeanSquare + levelFloor;

        if (flooredMeanSquare > thresholdMeanSquare * (1.0 + margin))
            return true;

        if (flooredMeanSquare < thresholdMeanSquare * (1.0 - margin))
            return false;

        // A level that is not a number compares false here and keeps the gate closed.
        return levelDb (fastMeanSquare) >= holdDb;
    }

private:
    static constexpr double margin = 1.0e-9;
    double holdDb;
    double thresholdMeanSquare;
};

struct RiderEngine::BlockSetup
{
    double warmUpLength;
    float channelScale;
    HoldGate gate;
};

struct RiderEngine::RideTargets
{
    double targetDb;
    double lowEdgeDb;
    double highEdgeDb;
    double farAboveDb;
    double rangeDb;
    SmoothingFactors smoothing;

    RideTargets (const RiderSettings& settings, const SmoothingFactors& smoothingFactors) noexcept
        : targetDb (0.5 * static_cast<double> (settings.minDb + settings.maxDb)),
          lowEdgeDb (static_cast<double> (std::min (settings.minDb, settings.maxDb))),
          highEdgeDb (static_cast<double> (std::max (settings.minDb, settings.maxDb))),
          farAboveDb (highEdgeDb + farAboveMarginDb),
          rangeDb (static_cast<double> (settings.rangeDb)),
          smoothing (smoothingFactors)
    {
    }

    // The gain moves slowest inside the window and fastest far above it.
    double retentionFor (double outputEstimateDb) const noexcept
    {
        if (outputEstimateDb > farAboveDb)
            return smoothing.farAbove;

        if (outputEstimateDb > highEdgeDb || outputEstimateDb < lowEdgeDb)
            return smoothing.outside;

        return smoothing.inside;
    }

    double nextGainDb (double gainDb, double detectedLevelDb) const noexcept
    {
        const auto desiredDb = clampToRange (targetDb - detectedLevelDb, rangeDb);
        const auto retention = retentionFor (gainDb + detectedLevelDb);
        return gainDb + (desiredDb - gainDb) * (1.0 - retention);
    }
};

void RiderEngine::prepare (double sampleRateHz) noexcept
{
    state.sampleRateHz = sampleRateHz;
    state.fastMeanSquare = 0.0;
    state.slowMeanSquare = 0.0;
    state.fastCoeff = onePoleCoeff (fastTimeSeconds, sampleRateHz);
    state.warmUpSum = 0.0;
    state.warmUpSamples = 0.0;
    state.detectorPrimed = false;
    state.lastWindowSeconds = -1.0;
}

bool RiderEngine::takeResetEdge (bool resetIsOn) noexcept
{
    const auto switchedOn = resetIsOn && ! state.resetWasOn;
    state.resetWasOn = resetIsOn;
    return switchedOn;
}

SmoothingFactors RiderEngine::smoothingFactors (double sampleRateHz, double speedSeconds) noexcept
{
    const auto stepSamples = static_cast<double> (subBlockLength);
    return { std::exp (-stepSamples / (sampleRateHz * speedSeconds)),
             std::exp (-stepSamples / (4.0 * speedSeconds * sampleRateHz)),
             std::exp (-stepSamples / (speedSeconds * 0.25 * sampleRateHz)) };
}

template <bool scalesSamples>
RiderResult RiderEngine::forChannelCount (float* const* channels,
                                          int numChannels,
                                          int numSamples,
                                          const RiderSettings& settings,
                                          double startGainDb) noexcept
{
    if (numChannels == 1)
        return processChannels<scalesSamples> (ChannelSet<1> { channels, 1 }, numSamples, settings, startGainDb);

    if (numChannels == 2)
        return processChannels<scalesSamples> (ChannelSet<2> { channels, 2 }, numSamples, settings, startGainDb);

    return processChannels<scalesSamples> (ChannelSet<0> { channels, numChannels }, numSamples, settings, startGainDb);
}

RiderResult RiderEngine::process (float* const* channels,
                                  int numChannels,
                                  int numSamples,
                                  const RiderSettings& settings,
                                  double startGainDb) noexcept
{
    return forChannelCount<true> (channels, numChannels, numSamples, settings, startGainDb);
}

RiderResult RiderEngine::measure (const float* const* channels,
                                  int numChannels,
                                  int numSamples,
                                  const RiderSettings& settings,
                                  double startGainDb) noexcept
{
    // Nothing is written through the pointers without scalesSamples.
    return forChannelCount<false> (const_cast<float* const*> (channels),
                                   numChannels,
                                   numSamples,
                                   settings,
                                   startGainDb);
}

inline void RiderEngine::rideGain (const Outcome& outcome, const RideTargets& targets, RiderResult& result) noexcept
{
    const auto detectedLevelDb = outcome.hasLevel ? levelDb (outcome.slowMeanSquare) : noInputLevelDb;

    if (outcome.hasLevel)
        result.inputLevelDb = detectedLevelDb;

    auto newGainDb = result.gainDb;

    if (outcome.rides)
        newGainDb = targets.nextGainDb (result.gainDb, detectedLevelDb);
    else
        result.holding = true;

    // A held gain still follows a lowered range.
    result.gainDb = clampToRange (newGainDb, targets.rangeDb);
}

inline RiderEngine::Ramp RiderEngine::makeRamp (const Outcome& outcome, const Ramp& previous, double gainDb) noexcept
{
    const auto startLin = previous.endLin;
    const auto endLin = linearGain (gainDb);
    const auto step = (endLin - startLin) / static_cast<float> (outcome.length);
    return { outcome.start, outcome.length, startLin, step, endLin };
}

template <bool scalesSamples, typename Channels>
RiderResult RiderEngine::processChannels (const Channels& channels,
                                          int numSamples,
                                          const RiderSettings& settings,
                                          double startGainDb) noexcept
{
    const auto block = prepareBlock (settings, channels.size());
    const RideTargets targets (settings, smoothingFor (static_cast<double> (settings.speedSeconds)));
    RiderResult result { startGainDb, noInputLevelDb, false };

    if (numSamples <= 0)
        return result;

    // The work is software-pipelined over the sub-blocks. The loop of sub-block k measures it
    // with both followers (the slow one as a candidate, kept only if the gate turns out open
    // and the detector primed), decides the gain of sub-block k - 1 on the way and ramps the
    // samples of sub-block k - 2, whose gain is known by then. The chains of dependent
    // arithmetic thus run side by side; every value is computed exactly as it would be one
    // sub-block at a time.
    auto fast = state.fastMeanSquare;

    // Until the first real ramp is due, the loop scales sub-block 0 by exactly 1, which leaves
    // every sample as it is; the first real ramp starts at the block's gain.
    Ramp pending { 0, 0, 1.0f, 0.0f, linearGain (startGainDb) };
    Outcome decided {};
    auto hasDecided = false;

    for (int start = 0; start < numSamples; start += subBlockLength)
    {
        const auto length = std::min (numSamples - start, subBlockLength);
        const auto ramping = pending;
        auto slow = state.slowMeanSquare;
        auto factor = ramping.startLin;
        double subBlockSum = 0.0;

        // Sub-blocks shrink only at the end of a block, so a ramp that belongs to a sub-block is
        // never shorter than the sub-block being measured.
        const auto advance = [&] (int from, int to)
        {
            int i = from;

            for (; i < std::min (to, length); ++i)
            {
                const auto meanSquare = static_cast<double> (channels.meanSquare (start + i, block.channelScale));
                subBlockSum += meanSquare;
                fast = fast + (meanSquare - fast) * state.fastCoeff;
                slow = slow + (meanSquare - slow) * state.slowCoeff;

                if constexpr (scalesSamples)
                {
                    factor = factor + ramping.step;
                    channels.scale (ramping.start + i, factor);
                }
            }

            if constexpr (scalesSamples)
            {
                for (; i < std::min (to, ramping.length); ++i)
                {
                    factor = factor + ramping.step;
                    channels.scale (ramping.start + i, factor);
                }
            }
        };

        // The rider's two long steps, the logarithm with the gain decision and the power of ten
        // for the ramp, are spread over the loop so that it never waits for them (the places
        // were found by measurement).
        advance (0, gainStepAt);

        if (hasDecided)
            rideGain (decided, targets, result);

        advance (gainStepAt, rampStepAt);

        if constexpr (scalesSamples)
            if (hasDecided)
                pending = makeRamp (decided, pending, result.gainDb);

        advance (rampStepAt, subBlockLength);

        decided = updateDetector (block.gate.isOpen (fast), subBlockSum, start, length, slow, block.warmUpLength);
        hasDecided = true;
    }

    state.fastMeanSquare = fast;
    const auto secondLast = pending;
    rideGain (decided, targets, result);

    if constexpr (! scalesSamples)
        return result;

    const auto last = makeRamp (decided, pending, result.gainDb);

    // The last two ramps are independent chains: one loop runs both. The second last is either
    // a full sub-block or the neutral ramp, never shorter than the last.
    auto secondLastFactor = secondLast.startLin;
    auto lastFactor = last.startLin;
    int i = 0;

    for (; i < last.length; ++i)
    {
        secondLastFactor = secondLastFactor + secondLast.step;
        lastFactor = lastFactor + last.step;
        channels.scale (secondLast.start + i, secondLastFactor);
        channels.scale (last.start + i, lastFactor);
    }

    for (; i < secondLast.length; ++i)
    {
        secondLastFactor = secondLastFactor + secondLast.step;
        channels.scale (secondLast.start + i, secondLastFactor);
    }

    return result;
}

RiderEngine::BlockSetup RiderEngine::prepareBlock (const RiderSettings& settings, int numChannels) noexcept
{
    // A changed window retunes the slow follower but keeps its level and the warm-up.
    const auto windowSeconds = static_cast<double> (settings.windowMilliseconds) * 0.001;

    if (! (windowSeconds == state.lastWindowSeconds))
    {
        state.lastWindowSeconds = windowSeconds;
        state.slowCoeff = onePoleCoeff (windowSeconds, state.sampleRateHz);
    }

    return { std::max (windowSeconds, minimumWarmUpSeconds) * state.sampleRateHz,
             1.0f / static_cast<float> (numChannels),
             gateFor (static_cast<double> (settings.holdDb)) };
}

// The smoothing factors and the gate's threshold depend only on a parameter and the sample
// rate; they are recomputed when one of those changes (a value that is not a number always
// counts as a change), which gives the same numbers as computing them for every block.
const SmoothingFactors& RiderEngine::smoothingFor (double speedSeconds) noexcept
{
    if (! (speedSeconds == derived.speedSeconds && state.sampleRateHz == derived.sampleRateHz))
    {
        derived.speedSeconds = speedSeconds;
        derived.sampleRateHz = state.sampleRateHz;
        derived.smoothing = smoothingFactors (state.sampleRateHz, speedSeconds);
    }

    return derived.smoothing;
}

RiderEngine::HoldGate RiderEngine::gateFor (double holdDb) noexcept
{
    if (! (holdDb == derived.holdDb))
    {
        derived.holdDb = holdDb;
        derived.thresholdMeanSquare = std::pow (10.0, holdDb / 10.0);
    }

    return { holdDb, derived.thresholdMeanSquare };
}

RiderEngine::Outcome RiderEngine::updateDetector (bool gateOpen,
                                                  double subBlockSum,
                                                  int start,
                                                  int length,
                                                  double followedSlowMeanSquare,
                                                  double warmUpLength) noexcept
{
    if (! gateOpen)
    {
        // The detector freezes while the input is below the hold threshold.
        return { start, length, false, state.detectorPrimed, state.slowMeanSquare };
    }

    if (! state.detectorPrimed)
    {
        state.warmUpSum += subBlockSum;
        state.warmUpSamples += static_cast<double> (length);

        if (state.warmUpSamples < warmUpLength)
            return { start, length, false, false, state.slowMeanSquare };

        // The detector starts at the plain average of the first window; the samples of this
        // sub-block are part of it and do not pass the slow follower again.
        state.slowMeanSquare = state.warmUpSum / state.warmUpSamples;
        state.detectorPrimed = true;
        return { start, length, true, true, state.slowMeanSquare };
    }

    state.slowMeanSquare = followedSlowMeanSquare;
    return { start, length, true, true, state.slowMeanSquare };
}

} // namespace quenvar

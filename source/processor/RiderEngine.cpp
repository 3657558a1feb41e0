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

    // The floor keeps silence at -120 dB instead of minus infinity.
    constexpr double levelFloor = 1.0e-12;

    double levelDb (double meanSquare) noexcept
    {
        return 10.0 * std::log10 (meanSquare + levelFloor);
    }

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

    // The hold gate is open when the fast level in dB reaches the threshold. Away from the
    // threshold the mean square alone tells, which saves a logarithm per sub-block; within a
    // relative 1e-9 of it, and for a value that is not a number, the level in dB decides.
    class HoldGate
    {
    public:
        explicit HoldGate (double thresholdDb) noexcept
            : holdDb (thresholdDb), thresholdMeanSquare (std::pow (10.0, thresholdDb / 10.0))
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

    RideTargets (const RiderSettings& settings, double sampleRateHz) noexcept
        : targetDb (0.5 * static_cast<double> (settings.minDb + settings.maxDb)),
          lowEdgeDb (static_cast<double> (std::min (settings.minDb, settings.maxDb))),
          highEdgeDb (static_cast<double> (std::max (settings.minDb, settings.maxDb))),
          farAboveDb (highEdgeDb + farAboveMarginDb),
          rangeDb (static_cast<double> (settings.rangeDb)),
          smoothing (smoothingFactors (sampleRateHz, static_cast<double> (settings.speedSeconds)))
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

RiderResult RiderEngine::process (float* const* channels,
                                  int numChannels,
                                  int numSamples,
                                  const RiderSettings& settings,
                                  double startGainDb) noexcept
{
    if (numChannels == 1)
        return processChannels (ChannelSet<1> { channels, 1 }, numSamples, settings, startGainDb);

    if (numChannels == 2)
        return processChannels (ChannelSet<2> { channels, 2 }, numSamples, settings, startGainDb);

    return processChannels (ChannelSet<0> { channels, numChannels }, numSamples, settings, startGainDb);
}

template <typename Channels>
RiderResult RiderEngine::processChannels (const Channels& channels, int numSamples, const RiderSettings& settings, double startGainDb) noexcept
{
    const auto block = prepareBlock (settings, channels.size());
    const RideTargets targets (settings, state.sampleRateHz);
    RiderResult result { startGainDb, noInputLevelDb, false };

    if (numSamples <= 0)
        return result;

    // The work is software-pipelined over the sub-blocks. The loop of sub-block k runs its slow
    // follower, measures sub-block k + 1 with the fast follower and ramps the samples of
    // sub-block k - 2, so that these chains of dependent arithmetic run side by side; halfway
    // through, the rider decides the gain of sub-block k - 1, whose slow level is known by then.
    // Every value is computed exactly as it would be one sub-block at a time.
    MeanSquares meanSquaresA;
    MeanSquares meanSquaresB;
    auto* current = &meanSquaresA;
    auto* next = &meanSquaresB;

    auto subBlockSum = 0.0;
    auto fast = state.fastMeanSquare;

    for (int i = 0; i < std::min (numSamples, subBlockLength); ++i)
    {
        const auto meanSquare = channels.meanSquare (i, block.channelScale);
        (*current)[static_cast<size_t> (i)] = meanSquare;
        subBlockSum += static_cast<double> (meanSquare);
        fast = fast + (static_cast<double> (meanSquare) - fast) * state.fastCoeff;
    }

    // Until the first real ramp is due, the loops scale sub-block 0 by exactly 1, which leaves
    // every sample as it is; the first real ramp starts at the block's gain.
    Ramp pending { 0, 0, 1.0f, 0.0f, linearGain (startGainDb) };
    Outcome decided {};
    auto hasDecided = false;

    for (int start = 0; start < numSamples; start += subBlockLength)
    {
        const auto length = std::min (numSamples - start, subBlockLength);
        const auto nextStart = start + subBlockLength;
        const auto nextLength = std::clamp (numSamples - nextStart, 0, subBlockLength);
        const auto gateOpen = block.gate.isOpen (fast);
        const auto ramping = pending;

        auto slow = state.slowMeanSquare;
        auto factor = ramping.startLin;
        double nextSum = 0.0;

        // Sub-blocks shrink only at the end of a block, so nextLength <= length <= ramping.length
        // once the ramp belongs to a sub-block. The slow result is only a candidate until the
        // detector has seen the gate and its warm-up.
        const auto advance = [&] (int from, int to)
        {
            int i = from;

            for (; i < std::min (to, nextLength); ++i)
            {
                const auto nextMeanSquare = channels.meanSquare (nextStart + i, block.channelScale);
                (*next)[static_cast<size_t> (i)] = nextMeanSquare;
                nextSum += static_cast<double> (nextMeanSquare);
                fast = fast + (static_cast<double> (nextMeanSquare) - fast) * state.fastCoeff;
                slow = slow + (static_cast<double> ((*current)[static_cast<size_t> (i)]) - slow) * state.slowCoeff;
                factor = factor + ramping.step;
                channels.scale (ramping.start + i, factor);
            }

            for (; i < std::min (to, length); ++i)
            {
                slow = slow + (static_cast<double> ((*current)[static_cast<size_t> (i)]) - slow) * state.slowCoeff;
                factor = factor + ramping.step;
                channels.scale (ramping.start + i, factor);
            }

            for (; i < std::min (to, ramping.length); ++i)
            {
                factor = factor + ramping.step;
                channels.scale (ramping.start + i, factor);
            }
        };

        // The rider's two long steps, the logarithm with the gain decision and the power of ten
        // for the ramp, are spread over the loop so that the loop never waits for them.
        advance (0, subBlockLength / 4);

        if (hasDecided)
            rideGain (decided, targets, result);

        advance (subBlockLength / 4, subBlockLength * 3 / 4);

        if (hasDecided)
            pending = makeRamp (decided, pending, result.gainDb);

        advance (subBlockLength * 3 / 4, subBlockLength);

        decided = updateDetector (gateOpen, subBlockSum, start, length, slow, block.warmUpLength);
        hasDecided = true;
        subBlockSum = nextSum;
        std::swap (current, next);
    }

    state.fastMeanSquare = fast;
    const auto secondLast = pending;
    rideGain (decided, targets, result);
    const auto last = makeRamp (decided, pending, result.gainDb);

    for (const auto& ramp : { secondLast, last })
    {
        auto factor = ramp.startLin;

        for (int i = 0; i < ramp.length; ++i)
        {
            factor = factor + ramp.step;
            channels.scale (ramp.start + i, factor);
        }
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
             HoldGate (static_cast<double> (settings.holdDb)) };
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

void RiderEngine::rideGain (const Outcome& outcome, const RideTargets& targets, RiderResult& result) noexcept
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

RiderEngine::Ramp RiderEngine::makeRamp (const Outcome& outcome, const Ramp& previous, double gainDb) noexcept
{
    const auto startLin = previous.endLin;
    const auto endLin = linearGain (gainDb);
    return { outcome.start, outcome.length, startLin, (endLin - startLin) / static_cast<float> (outcome.length), endLin };
}

} // namespace quenvar

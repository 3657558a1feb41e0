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

    void applyFactors (float* const* channels, int numChannels, int start, int length, const float* factors) noexcept
    {
        for (int channel = 0; channel < numChannels; ++channel)
        {
            auto* samples = channels[channel] + start;

            for (int i = 0; i < length; ++i)
                samples[i] = samples[i] * factors[i];
        }
    }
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
    const auto block = prepareBlock (settings, numChannels);
    const RideTargets targets (settings, state.sampleRateHz);
    RiderResult result { startGainDb, noInputLevelDb, false };

    if (numSamples <= 0)
        return result;

    // Four sub-blocks are in flight at once: one loop runs the slow follower of sub-block k,
    // the fast follower of k + 1 and the ramp factors of k - 2, whose gain was decided a whole
    // sub-block earlier. The chains of dependent arithmetic then overlap instead of waiting for
    // each other; each value is computed exactly as it would be one sub-block at a time.
    MeanSquares meanSquaresA;
    MeanSquares meanSquaresB;
    Factors factors;
    auto* current = &meanSquaresA;
    auto* next = &meanSquaresB;
    auto measured = measureFirst (channels, numChannels, std::min (numSamples, subBlockLength), block.channelScale, *current);
    // Before the first sub-block no ramp is pending; the first one starts at the block's gain.
    Ramp older { 0, 0, 0.0f, 0.0f, 0.0f };
    Ramp newer { 0, 0, 0.0f, 0.0f, linearGain (startGainDb) };

    for (int start = 0; start < numSamples; start += subBlockLength)
    {
        const auto length = std::min (numSamples - start, subBlockLength);
        const auto nextStart = start + subBlockLength;
        const auto nextLength = std::clamp (numSamples - nextStart, 0, subBlockLength);

        const auto gateOpen = block.gate.isOpen (measured.fastMeanSquare);
        squareMeans (channels, numChannels, nextStart, nextLength, block.channelScale, *next);
        const auto followed = runFollowers (*current, length, *next, nextLength, older, factors);
        applyFactors (channels, numChannels, older.start, older.length, factors.data());

        const auto detection = decide (gateOpen, measured.sum, length, followed.slowMeanSquare, block.warmUpLength);

        if (detection.hasLevel)
            result.inputLevelDb = detection.levelDb;

        auto newGainDb = result.gainDb;

        if (detection.rides)
            newGainDb = targets.nextGainDb (result.gainDb, detection.levelDb);
        else
            result.holding = true;

        // A held gain still follows a lowered range.
        newGainDb = clampToRange (newGainDb, targets.rangeDb);
        result.gainDb = newGainDb;
        older = newer;
        newer = makeRamp (start, length, newer.endLin, linearGain (newGainDb));

        measured = { followed.nextSum, state.fastMeanSquare };
        std::swap (current, next);
    }

    for (const auto& ramp : { older, newer })
    {
        buildFactors (ramp, factors);
        applyFactors (channels, numChannels, ramp.start, ramp.length, factors.data());
    }

    return result;
}

RiderEngine::Ramp RiderEngine::makeRamp (int start, int length, float startLin, float endLin) noexcept
{
    return { start, length, startLin, (endLin - startLin) / static_cast<float> (length), endLin };
}

void RiderEngine::buildFactors (const Ramp& ramp, Factors& factors) noexcept
{
    // The first sample is scaled by startLin + step, the last by (about) endLin.
    auto factor = ramp.startLin;

    for (int i = 0; i < ramp.length; ++i)
    {
        factor = factor + ramp.step;
        factors[static_cast<size_t> (i)] = factor;
    }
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

RiderEngine::Measurement RiderEngine::measureFirst (float* const* channels,
                                                    int numChannels,
                                                    int length,
                                                    float channelScale,
                                                    MeanSquares& meanSquares) noexcept
{
    squareMeans (channels, numChannels, 0, length, channelScale, meanSquares);
    double sum = 0.0;

    for (int i = 0; i < length; ++i)
    {
        const auto meanSquare = static_cast<double> (meanSquares[static_cast<size_t> (i)]);
        sum += meanSquare;
        state.fastMeanSquare = state.fastMeanSquare + (meanSquare - state.fastMeanSquare) * state.fastCoeff;
    }

    return { sum, state.fastMeanSquare };
}

void RiderEngine::squareMeans (float* const* channels,
                               int numChannels,
                               int start,
                               int length,
                               float channelScale,
                               MeanSquares& meanSquares) noexcept
{
    // Per sample the squares add up in channel order, in single precision, as x * x + sum.
    auto* out = meanSquares.data();
    const auto* first = channels[0] + start;

    for (int i = 0; i < length; ++i)
        out[i] = first[i] * first[i];

    for (int channel = 1; channel < numChannels; ++channel)
    {
        const auto* samples = channels[channel] + start;

        for (int i = 0; i < length; ++i)
            out[i] = samples[i] * samples[i] + out[i];
    }

    for (int i = 0; i < length; ++i)
        out[i] = out[i] * channelScale;
}

RiderEngine::Followed RiderEngine::runFollowers (const MeanSquares& current,
                                                 int currentLength,
                                                 const MeanSquares& next,
                                                 int nextLength,
                                                 const Ramp& ramp,
                                                 Factors& factors) noexcept
{
    // The slow follower's result is only a candidate: it is kept when the gate is open and the
    // detector primed. Sub-blocks shrink only at the end of a block, so
    // nextLength <= currentLength <= ramp.length whenever the ramp belongs to a sub-block.
    auto slow = state.slowMeanSquare;
    auto fast = state.fastMeanSquare;
    auto factor = ramp.startLin;
    const auto slowCoeff = state.slowCoeff;
    const auto fastCoeff = state.fastCoeff;
    const auto step = ramp.step;
    double nextSum = 0.0;
    int i = 0;

    for (; i < nextLength; ++i)
    {
        const auto currentMeanSquare = static_cast<double> (current[static_cast<size_t> (i)]);
        const auto nextMeanSquare = static_cast<double> (next[static_cast<size_t> (i)]);
        slow = slow + (currentMeanSquare - slow) * slowCoeff;
        nextSum += nextMeanSquare;
        fast = fast + (nextMeanSquare - fast) * fastCoeff;
        factor = factor + step;
        factors[static_cast<size_t> (i)] = factor;
    }

    for (; i < currentLength; ++i)
    {
        slow = slow + (static_cast<double> (current[static_cast<size_t> (i)]) - slow) * slowCoeff;
        factor = factor + step;
        factors[static_cast<size_t> (i)] = factor;
    }

    for (; i < ramp.length; ++i)
    {
        factor = factor + step;
        factors[static_cast<size_t> (i)] = factor;
    }

    state.fastMeanSquare = fast;
    return { slow, nextSum };
}

RiderEngine::Detection RiderEngine::decide (bool gateOpen,
                                            double subBlockSum,
                                            int length,
                                            double followedSlowMeanSquare,
                                            double warmUpLength) noexcept
{
    if (! gateOpen)
    {
        // The detector freezes while the input is below the hold threshold.
        if (state.detectorPrimed)
            return { false, true, levelDb (state.slowMeanSquare) };

        return {};
    }

    if (! state.detectorPrimed)
    {
        state.warmUpSum += subBlockSum;
        state.warmUpSamples += static_cast<double> (length);

        if (state.warmUpSamples < warmUpLength)
            return {};

        // The detector starts at the plain average of the first window; the samples of this
        // sub-block are part of it and do not pass the slow follower again.
        state.slowMeanSquare = state.warmUpSum / state.warmUpSamples;
        state.detectorPrimed = true;
        return { true, true, levelDb (state.slowMeanSquare) };
    }

    state.slowMeanSquare = followedSlowMeanSquare;
    return { true, true, levelDb (state.slowMeanSquare) };
}

} // namespace quenvar

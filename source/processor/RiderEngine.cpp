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

    // The 1e-12 floor keeps silence at -120 dB instead of minus infinity.
    double levelDb (double meanSquare) noexcept
    {
        return 10.0 * std::log10 (meanSquare + 1.0e-12);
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

    double onePoleCoeff (double timeSeconds, double sampleRateHz) noexcept
    {
        return 1.0 - std::exp (-1.0 / (timeSeconds * sampleRateHz));
    }

    // Scales every channel by a ramp from startLin to endLin; each channel rebuilds the same ramp.
    void applyRamp (float* const* channels, int numChannels, int start, int length, float startLin, float endLin) noexcept
    {
        const auto step = (endLin - startLin) / static_cast<float> (length);

        for (int channel = 0; channel < numChannels; ++channel)
        {
            auto* samples = channels[channel] + start;
            auto factor = startLin;

            for (int i = 0; i < length; ++i)
            {
                factor = factor + step;
                samples[i] = samples[i] * factor;
            }
        }
    }
} // namespace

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
    // A changed window retunes the slow follower but keeps its level and the warm-up.
    const auto windowSeconds = static_cast<double> (settings.windowMilliseconds) * 0.001;

    if (! (windowSeconds == state.lastWindowSeconds))
    {
        state.lastWindowSeconds = windowSeconds;
        state.slowCoeff = onePoleCoeff (windowSeconds, state.sampleRateHz);
    }

    const auto warmUpLength = std::max (windowSeconds, minimumWarmUpSeconds) * state.sampleRateHz;
    const auto channelScale = 1.0f / static_cast<float> (numChannels);
    const auto holdDb = static_cast<double> (settings.holdDb);
    const RideTargets targets (settings, state.sampleRateHz);

    RiderResult result { startGainDb, noInputLevelDb, false };

    for (int start = 0; start < numSamples; start += subBlockLength)
    {
        const auto length = std::min (numSamples - start, subBlockLength);
        const auto detection = detect (channels, numChannels, start, length, channelScale, holdDb, warmUpLength);

        if (detection.hasLevel)
            result.inputLevelDb = detection.levelDb;

        auto newGainDb = result.gainDb;

        if (detection.rides)
            newGainDb = targets.nextGainDb (result.gainDb, detection.levelDb);
        else
            result.holding = true;

        // A held gain still follows a lowered range.
        newGainDb = clampToRange (newGainDb, targets.rangeDb);

        applyRamp (channels, numChannels, start, length, linearGain (result.gainDb), linearGain (newGainDb));
        result.gainDb = newGainDb;
    }

    return result;
}

RiderEngine::Detection RiderEngine::detect (float* const* channels,
                                            int numChannels,
                                            int start,
                                            int length,
                                            float channelScale,
                                            double holdDb,
                                            double warmUpLength) noexcept
{
    double subBlockSum = 0.0;

    for (int i = 0; i < length; ++i)
    {
        float sumOfSquares = 0.0f;

        for (int channel = 0; channel < numChannels; ++channel)
        {
            const auto sample = channels[channel][start + i];
            sumOfSquares = sample * sample + sumOfSquares;
        }

        const auto meanSquare = sumOfSquares * channelScale;
        meanSquares[static_cast<size_t> (i)] = meanSquare;
        subBlockSum += static_cast<double> (meanSquare);
        state.fastMeanSquare = state.fastMeanSquare + (static_cast<double> (meanSquare) - state.fastMeanSquare) * state.fastCoeff;
    }

    // A level that is not a number compares false here and keeps the gate closed.
    const auto gateOpen = levelDb (state.fastMeanSquare) >= holdDb;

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

        // The detector starts at the plain average of the first window.
        state.slowMeanSquare = state.warmUpSum / state.warmUpSamples;
        state.detectorPrimed = true;
        return { true, true, levelDb (state.slowMeanSquare) };
    }

    for (int i = 0; i < length; ++i)
        state.slowMeanSquare = state.slowMeanSquare + (static_cast<double> (meanSquares[static_cast<size_t> (i)]) - state.slowMeanSquare) * state.slowCoeff;

    return { true, true, levelDb (state.slowMeanSquare) };
}

} // namespace quenvar

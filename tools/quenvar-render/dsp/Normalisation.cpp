#include "dsp/Normalisation.h"

#include <algorithm>
#include <cmath>

namespace quenvar::render
{
namespace
{
    constexpr double truePeakMarginDb = 0.01;

    // A target counts as met within this; the meter itself is no finer.
    constexpr double metToleranceLu = 0.05;

    // A secant's slope is kept within these, so that a limiter that gives back almost nothing, or
    // the gating's noise between two close gains, cannot send the next step far off.
    constexpr double flattestSlope = 0.1;
    constexpr double steepestSlope = 2.0;

    // Gains closer than this are the same pass.
    constexpr double sameGainDb = 0.005;

    // The passes one search may take before it settles for the closest gain found.
    constexpr int mostPasses = 6;

    // The highest gain that keeps the peak under the limit: the oversampled peak may fall a hair
    // below a sample's own peak, so the larger one bounds it.
    double peakBoundedGainDb (const LoudnessFigures& ridden, const NormalisationSettings& settings)
    {
        return settings.truePeakLimitDbtp - truePeakMarginDb - std::max (ridden.truePeakDbtp, ridden.samplePeakDbfs);
    }
} // namespace

NormalisationResult planNormalisation (const LoudnessFigures& ridden, const NormalisationSettings& settings)
{
    NormalisationResult result;

    if (! ridden.integratedLufs.has_value())
        return result;

    result.gainDb = settings.targetLufs - *ridden.integratedLufs;

    if (settings.limiterAfter)
        return result;

    if (const auto highestGainDb = peakBoundedGainDb (ridden, settings); result.gainDb > highestGainDb)
    {
        result.gainDb = highestGainDb;
        result.boundedByTruePeakLimit = true;
    }

    return result;
}

void noteReachedLoudness (NormalisationResult& result,
                          const NormalisationSettings& settings,
                          const std::optional<double>& reachedLufs)
{
    result.targetMet = false;
    result.missedByLu.reset();

    if (! reachedLufs.has_value())
        return;

    if (const auto missedByLu = settings.targetLufs - *reachedLufs; std::abs (missedByLu) > metToleranceLu)
        result.missedByLu = missedByLu;
    else
        result.targetMet = true;
}

GainSearch searchGain (const LoudnessFigures& ridden,
                       const NormalisationSettings& settings,
                       const LoudnessAtGain& loudnessAt,
                       std::optional<double> startGainDb)
{
    const auto plan = planNormalisation (ridden, settings);
    const auto highestGainDb = settings.limiterAfter ? plan.gainDb + largestPushIntoTheLimiterDb
                                                     : std::max (plan.gainDb, peakBoundedGainDb (ridden, settings));
    GainSearch search;
    search.result = plan;
    auto gainDb = std::min (startGainDb.value_or (plan.gainDb), highestGainDb);
    std::optional<std::pair<double, double>> previous; // gain and loudness of the pass before
    auto atHighestGain = false;

    for (int pass = 1; pass <= mostPasses; ++pass)
    {
        const auto reachedLufs = loudnessAt (gainDb);
        search.result.passes = pass;
        search.lastPassHadThatGain = true;

        if (! reachedLufs.has_value())
        {
            search.result.gainDb = gainDb;
            search.reachedLufs.reset();
            break;
        }

        const auto shortByLu = settings.targetLufs - *reachedLufs;

        if (! search.reachedLufs.has_value() ||
            std::abs (shortByLu) < std::abs (settings.targetLufs - *search.reachedLufs))
        {
            search.result.gainDb = gainDb;
            search.reachedLufs = reachedLufs;
        }
        else
        {
            search.lastPassHadThatGain = false;
        }

        if (std::abs (shortByLu) <= metToleranceLu)
            break;

        auto slope = 1.0;

        if (previous.has_value() && std::abs (gainDb - previous->first) >= sameGainDb)
            slope = std::clamp ((*reachedLufs - previous->second) / (gainDb - previous->first),
                                flattestSlope,
                                steepestSlope);

        const auto nextGainDb = std::min (gainDb + shortByLu / slope, highestGainDb);
        atHighestGain =
            shortByLu > 0.0 && nextGainDb >= highestGainDb - sameGainDb && gainDb >= highestGainDb - sameGainDb;

        if (atHighestGain)
            break;

        previous = std::pair { gainDb, *reachedLufs };
        gainDb = nextGainDb;
    }

    noteReachedLoudness (search.result, settings, search.reachedLufs);
    search.result.boundedByTruePeakLimit = ! search.result.targetMet && atHighestGain && ! settings.limiterAfter;
    search.result.heldBackByLimiter = ! search.result.targetMet && atHighestGain && settings.limiterAfter;
    return search;
}

} // namespace quenvar::render

#include "loudness/Normalisation.h"

#include <algorithm>
#include <cmath>

namespace quenvar::render
{
namespace
{
    constexpr double truePeakMarginDb = 0.01;

    // A target counts as met within this; the meter itself is no finer.
    constexpr double metToleranceLu = 0.05;
} // namespace

NormalisationResult
planNormalisation (const LoudnessFigures& ridden, const NormalisationSettings& settings, double correctionDb)
{
    NormalisationResult result;

    if (! ridden.integratedLufs.has_value())
        return result;

    result.gainDb = settings.targetLufs - *ridden.integratedLufs + correctionDb;

    // The oversampled peak may fall a hair below a sample's own peak; the larger one bounds the gain.
    const auto peakDb = std::max (ridden.truePeakDbtp, ridden.samplePeakDbfs);
    const auto highestGainDb = settings.truePeakLimitDbtp - truePeakMarginDb - peakDb;

    if (result.gainDb > highestGainDb)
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

} // namespace quenvar::render

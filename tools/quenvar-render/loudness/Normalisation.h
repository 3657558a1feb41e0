#pragma once

#include "loudness/LoudnessMeter.h"

#include <optional>

namespace quenvar::render
{
inline constexpr double lowestLoudnessTargetLufs = -70.0;
inline constexpr double highestLoudnessTargetLufs = -5.0;
inline constexpr double lowestTruePeakLimitDbtp = -9.0;
inline constexpr double highestTruePeakLimitDbtp = 0.0;
inline constexpr double defaultTruePeakLimitDbtp = -1.0;

struct NormalisationSettings
{
    double targetLufs = -16.0;
    double truePeakLimitDbtp = defaultTruePeakLimitDbtp;
};

// The static gain after the ride, and whether the true-peak limit kept it from the target.
struct NormalisationResult
{
    double gainDb = 0.0;
    bool boundedByTruePeakLimit = false;
    bool targetMet = false;
    std::optional<double> missedByLu; // target minus what the output reached; none when met or silent
};

// The one gain that takes the ridden signal to the target, lowered as far as the true-peak limit
// needs. A gain scales the true peak exactly, so the limit holds on the gained signal; the small
// margin covers the rounding of the output format. Silence has no loudness to move: no gain.
// The gating makes loudness not quite follow a gain: correctionDb adds what an earlier attempt
// fell short by.
NormalisationResult
planNormalisation (const LoudnessFigures& ridden, const NormalisationSettings& settings, double correctionDb = 0.0);

// Fills in whether, and by how much, the target was missed, from the loudness the output reached.
void noteReachedLoudness (NormalisationResult& result,
                          const NormalisationSettings& settings,
                          const std::optional<double>& reachedLufs);

} // namespace quenvar::render

#pragma once

#include "dsp/LoudnessMeter.h"

#include <functional>
#include <optional>

namespace quenvar::render
{
inline constexpr double lowestLoudnessTargetLufs = -70.0;
inline constexpr double highestLoudnessTargetLufs = -5.0;
inline constexpr double lowestTruePeakLimitDbtp = -9.0;
inline constexpr double highestTruePeakLimitDbtp = 0.0;
inline constexpr double defaultTruePeakLimitDbtp = -1.0;

// The most a gain search may go past the plain gain with a limiter after it: a limiter that has to
// take off more than this on average is crushing the signal, not meeting a target.
inline constexpr double largestPushIntoTheLimiterDb = 12.0;

struct NormalisationSettings
{
    double targetLufs = -16.0;
    double truePeakLimitDbtp = defaultTruePeakLimitDbtp;
    bool limiterAfter = false; // a limiter at the limit keeps the peak: the gain is not bounded by it
};

// The static gain after the ride, and whether the true-peak limit kept it from the target.
struct NormalisationResult
{
    double gainDb = 0.0;
    bool boundedByTruePeakLimit = false; // no limiter after: the gain stopped where the peak met the limit
    bool targetMet = false;
    std::optional<double> missedByLu; // target minus what the output reached; none when met or silent
    bool heldBackByLimiter = false;   // more gain only made the limiter take off more
    int passes = 0;                   // over the ridden signal, to find the gain
    int encodings = 1;                // of a lossy file, the first one included
    double ceilingLoweredByDb = 0.0;  // for the overshoot of a lossy codec
};

// The one gain that takes the ridden signal to the target, lowered as far as the true-peak limit
// needs where no limiter follows. A gain scales the true peak exactly, so the limit holds on the gained signal; the
// small margin covers the rounding of the output format. Silence has no loudness to move: no gain.
NormalisationResult planNormalisation (const LoudnessFigures& ridden, const NormalisationSettings& settings);

// Fills in whether, and by how much, the target was missed, from the loudness the output reached.
void noteReachedLoudness (NormalisationResult& result,
                          const NormalisationSettings& settings,
                          const std::optional<double>& reachedLufs);

// One pass over the ridden signal with this gain before the rest of the chain: the integrated
// loudness of what comes out, none for silence.
using LoudnessAtGain = std::function<std::optional<double> (double gainDb)>;

struct GainSearch
{
    NormalisationResult result;        // the gain that came closest, and how close
    std::optional<double> reachedLufs; // what that gain reached
    bool lastPassHadThatGain = true;   // else the caller runs one more pass with it
};

// Finds the gain that brings the chain's output to the target within the meter's tolerance. A
// gain moves the loudness one for one but for the gating; a limiter after it gives back less the
// harder it is pushed. Secant steps on the measured loudness find the gain in a few passes, at
// most six, starting from the plan's gain or from startGainDb (a gain close to it known
// from before). The gain stays within the true-peak bound without a limiter, and within
// largestPushIntoTheLimiterDb of the plain gain with one.
GainSearch searchGain (const LoudnessFigures& ridden,
                       const NormalisationSettings& settings,
                       const LoudnessAtGain& loudnessAt,
                       std::optional<double> startGainDb = std::nullopt);

} // namespace quenvar::render

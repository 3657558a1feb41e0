#pragma once

#include "dsp/LoudnessMeter.h"
#include "dsp/TruePeakLimiter.h"

namespace quenvar::render
{
// What the meters found in one signal, the input or the output.
struct SignalFigures
{
    LoudnessFigures loudness;
    double rmsDb = 0.0;
};

// The true-peak limiter at the end of a render, and what it did.
struct LimiterFigures
{
    double ceilingDbtp = 0.0;
    LimiterStatistics statistics;
};

} // namespace quenvar::render

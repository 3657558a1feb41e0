/*
 * Keeps a signal's level near the middle of a wanted band by moving one gain shared by all
 * channels. Each sub-block of up to 32 samples is first measured, then the gain is stepped or
 * held, then the samples are scaled in place by a ramp. The detectors live in state between calls,
 * but the gain does not: the caller passes it in and feeds the returned one to the next call.
 * prepare must run before the first process.
 */
#pragma once

#include "processor/RiderEngine.h"

#include <algorithm>
#include <cmath>

namespace quenvar::test
{
// The rider written out step by step, one sub-block at a time, with no regard for speed.
// RiderEngine interleaves its loops for speed; it must give exactly the same numbers as this.
class PlainRider
{
public:
    void prepare (double sampleRate)
    {
        state.sampleRateHz = sampleRate;
        state.fastMeanSquare = 0.0;
        state.slowMeanSquare = 0.0;
        // One-pole smoothing with a 30 ms time constant: at 48 kHz, 1 - exp(-1/1440), about 0.0007
        // per sample.
        state.fastCoeff = 1.0 - std::exp (-1.0 / (sampleRate * 0.03));
        state.warmUpSum = 0.0;
        state.warmUpSamples = 0.0;
        state.detectorPrimed = false;
        // No real window is negative, so the first process call always works out slowCoeff.
        state.lastWindowSeconds = -1.0;
    }

    // Needs at least one channel. With no samples the gain comes back as given, the level as -100
    // and holding as false.
    RiderResult
    process (float* const* channels, int numChannels, int numSamples, const RiderSettings& settings, double gainDb)
    {
        const auto windowSeconds = static_cast<double> (settings.windowMilliseconds) * 0.001;
        if (windowSeconds != state.lastWindowSeconds)
        {
            state.lastWindowSeconds = windowSeconds;
            state.slowCoeff = 1.0 - std::exp (-1.0 / (windowSeconds * state.sampleRateHz));
        }
        // Windows under 100 ms still warm up for 100 ms, which is 4800 samples at 48 kHz.
        const auto warmUpLength = std::max (windowSeconds, 0.1) * state.sampleRateHz;
        const auto reciprocal = 1.0f / static_cast<float> (numChannels);

        const auto speed = static_cast<double> (settings.speedSeconds);
        // The share of the remaining distance left after 32 samples. Inside the band the time
        // constant is four times longer, and far above it four times shorter.
        const auto outside = std::exp (-32.0 / (state.sampleRateHz * speed));
        const auto inside = std::exp (-32.0 / (4.0 * speed * state.sampleRateHz));
        const auto farAbove = std::exp (-32.0 / (speed * 0.25 * state.sampleRateHz));
        const auto target = 0.5 * static_cast<double> (settings.minDb + settings.maxDb);
        // The two limits may arrive in either order.
        const auto low = static_cast<double> (std::min (settings.minDb, settings.maxDb));
        const auto high = static_cast<double> (std::max (settings.minDb, settings.maxDb));
        const auto range = static_cast<double> (settings.rangeDb);
        const auto hold = static_cast<double> (settings.holdDb);

        RiderResult result { gainDb, -100.0, false };
        double g = gainDb;

        for (int s = 0; s < numSamples; s += 32)
        {
            const int len = std::min (numSamples - s, 32);
            float ms[32];
            double sum = 0.0;

            for (int i = 0; i < len; ++i)
            {
                float squares = 0.0f;
                for (int c = 0; c < numChannels; ++c)
                    squares = channels[c][s + i] * channels[c][s + i] + squares;
                ms[i] = squares * reciprocal;
                sum += static_cast<double> (ms[i]);
                const auto meanSquare = static_cast<double> (ms[i]);
                state.fastMeanSquare = state.fastMeanSquare + (meanSquare - state.fastMeanSquare) * state.fastCoeff;
            }

            bool ride = false;
            bool hasLevel = false;

            // Written as a negated >= so that a NaN level also counts as below the hold threshold.
            if (! (10.0 * std::log10 (state.fastMeanSquare + 1e-12) >= hold))
            {
                hasLevel = state.detectorPrimed;
            }
            else if (! state.detectorPrimed)
            {
                // Only sub-blocks above the threshold add to the warm-up; quiet ones in between
                // neither count nor reset it.
                state.warmUpSum += sum;
                state.warmUpSamples += len;
                if (state.warmUpSamples >= warmUpLength)
                {
                    // The slow detector starts from the plain average, and this same sub-block
                    // already rides.
                    state.slowMeanSquare = state.warmUpSum / state.warmUpSamples;
                    state.detectorPrimed = true;
                    ride = hasLevel = true;
                }
            }
            else
            {
                // A second pass, because the threshold is decided only after the fast detector has
                // taken the whole sub-block.
                for (int i = 0; i < len; ++i)
                {
                    const auto meanSquare = static_cast<double> (ms[i]);
                    state.slowMeanSquare = state.slowMeanSquare + (meanSquare - state.slowMeanSquare) * state.slowCoeff;
                }
                ride = hasLevel = true;
            }

            const auto detected = 10.0 * std::log10 (state.slowMeanSquare + 1e-12);
            if (hasLevel)
                result.inputLevelDb = detected;

            double newGain = g;
            if (ride)
            {
                // The level is measured before the gain, so this is the whole gain wanted, not a
                // change: target -20 and level -32 ask for 12 dB, cut to 6 if the range is 6.
                auto desired = target - detected;
                desired = desired < -range ? -range : (desired > range ? range : desired);
                // The level after the present gain picks the speed.
                const auto estimate = g + detected;
                const auto a = estimate > high + 6.0                 ? farAbove
                               : (estimate > high || estimate < low) ? outside
                                                                     : inside;
                newGain = g + (desired - g) * (1.0 - a);
            }
            else
            {
                // One sub-block that does not ride marks the whole call as holding.
                result.holding = true;
            }
            // Applies while holding too, so a narrowed range takes effect at once.
            newGain = newGain < -range ? -range : (newGain > range ? range : newGain);

            const auto toLinear = [] (double db)
            {
                const auto f = static_cast<float> (db);
                return f > -200.0f ? std::pow (10.0f, f * 0.05f) : 0.0f;
            };
            const auto startLin = toLinear (g);
            const auto step = (toLinear (newGain) - startLin) / static_cast<float> (len);
            for (int c = 0; c < numChannels; ++c)
            {
                auto v = startLin;
                for (int i = 0; i < len; ++i)
                {
                    // Stepping before multiplying brings the last sample to the new gain, where
                    // the next sub-block's ramp starts.
                    v = v + step;
                    channels[c][s + i] = channels[c][s + i] * v;
                }
            }
            g = newGain;
        }

        result.gainDb = g;
        return result;
    }

    RiderState state;
};

} // namespace quenvar::test

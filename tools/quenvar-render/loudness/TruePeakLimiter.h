#pragma once

#include "loudness/TruePeakInterpolator.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace quenvar::render
{
// What a limiter did to a signal.
struct LimiterStatistics
{
    double largestReductionDb = 0.0; // zero or positive
    juce::int64 samplesLimited = 0;  // per channel: samples reduced by more than 0.1 dB
    juce::int64 samplesProcessed = 0;

    double percentLimited() const
    {
        return samplesProcessed == 0 ? 0.0 : 100.0 * static_cast<double> (samplesLimited) / static_cast<double> (samplesProcessed);
    }
};

// Keeps the true peak of a signal, as BS.1770 measures it (TruePeakInterpolator), at or under a
// ceiling, with one gain for every channel so the image stays.
//
// The gain a sample needs is the ceiling over the true peak of the stretch it sits in. It is held
// at its lowest over the look-ahead and over the reach of the interpolation filter, released
// exponentially, and then averaged over the look-ahead: the attack is a straight ramp over the
// look-ahead that has arrived by the first sample of the peak, and the gain stays flat across
// every sample the peak's sub-samples are made from, so the output's true peak is the gain times
// the input's. The release lasts 50 ms after a lone peak and stretches towards 150 ms while the
// limiter keeps working, so that dense loud speech is not pumped or roughened. What the gain
// ramps still leave over the ceiling, a last stage measures on the output itself and removes by
// lowering exactly the samples that make the offending sub-samples.
//
// The output is the input delayed by latencySamples(); where the gain stays at one the samples
// come out unchanged, bit for bit.
class TruePeakLimiter
{
public:
    static constexpr double lookAheadSeconds = 0.002;
    static constexpr double shortestReleaseSeconds = 0.05;
    static constexpr double longestReleaseSeconds = 0.15;

    // Allocates all it needs: process allocates nothing.
    void prepare (double sampleRateHz, int numChannels, double ceilingDbtp);
    void reset();

    int latencySamples() const noexcept { return mainDelay + clampDelay; }

    // The first numSamples of every channel, in place.
    void process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    const LimiterStatistics& statistics() const noexcept { return stats; }

private:
    static constexpr int chunkSize = 64;

    void processChunk (juce::AudioBuffer<float>& buffer, int start, int length) noexcept;
    double nextGain (float inputPeak) noexcept; // for the sample mainDelay before

    int numChannels = 0;
    float ceiling = 1.0f;
    double gainCeiling = 1.0; // the ramps aim a hair under the ceiling
    int lookAhead = 1;
    int filterReach = 0; // samples on either side that a stretch's sub-samples are made from
    int mainDelay = 0;
    int clampDelay = 0;
    double releaseShortCoefficient = 0.0;
    double releaseLongCoefficient = 0.0;
    double activityCoefficient = 0.0;

    std::vector<TruePeakInterpolator> inputPeaks, outputPeaks;

    // The needed gains, with a running minimum over the hold: a queue of positions whose gains
    // rise from front to back.
    std::vector<double> neededGains;
    std::vector<juce::int64> minimumQueue;
    size_t queueFront = 0, queueSize = 0;
    juce::int64 position = 0; // of the needed gain being added

    double releasedDb = 0.0;
    double activity = 0.0;
    std::vector<double> averaged; // the released gains over the look-ahead
    double averagedSum = 0.0;
    int averagedBelowOne = 0;
    int averagedIndex = 0;

    std::vector<float> delayed;   // the input frames, channel after channel, a ring of mainDelay
    int delayedIndex = 0;
    std::vector<float> held;      // gained frames awaiting the output's measurement, a ring of clampDelay + 1
    std::vector<float> heldClamp; // the lowest clamp each held frame has been given
    std::vector<float> heldGain;  // and the gain it was given before
    int heldIndex = 0;
    juce::int64 framesAtUnityGain = 0; // gained frames in a row whose gain was one

    // One chunk's worth, channel after channel.
    std::vector<float> chunkPeaks, chunkGained;
    std::vector<float> chunkGains;

    LimiterStatistics stats;
};

} // namespace quenvar::render

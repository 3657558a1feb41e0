#pragma once

#include "dsp/TruePeakInterpolator.h"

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
        return samplesProcessed == 0
                   ? 0.0
                   : 100.0 * static_cast<double> (samplesLimited) / static_cast<double> (samplesProcessed);
    }
};

// Keeps the true peak of a signal, as BS.1770 measures it (TruePeakInterpolator), at or under a
// ceiling, with one gain for every channel so the image stays.
//
// The gain a sample needs is the ceiling over the true peak of the stretch it sits in. BS.1770's
// 4x reading misses up to about a dB of the peaks of content near half the rate, so where it comes
// within 3 dB of the ceiling the stretch is read again finer, 8 times with a longer filter. It is held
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
    // The finer reading near the ceiling; the gain stays flat over its reach on either side.
    static constexpr int fineFactor = 8;
    static constexpr int fineTapsPerPhase = 64;
    static constexpr int fineReach = fineTapsPerPhase / 2;

    // Allocates all it needs, and starts from silence: process allocates nothing.
    void prepare (double sampleRateHz, int numChannels, double ceilingDbtp);

    int latencySamples() const noexcept
    {
        return mainDelay + clampDelay;
    }

    // The first numSamples of every channel, in place; with gains, the gain each frame of the
    // output went out with goes there too (numSamples of them).
    void process (juce::AudioBuffer<float>& buffer, int numSamples, float* gains = nullptr) noexcept;

    LimiterStatistics statistics() const noexcept;

private:
    static constexpr int chunkSize = 256;
    static constexpr int skipPiece = 64; // what is measured or skipped as a whole

    void processChunk (juce::AudioBuffer<float>& buffer, int start, int length, float* gains) noexcept;
    void loudestOverChannels (float* loudest, int length) const noexcept;
    void findGains (int length) noexcept;           // framePeaks into chunkGains
    // The finer readings of the stretches fineReach before up to fineBatch of the chunk's frames.
    void finePeaks (const int* frames, int count, float* peaks) const noexcept;
    static constexpr int fineBatch = 4; // read side by side, each its own chain of sums

    float* inputLine (int channel) noexcept
    {
        return &inputLines[static_cast<size_t> (channel * (mainDelay + chunkSize))];
    }
    float* heldLine (int channel) noexcept
    {
        return &heldLines[static_cast<size_t> (channel * (clampDelay + chunkSize))];
    }

    int numChannels = 0;
    float ceiling = 1.0f;
    double gainCeiling = 1.0; // the ramps aim a hair under the ceiling
    int lookAhead = 1;
    float refineAbove = 1.0f; // coarse readings over this are read again finer
    int mainDelay = 0;
    int clampDelay = 0;
    int coarseDelay = 0; // from the interpolator's delay to fineReach
    double releaseShortCoefficient = 0.0;
    double releaseLongCoefficient = 0.0;
    double activityCoefficient = 0.0;

    std::vector<TruePeakInterpolator> inputPeaks, outputPeaks;
    std::vector<float> fineTaps; // tap after tap, the phases side by side (fineFactor floats)
    // The needed gains' running minimum over the hold: a queue whose gains rise from front to back.
    struct Needed
    {
        juce::int64 position = 0;
        double gain = 1.0;
    };

    // What passes from frame to frame, in structs that findGains copies for its loops: in
    // registers, the chains do not wait on memory the chunk's arrays might share.
    struct ReleaseState
    {
        size_t queueFront = 0, queueSize = 0;
        juce::int64 position = 0;                // of the needed gain being added
        double heldGainOfDb = 1.0, heldDb = 0.0; // the held gain, and in decibels
        double releasedDb = 0.0;
        double activity = 0.0;
    };

    struct AverageState
    {
        double sum = 0.0;
        int belowOne = 0;
        int index = 0;
    };

    Needed& queueBack (const ReleaseState& state) noexcept
    {
        return minimumQueue[(state.queueFront + state.queueSize - 1) & queueMask];
    }

    bool atRest (const ReleaseState& state) noexcept
    {
        return state.releasedDb == 0.0 && (state.queueSize == 0 || queueBack (state).gain == 1.0);
    }

    // The released reduction in decibels, zero or negative, of the next frame whose needed gain
    // answers to inputPeak.
    double nextReleasedDb (ReleaseState& state, float inputPeak) noexcept;
    // For the sample mainDelay before: the released gains summed over the look-ahead, the next
    // one added, whose average is its gain (lookAhead itself for a gain of one).
    double nextGainTimesLookAhead (AverageState& state, double released) noexcept;

    int hold = 1;
    std::vector<Needed> minimumQueue; // a ring of a power of two
    size_t queueMask = 0;
    ReleaseState releaseState;
    std::vector<double> averaged; // the released gains over the look-ahead
    AverageState averageState;

    // Delay lines, each the frames before the chunk and then the chunk's (channel after channel),
    // so that every stage works on runs of samples in a row.
    std::vector<float> inputLines; // the last mainDelay inputs
    std::vector<float> coarseLine; // the coarse readings over all channels, the last coarseDelay
    std::vector<float> heldLines;  // gained frames awaiting the output's measurement, the last clampDelay
    std::vector<float> heldGains;  // and the gain each was given
    std::vector<float> heldClamps; // and the lowest clamp the last stage has given it
    juce::int64 framesAtUnityGain = 0; // gained frames in a row whose gain was one
    int framesSinceClamp = 0;          // since the last chunk the last stage lowered, up to clampDelay

    // One chunk's worth, channel after channel.
    std::vector<float> chunkPeaks;
    std::vector<bool> channelsMeasured; // whether chunkPeaks holds a channel's readings
    std::vector<float> framePeaks; // the peak each frame's gain answers to
    std::vector<float> chunkGains;
    std::vector<double> chunkReleasedDb, chunkReleased; // each frame's released reduction, and as a gain
    std::vector<double> chunkGainsTimesLookAhead;

    float lowestGain = 1.0f;
    LimiterStatistics stats; // but the reduction, which lowestGain gives
};

} // namespace quenvar::render

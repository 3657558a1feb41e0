#pragma once

#include <array>
#include <vector>

namespace quenvar::render
{
// The taps of a Kaiser-windowed sinc interpolator with its cutoff at half the input rate, phases 1
// to factor - 1 (phase 0 is the input itself): phases[p - 1][k] multiplies the input k samples
// before the newest, for the value p / factor of a sample after the input tapsPerPhase / 2 back.
// Each phase's taps add up to one.
std::vector<std::vector<float>> windowedSincPhases (int factor, int tapsPerPhase, double kaiserBeta);

// The largest magnitude among the samples, vectorised; NaN is passed over.
float largestMagnitude (const float* samples, int numSamples) noexcept;

// The true peak as BS.1770 defines it: the signal oversampled 4 times up to 96 kHz, twice up to
// 192 kHz, and read as it is above. The interpolation is a Kaiser-windowed sinc with its cutoff at
// half the input rate, so every input sample is one of the sub-samples (a true peak never reads
// below the sample peak) and only the sub-samples between them cost arithmetic: 3 phases of 24
// taps, flat within 0.01 dB up to 0.42 of the input rate (16 taps droop 0.45 dB there, and read
// broadband audio that far below a finer reference), closer to a finer reference on broadband
// audio than the 4 phases of 12 taps of BS.1770's example filter (docs/performance.md and
// docs/limiter.md have the figures).
//
// The sub-samples of input sample i lie at i - delaySamples() + p / oversamplingFactor().
// Blocks are cut into fixed chunks inside, so the figures do not depend on the block sizes, and
// each phase's sum over the chunk is a loop over time the compiler turns into vector code.
class TruePeakInterpolator
{
public:
    static constexpr int tapsPerPhase = 24;

    explicit TruePeakInterpolator (double sampleRateHz);

    int oversamplingFactor() const noexcept
    {
        return factor;
    }
    int delaySamples() const noexcept
    {
        return factor == 1 ? 0 : tapsPerPhase / 2;
    }
    void reset() noexcept;

    // For each input sample i, the largest magnitude of the oversampled signal among the
    // oversamplingFactor() sub-samples that input sample produces, into peaks[i]. One channel;
    // keeps its history across calls.
    void processPeaks (const float* input, float* peaks, int numSamples) noexcept;
    // The largest such magnitude over the block: the same figures, no array.
    float processMaximum (const float* input, int numSamples) noexcept;

    // A bound on every figure the next numSamples of input can give, from the largest magnitude
    // among them and the inputs before that they are made with: for skipping what cannot matter.
    float largestPossiblePeak (const float* input, int numSamples) const noexcept;
    // The same, given the largest magnitude among the next inputs.
    float largestPossiblePeak (float largestInputMagnitude) const noexcept;
    // Takes the input in as history without measuring it.
    void skip (const float* input, int numSamples) noexcept;

private:
    static constexpr int maximumFactor = 4;
    static constexpr int chunkSize = 64;
    static constexpr int historySize = tapsPerPhase - 1;

    // The peaks of the chunk's first `length` samples into chunkPeaks.
    void processChunk (const float* input, int length) noexcept;

    float gainBound = 1.0f; // the largest sum of magnitudes of a phase's taps, 1 for the input's own

    int factor;
    // The phases between the input samples, each with its taps newest first.
    std::array<std::array<float, tapsPerPhase>, maximumFactor - 1> phases {};
    std::array<float, historySize + chunkSize> window {}; // the last inputs, then the chunk
    std::array<float, chunkSize> chunkPeaks {};
};

} // namespace quenvar::render

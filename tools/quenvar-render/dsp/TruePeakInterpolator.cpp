#include "dsp/TruePeakInterpolator.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quenvar::render
{
namespace
{
    // Zeroth-order modified Bessel function of the first kind, for the Kaiser window.
    double besselI0 (double x)
    {
        double sum = 1.0;
        double term = 1.0;

        for (int k = 1; term > 1.0e-12 * sum; ++k)
        {
            const auto half = x / (2.0 * k);
            term *= half * half;
            sum += term;
        }

        return sum;
    }

    int factorForRate (double sampleRateHz)
    {
        if (sampleRateHz <= 96000.0)
            return 4;

        return sampleRateHz <= 192000.0 ? 2 : 1;
    }


    // Eight floats: one AVX register, or two of the four-float registers every processor the
    // tool is built for has.
    using WideFloats = float __attribute__ ((vector_size (32)));
    constexpr int floatsPerWideVector = static_cast<int> (sizeof (WideFloats) / sizeof (float));
    // The sums of 32 sub-samples stay in registers, in four chains of additions that do not
    // wait for each other.
    constexpr int vectorsPerRun = 4;
    constexpr int samplesPerRun = vectorsPerRun * floatsPerWideVector;

    using WideBits = int __attribute__ ((vector_size (32)));
    constexpr int signless = 0x7fffffff;

    // By reference: a wide vector passed by value would change the calling convention between
    // the two builds of the function.
    inline void loadWideFloats (WideFloats& loaded, const float* unaligned)
    {
        std::memcpy (&loaded, unaligned, sizeof (loaded));
    }

    // Sidelobes near -60 dB keep the images of 20 kHz at 44.1 kHz well under the ripple that
    // matters.
    constexpr double measureKaiserBeta = 6.0;
} // namespace

std::vector<std::vector<float>> windowedSincPhases (int factor, int tapsPerPhase, double kaiserBeta)
{
    std::vector<std::vector<float>> phases;
    const auto half = tapsPerPhase / 2;

    for (int phase = 1; phase < factor; ++phase)
    {
        std::vector<double> designed (static_cast<size_t> (tapsPerPhase));
        double sum = 0.0;

        for (int tap = 0; tap < tapsPerPhase; ++tap)
        {
            // From the input `tap` samples before the newest to the time phase / factor after
            // the input half the taps back, in input samples.
            const auto offset = static_cast<double> (tap - half) + static_cast<double> (phase) / factor;
            const auto x = 3.14159265358979323846 * offset;
            const auto edge = offset / half;
            const auto kaiser =
                besselI0 (kaiserBeta * std::sqrt (std::max (0.0, 1.0 - edge * edge))) / besselI0 (kaiserBeta);
            designed[static_cast<size_t> (tap)] = std::sin (x) / x * kaiser;
            sum += designed[static_cast<size_t> (tap)];
        }

        // Each phase passes a constant unchanged, so a DC level reads the same between samples.
        auto& taps = phases.emplace_back();

        for (const auto value : designed)
            taps.push_back (static_cast<float> (value / sum));
    }

    return phases;
}

TruePeakInterpolator::TruePeakInterpolator (double sampleRateHz) : factor (factorForRate (sampleRateHz))
{
    const auto designed = windowedSincPhases (factor, tapsPerPhase, measureKaiserBeta);

    for (size_t phase = 0; phase < designed.size(); ++phase)
    {
        float magnitudes = 0.0f;

        for (size_t tap = 0; tap < static_cast<size_t> (tapsPerPhase); ++tap)
        {
            phases[phase][tap] = designed[phase][tap];
            magnitudes += std::abs (designed[phase][tap]);
        }

        // Rounded up a little: the float sums may come out a hair over their exact value.
        gainBound = std::max (gainBound, magnitudes * 1.0001f);
    }
}

void TruePeakInterpolator::reset() noexcept
{
    window.fill (0.0f);
}

// Built twice, for AVX2 and for the processors before it, and chosen as the tool starts; the
// arithmetic is the same in both (no fused multiply-add), so are the figures.
__attribute__ ((target_clones ("avx2", "default"))) void TruePeakInterpolator::processChunk (const float* input,
                                                                                             int length) noexcept
{
    std::copy (input, input + length, window.begin() + historySize);

    // Output n belongs to the input at window[historySize + n]; tap k of a phase meets the input
    // k samples before it. The loops run over the whole chunk, so their length is known; what a
    // short last chunk computes past its end is not read.
    const auto* newest = window.data() + historySize;
    const auto delay = delaySamples();

    for (int n = 0; n < chunkSize; ++n)
        chunkPeaks[static_cast<size_t> (n)] = std::abs (newest[n - delay]);

    // Each run of sub-samples adds up its taps in vector registers, the taps in the same order as
    // in a sum of one sub-sample, so that the figures are those of a plain loop.
    static_assert (chunkSize % samplesPerRun == 0);

    for (int phase = 1; phase < factor; ++phase)
    {
        const auto& taps = phases[static_cast<size_t> (phase - 1)];

        for (int run = 0; run < chunkSize; run += samplesPerRun)
        {
            WideFloats sums[vectorsPerRun] {};

            for (int tap = 0; tap < tapsPerPhase; ++tap)
            {
                const auto coefficient = taps[static_cast<size_t> (tap)];
                const auto* source = newest + run - tap;

                for (int vector = 0; vector < vectorsPerRun; ++vector)
                {
                    WideFloats inputs;
                    loadWideFloats (inputs, source + vector * floatsPerWideVector);
                    sums[vector] += coefficient * inputs;
                }
            }

            // std::max (peak, std::abs (sum)), lane by lane.
            for (int vector = 0; vector < vectorsPerRun; ++vector)
            {
                auto* peaks = chunkPeaks.data() + run + vector * floatsPerWideVector;
                WideFloats peak;
                loadWideFloats (peak, peaks);
                const auto magnitude =
                    reinterpret_cast<WideFloats> (reinterpret_cast<WideBits> (sums[vector]) & signless);
                const WideFloats larger = peak < magnitude ? magnitude : peak;
                std::memcpy (peaks, &larger, sizeof (larger));
            }
        }
    }

    std::copy (window.begin() + length, window.begin() + length + historySize, window.begin());
}

// Eight lanes of magnitudes at a time (a plain loop of std::max stays scalar, for the sake of NaN,
// which the comparisons here pass over), in one AVX register where the processor has them. The
// largest is the same in any order, so both builds give the same figures.
__attribute__ ((target_clones ("avx2", "default"))) float largestMagnitude (const float* samples,
                                                                            int numSamples) noexcept
{
    WideFloats largest {};
    int i = 0;

    for (; i + floatsPerWideVector <= numSamples; i += floatsPerWideVector)
    {
        WideFloats loaded;
        loadWideFloats (loaded, samples + i);
        const auto magnitudes = reinterpret_cast<WideFloats> (reinterpret_cast<WideBits> (loaded) & signless);
        largest = magnitudes > largest ? magnitudes : largest;
    }

    float result = 0.0f;

    for (int lane = 0; lane < floatsPerWideVector; ++lane)
        result = largest[lane] > result ? largest[lane] : result;

    for (; i < numSamples; ++i)
        result = std::abs (samples[i]) > result ? std::abs (samples[i]) : result;

    return result;
}

float TruePeakInterpolator::largestPossiblePeak (const float* input, int numSamples) const noexcept
{
    return largestPossiblePeak (largestMagnitude (input, numSamples));
}

float TruePeakInterpolator::largestPossiblePeak (float largestInputMagnitude) const noexcept
{
    return std::max (largestInputMagnitude, largestMagnitude (window.data(), historySize)) * gainBound;
}

void TruePeakInterpolator::skip (const float* input, int numSamples) noexcept
{
    if (numSamples >= historySize)
    {
        std::copy (input + numSamples - historySize, input + numSamples, window.begin());
        return;
    }

    std::copy (window.begin() + numSamples, window.begin() + historySize, window.begin());
    std::copy (input, input + numSamples, window.begin() + (historySize - numSamples));
}

void TruePeakInterpolator::processPeaks (const float* input, float* peaks, int numSamples) noexcept
{
    for (int done = 0; done < numSamples;)
    {
        const auto length = std::min (chunkSize, numSamples - done);
        processChunk (input + done, length);
        std::copy (chunkPeaks.begin(), chunkPeaks.begin() + length, peaks + done);
        done += length;
    }
}

float TruePeakInterpolator::processMaximum (const float* input, int numSamples) noexcept
{
    float maximum = 0.0f;

    for (int done = 0; done < numSamples;)
    {
        const auto length = std::min (chunkSize, numSamples - done);
        processChunk (input + done, length);

        // The peaks are magnitudes, so the largest of them is; NaN is passed over, and a chunk
        // that begins with one counts for nothing, as in std::max_element's reading.
        if (! std::isnan (chunkPeaks[0]))
            maximum = std::max (maximum, largestMagnitude (chunkPeaks.data(), length));

        done += length;
    }

    return maximum;
}

} // namespace quenvar::render

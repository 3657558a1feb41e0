#include "dsp/KWeighting.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quenvar::render
{
namespace
{
    // The analog prototypes whose bilinear transforms at 48 kHz are BS.1770's published filters.
    constexpr double preFilterHz = 1681.974450955533;
    constexpr double preFilterGainDb = 3.999843853973347;
    constexpr double preFilterQ = 0.7071752369554196;
    constexpr double preFilterBandGainExponent = 0.4996667741545416; // the shelf's gain at its middle
    constexpr double highPassHz = 38.13547087602444;
    constexpr double highPassQ = 0.5003270373238773;
} // namespace

BiquadCoefficients kWeightingPreFilter (double sampleRateHz)
{
    const auto k = std::tan (juce::MathConstants<double>::pi * preFilterHz / sampleRateHz);
    const auto highGain = std::pow (10.0, preFilterGainDb / 20.0);
    const auto bandGain = std::pow (highGain, preFilterBandGainExponent);
    const auto a0 = 1.0 + k / preFilterQ + k * k;
    return { (highGain + bandGain * k / preFilterQ + k * k) / a0,
             2.0 * (k * k - highGain) / a0,
             (highGain - bandGain * k / preFilterQ + k * k) / a0,
             2.0 * (k * k - 1.0) / a0,
             (1.0 - k / preFilterQ + k * k) / a0 };
}

// BS.1770 leaves the high-pass's numerator at 1, -2, 1 rather than normalising it with a0.
BiquadCoefficients kWeightingHighPass (double sampleRateHz)
{
    const auto k = std::tan (juce::MathConstants<double>::pi * highPassHz / sampleRateHz);
    const auto a0 = 1.0 + k / highPassQ + k * k;
    return { 1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / highPassQ + k * k) / a0 };
}

template <typename Sample>
KWeighting<Sample>::KWeighting (double sampleRateHz, int numChannels)
    : channelCount (numChannels),
      pre (kWeightingPreFilter (sampleRateHz)),
      high (kWeightingHighPass (sampleRateHz)),
      groups ((static_cast<size_t> (numChannels) + lanes - 1) / lanes)
{
}

template <typename Sample>
void KWeighting<Sample>::addSquares (const float* const* channels, int numSamples, double* sumsOfSquares)
{
    // A decaying filter would otherwise crawl through denormal numbers after the sound stops.
    const juce::ScopedNoDenormals noDenormals;

    for (size_t group = 0; group < groups.size(); ++group)
    {
        const auto first = group * lanes;
        const auto count = static_cast<size_t> (channelCount);
        const float* laneSamples[lanes];
        double laneSums[lanes] {};

        // A group's unused lanes repeat its last channel; their sums are dropped.
        for (size_t lane = 0; lane < lanes; ++lane)
            laneSamples[lane] = channels[std::min (first + lane, count - 1)];

        addSquares (groups[group], laneSamples, numSamples, laneSums);

        for (size_t lane = 0; lane < lanes && first + lane < count; ++lane)
            sumsOfSquares[first + lane] += laneSums[lane];
    }
}

namespace
{
    // One output of a second-order section in direct form I, lane by lane: each output depends on
    // the previous one through one multiply and one subtraction, the shortest chain a
    // second-order recursion allows. The same sums in the same order on every path, so that the
    // figures do not depend on the processor.
    // (Through references: an AVX vector passed by value would change the calling convention.)
    template <typename Vector>
    [[gnu::always_inline]] inline void directFormOne (Vector& output,
                                                      const Vector (&coefficients)[5],
                                                      const Vector& x,
                                                      const Vector& x1,
                                                      const Vector& x2,
                                                      const Vector& y1,
                                                      const Vector& y2)
    {
        const auto& [b0, b1, b2, a1, a2] = coefficients;
        output = ((b0 * x + b1 * x1) + (b2 * x2 - a2 * y2)) - a1 * y1;
    }

#if defined(__SSE2__)
    // Four samples of each of four channels, turned into four instants of every channel, in
    // registers: gathered one sample at a time through memory, the lanes cost more than the
    // filters.
    [[gnu::always_inline]] inline void loadInstants (const float* const* laneSamples, int start, __m128 (&instants)[4])
    {
        for (size_t lane = 0; lane < 4; ++lane)
            instants[lane] = _mm_loadu_ps (laneSamples[lane] + start);

        _MM_TRANSPOSE4_PS (instants[0], instants[1], instants[2], instants[3]);
    }
#endif

#if defined(__x86_64__)
    // Four channels' state in the lanes of SSE registers: the last two inputs, the pre-filter's
    // last two outputs (the high-pass's inputs) and the high-pass's last two outputs.
    struct FourChannels
    {
        __m128 x1, x2, y1, y2, z1, z2;
    };

    // The runs of squares added up in floats, each into the doubles once it is complete.
    struct RunSquares
    {
        __m128 squares;
        double* laneSums;

        void end()
        {
            alignas (16) float sums[4];
            _mm_store_ps (sums, squares);

            for (size_t lane = 0; lane < 4; ++lane)
                laneSums[lane] += static_cast<double> (sums[lane]);

            squares = _mm_setzero_ps();
        }
    };

    // With each section in registers of its own, the two sections of four channels need more
    // instructions per sample than their recursions' latency lets through. Here the pre-filter
    // runs four samples ahead of the high-pass, the two side by side in the halves of one AVX
    // register (the pre-filter low), so that one instruction does both sections' step, and the
    // high-pass's inputs are ready long before they are needed. Lane for lane it is the arithmetic
    // of the four-lane step. Filters the first numSamples (a multiple of four, at least eight),
    // adding the squares up in runs of samplesPerRun (a multiple of four) counted from the first.
    __attribute__ ((target ("avx2"))) void filterInPipeline (FourChannels& state,
                                                             const __m128 (&pre)[5],
                                                             const __m128 (&high)[5],
                                                             const float* const* laneSamples,
                                                             int numSamples,
                                                             int samplesPerRun,
                                                             RunSquares& runs)
    {
        __m256 both[5];

        for (size_t i = 0; i < 5; ++i)
            both[i] = _mm256_set_m128 (high[i], pre[i]);

        // The pre-filter alone through the first four samples.
        __m128 instants[4], pending[4]; // the pre-filter's outputs that the high-pass has yet to take
        loadInstants (laneSamples, 0, instants);
        auto [x1, x2, y1, y2, z1, z2] = state;

        for (size_t k = 0; k < 4; ++k)
        {
            directFormOne (pending[k], pre, instants[k], x1, x2, y1, y2);
            x2 = std::exchange (x1, instants[k]);
            y2 = std::exchange (y1, pending[k]);
        }

        // Input n of the register holds sample n of the pre-filter and its output n - 4 for the
        // high-pass; its output holds both sections' outputs for those.
        auto in1 = _mm256_set_m128 (state.y1, x1), in2 = _mm256_set_m128 (state.y2, x2);
        auto out1 = _mm256_set_m128 (z1, y1), out2 = _mm256_set_m128 (z2, y2);
        auto squares = _mm256_setzero_ps();

        for (int n = 4; n < numSamples; n += 4)
        {
            if ((n - 4) % samplesPerRun == 0 && n > 4)
            {
                runs.squares = _mm256_extractf128_ps (squares, 1);
                runs.end();
                squares = _mm256_setzero_ps();
            }

            loadInstants (laneSamples, n, instants);

            for (size_t k = 0; k < 4; ++k)
            {
                const auto in = _mm256_set_m128 (pending[k], instants[k]);
                __m256 out;
                directFormOne (out, both, in, in1, in2, out1, out2);
                squares += out * out; // the high half's: the low one's are not read
                in2 = in1;
                in1 = in;
                out2 = out1;
                out1 = out;
                pending[k] = _mm256_castps256_ps128 (out);
            }
        }

        runs.squares = _mm256_extractf128_ps (squares, 1);

        if ((numSamples - 4) % samplesPerRun == 0)
            runs.end();

        // The high-pass alone through the last four.
        y1 = _mm256_extractf128_ps (in1, 1);
        y2 = _mm256_extractf128_ps (in2, 1);
        z1 = _mm256_extractf128_ps (out1, 1);
        z2 = _mm256_extractf128_ps (out2, 1);

        for (size_t k = 0; k < 4; ++k)
        {
            __m128 z;
            directFormOne (z, high, pending[k], y1, y2, z1, z2);
            y2 = std::exchange (y1, pending[k]);
            z2 = std::exchange (z1, z);
            runs.squares += z * z;
        }

        state = { _mm256_castps256_ps128 (in1), _mm256_castps256_ps128 (in2), y1, y2, z1, z2 };
    }
#endif
} // namespace

// The high-pass takes the pre-filter's outputs as its input history.
template <typename Sample>
void KWeighting<Sample>::addSquares (LaneGroup& group,
                                     const float* const* laneSamples,
                                     int numSamples,
                                     double* laneSums) const
{
    const auto expand = [] (double coefficient) { return Lanes::expand (static_cast<Sample> (coefficient)); };
    const Lanes preCoefficients[] = { expand (pre.b0), expand (pre.b1), expand (pre.b2), expand (pre.a1), expand (pre.a2) };
    const Lanes highCoefficients[] = {
        expand (high.b0), expand (high.b1), expand (high.b2), expand (high.a1), expand (high.a2)
    };
    auto squares = Lanes::expand (0);
    int i = 0;

    const auto endRun = [&]
    {
        alignas (Lanes::SIMDRegisterSize) Sample runSums[lanes];
        squares.copyToRawArray (runSums);

        for (size_t lane = 0; lane < lanes; ++lane)
            laneSums[lane] += static_cast<double> (runSums[lane]);

        squares = Lanes::expand (0);
    };

#if defined(__x86_64__)
    if constexpr (std::is_same_v<Sample, float> && lanes == 4)
    {
        static const bool hasAvx2 = __builtin_cpu_supports ("avx2");
        constexpr int fourSamples = 4;

        if (hasAvx2 && numSamples >= 2 * fourSamples)
        {
            const __m128 preNative[] = { preCoefficients[0].value, preCoefficients[1].value, preCoefficients[2].value,
                                         preCoefficients[3].value, preCoefficients[4].value };
            const __m128 highNative[] = { highCoefficients[0].value, highCoefficients[1].value, highCoefficients[2].value,
                                          highCoefficients[3].value, highCoefficients[4].value };
            FourChannels state { group.x1.value, group.x2.value, group.y1.value,
                                 group.y2.value, group.z1.value, group.z2.value };
            RunSquares runs { _mm_setzero_ps(), laneSums };
            i = numSamples - numSamples % fourSamples;
            filterInPipeline (state, preNative, highNative, laneSamples, i, samplesPerRun, runs);
            group = { Lanes::fromNative (state.x1), Lanes::fromNative (state.x2), Lanes::fromNative (state.y1),
                      Lanes::fromNative (state.y2), Lanes::fromNative (state.z1), Lanes::fromNative (state.z2) };
            squares = Lanes::fromNative (runs.squares);
        }
    }
#endif

    // Plain locals, which clang's lambdas can capture (structured bindings they cannot).
    auto x1 = group.x1, x2 = group.x2, y1 = group.y1, y2 = group.y2, z1 = group.z1, z2 = group.z2;

    const auto step = [&] (Lanes x)
    {
        Lanes y, z;
        directFormOne (y, preCoefficients, x, x1, x2, y1, y2);
        directFormOne (z, highCoefficients, y, y1, y2, z1, z2);
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        z2 = z1;
        z1 = z;
        squares += z * z;
    };

    while (i < numSamples)
    {
        if (i % samplesPerRun == 0 && i > 0)
            endRun();

        const auto runEnd = std::min (numSamples, (i / samplesPerRun + 1) * samplesPerRun);

#if defined(__SSE2__)
        if constexpr (std::is_same_v<Sample, float> && lanes == 4)
        {
            for (; i + 4 <= runEnd; i += 4)
            {
                __m128 instants[4];
                loadInstants (laneSamples, i, instants);

                for (const auto instant : instants)
                    step (Lanes::fromNative (instant));
            }
        }
#endif

        for (; i < runEnd; ++i)
        {
            alignas (Lanes::SIMDRegisterSize) Sample input[lanes];

            for (size_t lane = 0; lane < lanes; ++lane)
                input[lane] = static_cast<Sample> (laneSamples[lane][i]);

            step (Lanes::fromRawArray (input));
        }
    }

    if (numSamples > 0)
        endRun();

    group = { x1, x2, y1, y2, z1, z2 };
}

template class KWeighting<float>;
template class KWeighting<double>;

} // namespace quenvar::render

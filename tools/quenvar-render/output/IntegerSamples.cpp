#include "output/IntegerSamples.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quenvar::render
{
namespace
{
    // JUCE's writers take samples as 32-bit integers: rounded to nearest with ties to even,
    // clipped at full scale, NaN as 0. Adding and taking away 1.5 * 2^52 rounds exactly so in
    // double precision.
    constexpr double fullScale = 2147483647.0;
    constexpr double lowest = -2147483648.0;
    constexpr double roundingShift = 6755399441055744.0;

#if defined(__x86_64__)
    // Four at a time in doubles, on processors with AVX2 (the same arithmetic as below).
    __attribute__ ((target ("avx2"))) __m128i convertFourWithAvx (__m256d sample) noexcept
    {
        auto rounded = _mm256_sub_pd (
            _mm256_add_pd (_mm256_mul_pd (sample, _mm256_set1_pd (fullScale)), _mm256_set1_pd (roundingShift)),
            _mm256_set1_pd (roundingShift));
        rounded = _mm256_blendv_pd (rounded,
                                    _mm256_set1_pd (fullScale),
                                    _mm256_cmp_pd (sample, _mm256_set1_pd (1.0), _CMP_GE_OQ));
        rounded = _mm256_blendv_pd (rounded,
                                    _mm256_set1_pd (lowest),
                                    _mm256_cmp_pd (sample, _mm256_set1_pd (-1.0), _CMP_LE_OQ));
        rounded = _mm256_andnot_pd (_mm256_cmp_pd (sample, sample, _CMP_UNORD_Q), rounded);
        return _mm256_cvttpd_epi32 (rounded);
    }

    // Under full scale and a number (nearly every sample) the product stays below 2^31, so the
    // conversion's own rounding, to nearest with ties to even as the shift above, gives the same
    // integer without the lanes for clipping and NaN.
    __attribute__ ((target ("avx2"))) __m128i convertFourInRangeWithAvx (__m128 four) noexcept
    {
        return _mm256_cvtpd_epi32 (_mm256_mul_pd (_mm256_cvtps_pd (four), _mm256_set1_pd (fullScale)));
    }

    // Returns how many it converted: the multiples of eight.
    __attribute__ ((target ("avx2"))) int convertEightsWithAvx (const float* source,
                                                                int* destination,
                                                                int numSamples) noexcept
    {
        const auto magnitudeBits = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
        int i = 0;

        for (; i + 8 <= numSamples; i += 8)
        {
            const auto eight = _mm256_loadu_ps (source + i);
            const auto inRange =
                _mm256_cmp_ps (_mm256_and_ps (eight, magnitudeBits), _mm256_set1_ps (1.0f), _CMP_LT_OQ);
            const auto allInRange = _mm256_movemask_ps (inRange) == 0xff;
            const auto low = _mm256_castps256_ps128 (eight);
            const auto high = _mm256_extractf128_ps (eight, 1);
            const auto first =
                allInRange ? convertFourInRangeWithAvx (low) : convertFourWithAvx (_mm256_cvtps_pd (low));
            const auto second =
                allInRange ? convertFourInRangeWithAvx (high) : convertFourWithAvx (_mm256_cvtps_pd (high));
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (destination + i), first);
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (destination + i + 4), second);
        }

        return i;
    }
#endif
} // namespace

void floatsToFullScaleIntegers (const float* source, int* destination, int numSamples) noexcept
{
    int i = 0;

#if defined(__x86_64__)
    static const bool hasAvx2 = __builtin_cpu_supports ("avx2");

    if (hasAvx2)
        i = convertEightsWithAvx (source, destination, numSamples);

    // The compiler keeps the comparisons as branches (they could trap), so the lanes are spelled out.
    const auto convertPair = [&] (__m128d sample)
    {
        auto rounded =
            _mm_sub_pd (_mm_add_pd (_mm_mul_pd (sample, _mm_set1_pd (fullScale)), _mm_set1_pd (roundingShift)),
                        _mm_set1_pd (roundingShift));
        const auto high = _mm_cmpge_pd (sample, _mm_set1_pd (1.0));
        rounded = _mm_or_pd (_mm_and_pd (high, _mm_set1_pd (fullScale)), _mm_andnot_pd (high, rounded));
        const auto low = _mm_cmple_pd (sample, _mm_set1_pd (-1.0));
        rounded = _mm_or_pd (_mm_and_pd (low, _mm_set1_pd (lowest)), _mm_andnot_pd (low, rounded));
        rounded = _mm_andnot_pd (_mm_cmpunord_pd (sample, sample), rounded);
        return _mm_cvttpd_epi32 (rounded);
    };

    for (; i + 4 <= numSamples; i += 4)
    {
        const auto four = _mm_loadu_ps (source + i);
        const auto first = convertPair (_mm_cvtps_pd (four));
        const auto second = convertPair (_mm_cvtps_pd (_mm_movehl_ps (four, four)));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (destination + i), _mm_unpacklo_epi64 (first, second));
    }
#endif

    for (; i < numSamples; ++i)
    {
        const double sample = source[i];

        if (sample != sample)
            destination[i] = 0;
        else if (sample <= -1.0)
            destination[i] = static_cast<int> (lowest);
        else if (sample >= 1.0)
            destination[i] = static_cast<int> (fullScale);
        else
            destination[i] = static_cast<int> ((fullScale * sample + roundingShift) - roundingShift);
    }
}

} // namespace quenvar::render

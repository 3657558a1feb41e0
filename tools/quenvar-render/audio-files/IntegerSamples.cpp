#include "audio-files/IntegerSamples.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quenvar::render
{
void floatsToFullScaleIntegers (const float* source, int* destination, int numSamples) noexcept
{
    // JUCE's writers take samples as 32-bit integers: rounded to nearest with ties to even,
    // clipped at full scale, NaN as 0. Adding and taking away 1.5 * 2^52 rounds exactly so in
    // double precision.
    constexpr double fullScale = 2147483647.0;
    constexpr double lowest = -2147483648.0;
    constexpr double roundingShift = 6755399441055744.0;
    int i = 0;

#if defined(__SSE2__)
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

#include "input/Packed24.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quenvar::render
{
namespace
{
    constexpr float fullScale = 1.0f / 2147483648.0f;

    // From frame `first` on, one sample after the other.
    void
    convertFrom (int first, const std::uint8_t* frames, int numChannels, float* const* channels, int numFrames) noexcept
    {
        const auto frameBytes = 3 * numChannels;

        for (int channel = 0; channel < numChannels; ++channel)
        {
            const auto* sample = frames + first * frameBytes + 3 * channel;

            for (int i = first; i < numFrames; ++i, sample += frameBytes)
            {
                const auto leftJustified = static_cast<std::uint32_t> (sample[0]) << 8 |
                                           static_cast<std::uint32_t> (sample[1]) << 16 |
                                           static_cast<std::uint32_t> (sample[2]) << 24;
                channels[channel][i] = static_cast<float> (static_cast<std::int32_t> (leftJustified)) * fullScale;
            }
        }
    }

#if defined(__x86_64__)
    // Twelve bytes (four samples) in each half of a register, spread to four left-justified
    // 32-bit lanes; for stereo the lanes come out as left, left, right, right. Returns up to
    // which frame it converted.
    __attribute__ ((target ("avx2"))) int
    convertWithAvx2 (const std::uint8_t* frames, int numChannels, float* const* channels, int numFrames) noexcept
    {
        const auto factor = _mm256_set1_ps (fullScale);
        const auto bytes = 3 * numChannels * numFrames;
        // The same in both halves: which byte of the twelve goes where, a zero below each sample.
        const auto spread = _mm256_broadcastsi128_si256 (
            numChannels == 1 ? _mm_setr_epi8 (-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11)
                             : _mm_setr_epi8 (-1, 0, 1, 2, -1, 6, 7, 8, -1, 3, 4, 5, -1, 9, 10, 11));
        const auto framesAtATime = 8 / numChannels;
        int i = 0;

        // Each step reads 28 bytes from its start, of which it takes 24.
        for (; 3 * numChannels * i + 28 <= bytes; i += framesAtATime)
        {
            const auto* start = frames + 3 * numChannels * i;
            const auto twelveAndTwelve = _mm256_inserti128_si256 (
                _mm256_castsi128_si256 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (start))),
                _mm_loadu_si128 (reinterpret_cast<const __m128i*> (start + 12)),
                1);
            const auto samples =
                _mm256_mul_ps (_mm256_cvtepi32_ps (_mm256_shuffle_epi8 (twelveAndTwelve, spread)), factor);

            if (numChannels == 1)
            {
                _mm256_storeu_ps (channels[0] + i, samples);
            }
            else
            {
                // left 0 1, right 0 1, left 2 3, right 2 3 -> left 0 to 3, right 0 to 3
                const auto grouped = _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (samples), 0xd8));
                _mm_storeu_ps (channels[0] + i, _mm256_castps256_ps128 (grouped));
                _mm_storeu_ps (channels[1] + i, _mm256_extractf128_ps (grouped, 1));
            }
        }

        return i;
    }
#endif
} // namespace

void packed24ToFloats (const std::uint8_t* frames, int numChannels, float* const* channels, int numFrames) noexcept
{
    int done = 0;

#if defined(__x86_64__)
    static const bool hasAvx2 = __builtin_cpu_supports ("avx2");

    if (hasAvx2 && (numChannels == 1 || numChannels == 2))
        done = convertWithAvx2 (frames, numChannels, channels, numFrames);
#endif

    convertFrom (done, frames, numChannels, channels, numFrames);
}

} // namespace quenvar::render

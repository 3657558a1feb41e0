/*
 * Every path does the same arithmetic: a sample is moved to the top of a 32-bit integer, turned
 * into a float and multiplied by scale. The sample width and the processor decide the path. The
 * vector routines take mono and stereo from the front and return the frame they reached;
 * convertFrom goes on from there to the end, for any number of channels. That index is all that
 * links them, so a routine must have filled each channel up to the frame it returns. Without
 * x86-64, convertFrom does everything.
 */
#include "audio-files/PcmSamples.h"

#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quenvar::render
{
namespace
{
    // juce::AudioFormatReader's factor, which is 2^-31 exactly in single precision: every 8-, 16-
    // and 24-bit sample turns into its float without rounding, a 32-bit one rounds once.
    constexpr float scale = 1.0f / static_cast<float> (0x7fffffff);

    // One sample left-justified to 32 bits, as JUCE's AudioData converters read it.
    template <int bytesPerSample>
    std::int32_t leftJustified (const unsigned char* sample) noexcept
    {
        // Unsigned, so that shifting into the top bit is well defined.
        std::uint32_t bits = 0;

        // Silence in unsigned 8-bit audio is 0x80. Flipping the top bit turns it into 0, 0x00 into
        // the lowest value, 0x80000000, and 0xff into the highest, 0x7f000000.
        if constexpr (bytesPerSample == 1)
            bits = static_cast<std::uint32_t> (sample[0] ^ 0x80u) << 24;
        else
            for (int i = 0; i < bytesPerSample; ++i)
                bits |= static_cast<std::uint32_t> (sample[i]) << (8 * (i + 4 - bytesPerSample));

        // The last byte lands in bits 24 to 31 and brings the sign with it, so no sign extension
        // is needed: the 24-bit bytes 01 02 03 give 0x03020100.
        return static_cast<std::int32_t> (bits);
    }

    // From frame `first` on, one sample after the other.
    template <int bytesPerSample>
    void convertFrom (int first, const unsigned char* frames, int numChannels, float* const* channels, int numFrames) noexcept
    {
        // Bytes from one sample of a channel to its next: 6 for 24-bit stereo.
        const auto stride = static_cast<std::size_t> (numChannels) * bytesPerSample;

        for (int channel = 0; channel < numChannels; ++channel)
        {
            // Indexed by the absolute frame, so the tail lands right behind what a vector routine
            // wrote.
            auto* destination = channels[channel];
            const auto* sample = frames + static_cast<std::size_t> (first) * stride + channel * bytesPerSample;

            for (int i = first; i < numFrames; ++i, sample += stride)
                destination[i] = static_cast<float> (leftJustified<bytesPerSample> (sample)) * scale;
        }
    }

#if defined(__x86_64__)
    // Each returns up to which frame it converted; the rest are left to convertFrom.

    // From frame `first` on, four at a time.
    int sixteenBitsWithSse2 (int first, const unsigned char* frames, int numChannels, float* const* channels, int numFrames) noexcept
    {
        const auto factor = _mm_set1_ps (scale);
        int i = first;

        // More than two channels match neither branch: first comes back unchanged and convertFrom
        // does the work.
        if (numChannels == 1)
        {
            for (; i + 4 <= numFrames; i += 4)
            {
                // Loads 8 bytes, exactly the four samples, so the last step does not read past the
                // frames.
                const auto four = _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (frames + 2 * i));
                // Zeros fill the low half of each lane and the sample the high half: 0x1234
                // becomes 0x12340000, its sign in the top bit.
                const auto leftJustified = _mm_unpacklo_epi16 (_mm_setzero_si128(), four);
                _mm_storeu_ps (channels[0] + i, _mm_mul_ps (_mm_cvtepi32_ps (leftJustified), factor));
            }
        }
        else if (numChannels == 2)
        {
            // A frame is one 32-bit lane: the left sample in its low half, the right in its high one.
            for (; i + 4 <= numFrames; i += 4)
            {
                const auto four = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (frames + 4 * i));
                // Pushes the right sample out and the left one to the top.
                const auto left = _mm_slli_epi32 (four, 16);
                // The right sample is at the top already; clearing the left one below it leaves
                // the zeros that left-justifying asks for.
                const auto right = _mm_and_si128 (four, _mm_set1_epi32 (static_cast<int> (0xffff0000u)));
                _mm_storeu_ps (channels[0] + i, _mm_mul_ps (_mm_cvtepi32_ps (left), factor));
                _mm_storeu_ps (channels[1] + i, _mm_mul_ps (_mm_cvtepi32_ps (right), factor));
            }
        }

        return i;
    }

    // The target attribute allows AVX2 instructions in this function alone, so it may be called
    // only after the processor check in wavPcmToFloats. It starts at frame 0 and leaves up to
    // seven mono or stereo frames to the SSE2 loop.
    __attribute__ ((target ("avx2"))) int sixteenBitsWithAvx2 (const unsigned char* frames,
                                                               int numChannels,
                                                               float* const* channels,
                                                               int numFrames) noexcept
    {
        const auto factor = _mm256_set1_ps (scale);
        int i = 0;

        if (numChannels == 1)
        {
            for (; i + 8 <= numFrames; i += 8)
            {
                // Widening keeps the sign but leaves the sample in the low half of its lane; the
                // shift by 16 then left-justifies it.
                const auto eight = _mm256_cvtepi16_epi32 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (frames + 2 * i)));
                _mm256_storeu_ps (channels[0] + i, _mm256_mul_ps (_mm256_cvtepi32_ps (_mm256_slli_epi32 (eight, 16)), factor));
            }
        }
        else if (numChannels == 2)
        {
            for (; i + 8 <= numFrames; i += 8)
            {
                // 32 bytes are eight stereo frames, split as in the SSE2 version.
                const auto eight = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (frames + 4 * i));
                const auto left = _mm256_slli_epi32 (eight, 16);
                const auto right = _mm256_and_si256 (eight, _mm256_set1_epi32 (static_cast<int> (0xffff0000u)));
                _mm256_storeu_ps (channels[0] + i, _mm256_mul_ps (_mm256_cvtepi32_ps (left), factor));
                _mm256_storeu_ps (channels[1] + i, _mm256_mul_ps (_mm256_cvtepi32_ps (right), factor));
            }
        }

        return i;
    }

    // Twelve bytes (four samples) in each half of a register, spread to four left-justified
    // 32-bit lanes; for stereo the lanes come out as left, left, right, right.
    __attribute__ ((target ("avx2"))) int twentyFourBitsWithAvx2 (const unsigned char* frames,
                                                                  int numChannels,
                                                                  float* const* channels,
                                                                  int numFrames) noexcept
    {
        if (numChannels != 1 && numChannels != 2)
            return 0;

        const auto factor = _mm256_set1_ps (scale);
        const auto bytes = 3 * numChannels * numFrames;
        // An index of -1 writes a zero, the empty low byte of each lane. The shuffle works within
        // each 128-bit half, so the pattern stands there twice. For stereo the samples are taken
        // from bytes 0, 6, 3 and 9.
        const auto spread = numChannels == 1 ? _mm256_setr_epi8 (-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11,
                                                                 -1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11)
                                             : _mm256_setr_epi8 (-1, 0, 1, 2, -1, 6, 7, 8, -1, 3, 4, 5, -1, 9, 10, 11,
                                                                 -1, 0, 1, 2, -1, 6, 7, 8, -1, 3, 4, 5, -1, 9, 10, 11);
        // 24 bytes are eight samples: eight mono frames or four stereo ones.
        const auto framesAtATime = 8 / numChannels;
        int i = 0;

        // Each step reads 32 bytes from its start, of which it takes 24.
        for (; 3 * numChannels * i + 32 <= bytes; i += framesAtATime)
        {
            // With 16 mono frames (48 bytes) the step at frame 0 runs, but one at frame 8 would
            // need 24 + 32 = 56 bytes, so frames 8 to 15 fall to convertFrom.
            const auto* start = frames + 3 * numChannels * i;
            // The two loads overlap by four bytes: each half begins with its own twelve, and
            // spread ignores the four after them.
            const auto twelveAndTwelve =
                _mm256_inserti128_si256 (_mm256_castsi128_si256 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (start))),
                                         _mm_loadu_si128 (reinterpret_cast<const __m128i*> (start + 12)),
                                         1);
            const auto samples = _mm256_mul_ps (_mm256_cvtepi32_ps (_mm256_shuffle_epi8 (twelveAndTwelve, spread)), factor);

            if (numChannels == 1)
            {
                _mm256_storeu_ps (channels[0] + i, samples);
            }
            else
            {
                // left 0 1, right 0 1, left 2 3, right 2 3 -> left 0 to 3, right 0 to 3
                const auto grouped = _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (samples), 0xd8));
                // Each half now holds four frames of one channel.
                _mm_storeu_ps (channels[0] + i, _mm256_castps256_ps128 (grouped));
                _mm_storeu_ps (channels[1] + i, _mm256_extractf128_ps (grouped, 1));
            }
        }

        return i;
    }
#endif
} // namespace

void wavPcmToFloats (const unsigned char* frames,
                     int bytesPerSample,
                     int numChannels,
                     float* const* channels,
                     int numFrames) noexcept
{
    // Frames converted so far, handed from one routine to the next. Of 15 frames of 16-bit stereo,
    // AVX2 takes 8, SSE2 gets to 12 and convertFrom does the last 3.
    int done = 0;

#if defined(__x86_64__)
    // Asked once, at the first call, and kept for later ones.
    static const bool hasAvx2 = __builtin_cpu_supports ("avx2");

    // AVX2 eight frames at a time, then SSE2 four at a time, then one by one.
    if (bytesPerSample == 2)
        done = sixteenBitsWithSse2 (hasAvx2 ? sixteenBitsWithAvx2 (frames, numChannels, channels, numFrames) : 0,
                                    frames,
                                    numChannels,
                                    channels,
                                    numFrames);
    else if (bytesPerSample == 3 && hasAvx2)
        done = twentyFourBitsWithAvx2 (frames, numChannels, channels, numFrames);
#endif

    // Turns the run-time width into a template argument. 8- and 32-bit samples have no vector
    // routine and start here at frame 0.
    switch (bytesPerSample)
    {
        case 1: convertFrom<1> (done, frames, numChannels, channels, numFrames); break;
        case 2: convertFrom<2> (done, frames, numChannels, channels, numFrames); break;
        case 3: convertFrom<3> (done, frames, numChannels, channels, numFrames); break;
        case 4: convertFrom<4> (done, frames, numChannels, channels, numFrames); break;
        // Any other width leaves the channel arrays untouched.
        default: break;
    }
}

} // namespace quenvar::render

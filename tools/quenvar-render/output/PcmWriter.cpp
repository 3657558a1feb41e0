/*
 * Packs planar samples into a file's interleaved bytes and writes them in pieces of up to 4096
 * frames. Both public write methods go through writePieces(), differing only in how they supply a
 * piece's channel pointers: integers are pointed at in place, floats for an integer file are
 * converted into a scratch buffer first. Sample width and byte order are template parameters, so
 * the inner loops hold no such branches; the run-time layout picks the instance once per piece.
 * With AVX2, mono and stereo are packed four frames at a time, and a scalar loop does the rest.
 * The failed flag is sticky: once set, later calls write nothing and return false.
 */
#include "output/PcmWriter.h"

#include "output/IntegerSamples.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quenvar::render
{
namespace
{
    // One full-scale 32-bit sample as the file stores it: its top bytesPerSample bytes in the
    // file's byte order, and WAV's 8-bit samples offset to unsigned.
    template <int bytesPerSample, PcmByteOrder order>
    void packSample (int value, char* destination) noexcept
    {
        // Unsigned, so that the shifts below bring in zeros and not copies of the sign.
        const auto bits = static_cast<juce::uint32> (value);

        // For 0x12345678 at 24 bits, WAV shifts by 8, 16 and 24 and stores 56 34 12, while AIFF
        // shifts by 24, 16 and 8 and stores 12 34 56. At 8 bits, flipping the top bit for WAV
        // turns silence from 0x00 into 0x80 and the lowest value from 0x80 into 0x00.
        if constexpr (bytesPerSample == 1)
            destination[0] = static_cast<char> ((bits >> 24) ^ (order == PcmByteOrder::wav ? 0x80u : 0u));
        else if constexpr (order == PcmByteOrder::wav)
            for (int i = 0; i < bytesPerSample; ++i)
                destination[i] = static_cast<char> (bits >> (8 * (4 - bytesPerSample + i)));
        else
            for (int i = 0; i < bytesPerSample; ++i)
                destination[i] = static_cast<char> (bits >> (8 * (3 - i)));
    }

#if defined(__x86_64__)
    // The byte of each of four 32-bit lanes that goes to each place of the packed samples.
    template <int bytesPerSample, PcmByteOrder order>
    __attribute__ ((target ("avx2"))) __m128i packingShuffle() noexcept
    {
        // Each number is a source byte, four to a lane with the lowest first, so 24-bit WAV skips
        // bytes 0, 4, 8 and 12, the ones dropped. An index of -1 yields a zero byte. The 8-bit
        // width and 32-bit WAV have no entry here because storeFour() handles them itself.
        if constexpr (order == PcmByteOrder::wav)
        {
            if constexpr (bytesPerSample == 3)
                return _mm_setr_epi8 (1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1);
            else
                return _mm_setr_epi8 (2, 3, 6, 7, 10, 11, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1);
        }
        else if constexpr (bytesPerSample == 4)
            return _mm_setr_epi8 (3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
        else if constexpr (bytesPerSample == 3)
            return _mm_setr_epi8 (3, 2, 1, 7, 6, 5, 11, 10, 9, 15, 14, 13, -1, -1, -1, -1);
        else
            return _mm_setr_epi8 (3, 2, 7, 6, 11, 10, 15, 14, -1, -1, -1, -1, -1, -1, -1, -1);
    }

    // Four interleaved samples packed with one byte shuffle. A 24-bit store writes four bytes
    // past the twelve it packs, which the next four overwrite (the buffer has room at its end).
    template <int bytesPerSample, PcmByteOrder order>
    __attribute__ ((target ("avx2"))) void storeFour (__m128i four, char* destination) noexcept
    {
        auto* const vector = reinterpret_cast<__m128i*> (destination);

        if constexpr (bytesPerSample == 4 && order == PcmByteOrder::wav)
        {
            // The lanes already lie in memory as little-endian 32-bit samples, so no shuffle is
            // needed.
            _mm_storeu_si128 (vector, four);
        }
        else if constexpr (bytesPerSample >= 3)
        {
            _mm_storeu_si128 (vector, _mm_shuffle_epi8 (four, packingShuffle<bytesPerSample, order>()));
        }
        else if constexpr (bytesPerSample == 2)
        {
            // Stores just the eight bytes packed, so this width never writes past its samples.
            _mm_storel_epi64 (vector, _mm_shuffle_epi8 (four, packingShuffle<bytesPerSample, order>()));
        }
        else
        {
            // Byte 3 of each lane is its top byte, so the four samples end up in the lowest 32
            // bits. The XOR touches all sixteen bytes, but only those four are copied out.
            const auto tops =
                _mm_shuffle_epi8 (four, _mm_setr_epi8 (3, 7, 11, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
            const auto offset = static_cast<char> (order == PcmByteOrder::wav ? 0x80 : 0);
            const auto packedBytes = _mm_cvtsi128_si32 (_mm_xor_si128 (tops, _mm_set1_epi8 (offset)));
            std::memcpy (destination, &packedBytes, sizeof (packedBytes));
        }
    }

    // Mono and stereo, four frames at a time; returns how many frames it packed. On a cache
    // line of its own, so that the loop's speed does not depend on where the linker puts it (by
    // a fifth for 24 bits).
    template <int bytesPerSample, PcmByteOrder order>
    __attribute__ ((target ("avx2"), aligned (64))) int
    packFramesWithAvx (const int* const* channels, int numChannels, int numFrames, char* destination) noexcept
    {
        int frame = 0;

        if (numChannels == 1)
        {
            // Stops at the last whole group of four: with 10 frames it packs 8 and leaves 2 to the
            // caller.
            for (; frame + 4 <= numFrames; frame += 4, destination += 4 * bytesPerSample)
                storeFour<bytesPerSample, order> (
                    _mm_loadu_si128 (reinterpret_cast<const __m128i*> (channels[0] + frame)),
                    destination);
        }
        else if (numChannels == 2)
        {
            for (; frame + 4 <= numFrames; frame += 4, destination += 8 * bytesPerSample)
            {
                const auto left = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (channels[0] + frame));
                const auto right = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (channels[1] + frame));
                // The low unpack gives L0 R0 L1 R1, the high one L2 R2 L3 R3. The low half must be
                // stored first: at 24 bits it fills bytes 0 to 15, the last four of them zeros,
                // and the high half then starts at byte 12 and covers them.
                storeFour<bytesPerSample, order> (_mm_unpacklo_epi32 (left, right), destination);
                storeFour<bytesPerSample, order> (_mm_unpackhi_epi32 (left, right), destination + 4 * bytesPerSample);
            }
        }

        // Stays 0 for three or more channels, which leaves every frame to the scalar loop.
        return frame;
    }
#endif

    template <int bytesPerSample, PcmByteOrder order>
    void packFrames (const int* const* channels, int numChannels, int numFrames, char* destination) noexcept
    {
        int frame = 0;

#if defined(__x86_64__)
        static const bool hasAvx2 = __builtin_cpu_supports ("avx2");

        if (hasAvx2)
            frame = packFramesWithAvx<bytesPerSample, order> (channels, numChannels, numFrames, destination);
#endif

        // The vector code advanced its own copy of the pointer, so the frames it packed are
        // skipped here.
        destination += static_cast<size_t> (frame) * static_cast<size_t> (numChannels * bytesPerSample);

        for (; frame < numFrames; ++frame)
            for (int channel = 0; channel < numChannels; ++channel, destination += bytesPerSample)
                packSample<bytesPerSample, order> (channels[channel][frame], destination);
    }

    template <PcmByteOrder order>
    void packFrames (int bytesPerSample, const int* const* channels, int numChannels, int numFrames, char* destination)
    {
        switch (bytesPerSample)
        {
            case 1:
                packFrames<1, order> (channels, numChannels, numFrames, destination);
                break;
            case 2:
                packFrames<2, order> (channels, numChannels, numFrames, destination);
                break;
            case 3:
                packFrames<3, order> (channels, numChannels, numFrames, destination);
                break;
            // Takes 32-bit integers and 32-bit floats alike, since only the bits are moved.
            default:
                packFrames<4, order> (channels, numChannels, numFrames, destination);
                break;
        }
    }

    // Packed a piece at a time, so that the bytes are still in the cache when the stream copies them.
    constexpr int framesPerPiece = 4096;
    // More than the four bytes by which the last 24-bit vector store of a full piece can pass the
    // packed frames.
    constexpr size_t storeSlackBytes = 16;
} // namespace

// Reads the header's position before anything is written, so the output must already stand where
// the header goes. Buffers are sized for one full piece: 24-bit stereo takes 4096 * 6 + 16 = 24592
// bytes.
PcmWriter::PcmWriter (juce::OutputStream& outputToUse, const PcmSampleLayout& layoutToUse, PcmByteOrder byteOrder)
    : output (outputToUse),
      layout (layoutToUse),
      headerPosition (output.getPosition()),
      order (byteOrder),
      frames (static_cast<size_t> (framesPerPiece * layout.bytesPerFrame()) + storeSlackBytes),
      pieceChannels (static_cast<size_t> (layout.numChannels)),
      pieceIntegers (static_cast<size_t> (framesPerPiece * layout.numChannels))
{
}

template <typename ChannelsOfPiece>
bool PcmWriter::writePieces (int numSamples, ChannelsOfPiece&& channelsOfPiece)
{
    const auto bytesPerSample = layout.bitsPerSample / 8;
    const auto pack = order == PcmByteOrder::wav ? packFrames<PcmByteOrder::wav> : packFrames<PcmByteOrder::aiff>;

    // 10000 samples go out as pieces of 4096, 4096 and 1808.
    for (int start = 0; start < numSamples && ! failed; start += framesPerPiece)
    {
        const auto length = std::min (framesPerPiece, numSamples - start);
        const auto bytes = static_cast<size_t> (length) * static_cast<size_t> (layout.bytesPerFrame());

        // Compared by subtraction because a sum could wrap round with the default limit of all
        // ones. dataBytes never exceeds the limit, so the difference cannot wrap either. A piece
        // that does not fit is refused whole.
        if (bytes > largestDataBytes - dataBytes)
        {
            reachedLargestSize = true;
            failed = true;
            break;
        }

        pack (bytesPerSample, channelsOfPiece (start, length), layout.numChannels, length, frames.get());
        // The piece is counted even if its write fails, so dataBytes matches the output only while
        // failed is false.
        failed = ! output.write (frames.get(), bytes);
        dataBytes += bytes;
    }

    return ! failed;
}

bool PcmWriter::writeIntegers (const int* const* channels, int numSamples)
{
    return writePieces (numSamples,
                        [&] (int start, int)
                        {
                            // Only the pointers move; the caller's samples are read in place, and
                            // must stay valid until the call returns.
                            for (size_t channel = 0; channel < pieceChannels.size(); ++channel)
                                pieceChannels[channel] = channels[channel] + start;

                            return pieceChannels.data();
                        });
}

bool PcmWriter::writeFloats (const float* const* channels, int numSamples)
{
    // A float's bits are packed as they are, as a 32-bit integer's would be.
    if (layout.floatSamples)
        return writeIntegers (reinterpret_cast<const int* const*> (channels), numSamples);

    return writePieces (numSamples,
                        [&] (int start, int length)
                        {
                            for (size_t channel = 0; channel < pieceChannels.size(); ++channel)
                            {
                                // Channels sit a full piece apart even when the piece is short, so
                                // the second one always starts at integer 4096.
                                auto* integers = pieceIntegers.data() + channel * framesPerPiece;
                                floatsToFullScaleIntegers (channels[channel] + start, integers, length);
                                pieceChannels[channel] = integers;
                            }

                            return pieceChannels.data();
                        });
}

} // namespace quenvar::render

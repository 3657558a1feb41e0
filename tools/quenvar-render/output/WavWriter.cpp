#include "output/WavWriter.h"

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
    // One full-scale 32-bit sample as a WAV file stores it: its top bytesPerSample bytes,
    // little-endian, and 8-bit samples offset to unsigned.
    template <int bytesPerSample>
    void packSample (int value, char* destination) noexcept
    {
        const auto bits = static_cast<juce::uint32> (value);

        if constexpr (bytesPerSample == 1)
            destination[0] = static_cast<char> ((bits >> 24) ^ 0x80u);
        else
            for (int i = 0; i < bytesPerSample; ++i)
                destination[i] = static_cast<char> (bits >> (8 * (4 - bytesPerSample + i)));
    }

#if defined(__x86_64__)
    // Four interleaved samples packed with one byte shuffle. A 24-bit store writes four bytes
    // past the twelve it packs, which the next four overwrite (the buffer has room at its end).
    template <int bytesPerSample>
    __attribute__ ((target ("avx2"))) void storeFour (__m128i four, char* destination) noexcept
    {
        auto* const vector = reinterpret_cast<__m128i*> (destination);

        if constexpr (bytesPerSample == 4)
        {
            _mm_storeu_si128 (vector, four);
        }
        else if constexpr (bytesPerSample == 3)
        {
            _mm_storeu_si128 (
                vector,
                _mm_shuffle_epi8 (four, _mm_setr_epi8 (1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1)));
        }
        else if constexpr (bytesPerSample == 2)
        {
            _mm_storel_epi64 (
                vector,
                _mm_shuffle_epi8 (four, _mm_setr_epi8 (2, 3, 6, 7, 10, 11, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1)));
        }
        else
        {
            const auto tops =
                _mm_shuffle_epi8 (four, _mm_setr_epi8 (3, 7, 11, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
            const auto unsignedBytes =
                _mm_cvtsi128_si32 (_mm_xor_si128 (tops, _mm_set1_epi8 (static_cast<char> (0x80))));
            std::memcpy (destination, &unsignedBytes, sizeof (unsignedBytes));
        }
    }

    // Mono and stereo, four frames at a time; returns how many frames it packed. On a cache
    // line of its own, so that the loop's speed does not depend on where the linker puts it (by
    // a fifth for 24 bits).
    template <int bytesPerSample>
    __attribute__ ((target ("avx2"), aligned (64))) int
    packFramesWithAvx (const int* const* channels, int numChannels, int numFrames, char* destination) noexcept
    {
        int frame = 0;

        if (numChannels == 1)
        {
            for (; frame + 4 <= numFrames; frame += 4, destination += 4 * bytesPerSample)
                storeFour<bytesPerSample> (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (channels[0] + frame)),
                                           destination);
        }
        else if (numChannels == 2)
        {
            for (; frame + 4 <= numFrames; frame += 4, destination += 8 * bytesPerSample)
            {
                const auto left = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (channels[0] + frame));
                const auto right = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (channels[1] + frame));
                storeFour<bytesPerSample> (_mm_unpacklo_epi32 (left, right), destination);
                storeFour<bytesPerSample> (_mm_unpackhi_epi32 (left, right), destination + 4 * bytesPerSample);
            }
        }

        return frame;
    }
#endif

    template <int bytesPerSample>
    void packFrames (const int* const* channels, int numChannels, int numFrames, char* destination) noexcept
    {
        int frame = 0;

#if defined(__x86_64__)
        static const bool hasAvx2 = __builtin_cpu_supports ("avx2");

        if (hasAvx2)
            frame = packFramesWithAvx<bytesPerSample> (channels, numChannels, numFrames, destination);
#endif

        destination += static_cast<size_t> (frame) * static_cast<size_t> (numChannels * bytesPerSample);

        for (; frame < numFrames; ++frame)
            for (int channel = 0; channel < numChannels; ++channel, destination += bytesPerSample)
                packSample<bytesPerSample> (channels[channel][frame], destination);
    }

    void packFrames (int bytesPerSample, const int* const* channels, int numChannels, int numFrames, char* destination)
    {
        switch (bytesPerSample)
        {
            case 1:
                packFrames<1> (channels, numChannels, numFrames, destination);
                break;
            case 2:
                packFrames<2> (channels, numChannels, numFrames, destination);
                break;
            case 3:
                packFrames<3> (channels, numChannels, numFrames, destination);
                break;
            default:
                packFrames<4> (channels, numChannels, numFrames, destination);
                break;
        }
    }

    // Packed a piece at a time, so that the bytes are still in the cache when the stream copies them.
    constexpr int framesPerPiece = 4096;
    constexpr size_t storeSlackBytes = 16;
} // namespace

std::unique_ptr<WavWriter>
WavWriter::forFile (juce::OutputStream& output, const WavSampleLayout& layout, const WavChunks& chunks)
{
    std::unique_ptr<WavWriter> writer (new WavWriter (output, layout, false));
    writer->chunks = chunks;
    const auto header = wavFileHeader (layout, chunks, 0, chunks.afterData.getSize());
    writer->failed = ! output.write (header.getData(), header.getSize());
    return writer;
}

std::unique_ptr<WavWriter>
WavWriter::forStream (juce::OutputStream& output, const WavSampleLayout& layout, juce::int64 knownLengthInSamples)
{
    std::unique_ptr<WavWriter> writer (new WavWriter (output, layout, true));
    writer->declaredDataBytes =
        declarableStreamDataBytes (knownLengthInSamples < 0 ? -1 : knownLengthInSamples * layout.bytesPerFrame());
    const auto header = wavStreamHeader (layout, writer->declaredDataBytes);
    writer->failed = ! output.write (header.getData(), header.getSize());
    return writer;
}

WavWriter::WavWriter (juce::OutputStream& outputToUse, const WavSampleLayout& layoutToUse, bool isStreamed)
    : output (outputToUse),
      layout (layoutToUse),
      streamed (isStreamed),
      frames (static_cast<size_t> (framesPerPiece * layout.bytesPerFrame()) + storeSlackBytes),
      pieceChannels (static_cast<size_t> (layout.numChannels)),
      pieceIntegers (static_cast<size_t> (framesPerPiece * layout.numChannels)),
      headerPosition (output.getPosition())
{
}

template <typename ChannelsOfPiece>
bool WavWriter::writePieces (int numSamples, ChannelsOfPiece&& channelsOfPiece)
{
    const auto bytesPerSample = layout.bitsPerSample / 8;

    for (int start = 0; start < numSamples && ! failed; start += framesPerPiece)
    {
        const auto length = std::min (framesPerPiece, numSamples - start);
        const auto bytes = static_cast<size_t> (length) * static_cast<size_t> (layout.bytesPerFrame());
        packFrames (bytesPerSample, channelsOfPiece (start, length), layout.numChannels, length, frames.get());
        failed = ! output.write (frames.get(), bytes);
        dataBytes += bytes;
    }

    return ! failed;
}

bool WavWriter::writeIntegers (const int* const* channels, int numSamples)
{
    return writePieces (numSamples,
                        [&] (int start, int)
                        {
                            for (size_t channel = 0; channel < pieceChannels.size(); ++channel)
                                pieceChannels[channel] = channels[channel] + start;

                            return pieceChannels.data();
                        });
}

bool WavWriter::writeFloats (const float* const* channels, int numSamples)
{
    // A float's bits are packed as they are, as a 32-bit integer's would be.
    if (layout.floatSamples)
        return writeIntegers (reinterpret_cast<const int* const*> (channels), numSamples);

    return writePieces (numSamples,
                        [&] (int start, int length)
                        {
                            for (size_t channel = 0; channel < pieceChannels.size(); ++channel)
                            {
                                auto* integers = pieceIntegers.data() + channel * framesPerPiece;
                                floatsToFullScaleIntegers (channels[channel] + start, integers, length);
                                pieceChannels[channel] = integers;
                            }

                            return pieceChannels.data();
                        });
}

bool WavWriter::finish()
{
    return streamed ? finishStream() : finishFile();
}

bool WavWriter::finishFile()
{
    if ((dataBytes & 1) != 0)
        failed = failed || ! output.writeByte (0);

    failed = failed || ! output.write (chunks.afterData.getData(), chunks.afterData.getSize());
    const auto header = wavFileHeader (layout, chunks, dataBytes, chunks.afterData.getSize());
    failed = failed || ! output.setPosition (headerPosition) || ! output.write (header.getData(), header.getSize());
    output.flush();
    return ! failed;
}

bool WavWriter::finishStream()
{
    const auto end = output.getPosition();

    if (output.setPosition (headerPosition))
    {
        declaredDataBytes = declarableStreamDataBytes (static_cast<juce::int64> (dataBytes));
        const auto header = wavStreamHeader (layout, declaredDataBytes);
        failed = failed || ! output.write (header.getData(), header.getSize()) || ! output.setPosition (end);
    }

    if ((dataBytes & 1) != 0 && declaredDataBytes == static_cast<juce::int64> (dataBytes))
        failed = failed || ! output.writeByte (0);

    output.flush();
    return ! failed;
}

} // namespace quenvar::render

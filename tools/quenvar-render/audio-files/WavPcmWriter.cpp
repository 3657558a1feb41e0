/*
 * Writes integer WAV files by packing samples itself, with a header borrowed from JUCE. create()
 * has JUCE write a file of no samples into memory, and the constructor puts that header out to
 * hold the place. write() and writeFloats() share writePieces(), which takes the samples a piece
 * at a time, packs them into one buffer and counts the bytes written. The destructor uses that
 * count to write the final header over the first, so wavHeaderFor() has to return as many bytes as
 * it was given.
 */
#include "audio-files/WavPcmWriter.h"

#include "audio-files/IntegerSamples.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quenvar::render
{
namespace
{
    // Where JUCE's header for no samples keeps what changes with the length: the RIFF size, the
    // JUNK chunk that RF64's ds64 chunk takes the place of, and the format chunk after it.
    constexpr size_t riffSizeOffset = 4;
    // Offsets from the start of the file: the chunk's id lies at 12, its size at 16 and its
    // contents from 20.
    constexpr size_t junkSizeOffset = 16;
    constexpr size_t junkOffset = 12;
    constexpr size_t extensibleFormatBytes = 40;
    constexpr size_t dataHeaderBytes = 8;
    // The most the data chunk's 32-bit size field can hold; one byte more switches the header to
    // RF64.
    constexpr juce::uint64 largestRiffDataBytes = 0xffffffffull;

    // Assembled in the file's byte order, whatever that of the machine.
    juce::uint32 readLittleEndian32 (const juce::MemoryBlock& block, size_t offset)
    {
        return juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + offset);
    }

    void storeLittleEndian32 (char* destination, juce::uint32 value)
    {
        for (int i = 0; i < 4; ++i)
            destination[i] = static_cast<char> (value >> (8 * i));
    }

    // One sample as JUCE's WAV writer stores a full-scale 32-bit value: its top bytesPerSample
    // bytes, little-endian, and 8-bit samples offset to unsigned.
    template <int bytesPerSample>
    void packSample (int value, char* destination) noexcept
    {
        // Unsigned, so that the shifts below move plain bits with no sign to carry.
        const auto bits = static_cast<juce::uint32> (value);

        // Flipping the top bit moves the range from -128..127 to 0..255, so silence is stored as
        // 0x80.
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
        // The unaligned stores below matter, as packed samples seldom start on a 16-byte boundary.
        auto* const vector = reinterpret_cast<__m128i*> (destination);

        if constexpr (bytesPerSample == 4)
        {
            _mm_storeu_si128 (vector, four);
        }
        else if constexpr (bytesPerSample == 3)
        {
            // The indices skip bytes 0, 4, 8 and 12, the lowest of each sample; an index of -1
            // gives a zero byte.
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
            // The flip touches all 16 bytes, but only the lowest four, one for each sample, are
            // taken out and copied.
            const auto unsignedBytes =
                _mm_cvtsi128_si32 (_mm_xor_si128 (tops, _mm_set1_epi8 (static_cast<char> (0x80))));
            std::memcpy (destination, &unsignedBytes, sizeof (unsignedBytes));
        }
    }

    // Mono and stereo, four frames at a time; returns how many frames it packed.
    template <int bytesPerSample>
    __attribute__ ((target ("avx2"))) int
    packFramesWithAvx (const int* const* channels, int numChannels, int numFrames, char* destination) noexcept
    {
        // Callers must have checked for AVX2 before they get here. With more than two channels
        // neither branch runs, and the 0 returned leaves all the frames to the plain loop.
        int frame = 0;

        if (numChannels == 1)
        {
            // Only whole groups of four are read, so no load runs past the end of a channel: of 10
            // frames, 8 are packed here.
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
                // The low half gives L0 R0 L1 R1 and the high half L2 R2 L3 R3. They must be
                // stored in this order: at 24 bits the first store spills into bytes 12 to 15,
                // where the second one then puts its samples.
                storeFour<bytesPerSample> (_mm_unpacklo_epi32 (left, right), destination);
                storeFour<bytesPerSample> (_mm_unpackhi_epi32 (left, right), destination + 4 * bytesPerSample);
            }
        }

        return frame;
    }
#endif

    // Packs the bulk with AVX2 where the processor has it and the rest one sample at a time, with
    // the same bytes either way. The destination needs a few bytes to spare for the 24-bit store.
    template <int bytesPerSample>
    void packFrames (const int* const* channels, int numChannels, int numFrames, char* destination) noexcept
    {
        int frame = 0;

#if defined(__x86_64__)
        // Asked once for each sample width and then remembered.
        static const bool hasAvx2 = __builtin_cpu_supports ("avx2");

        if (hasAvx2)
            frame = packFramesWithAvx<bytesPerSample> (channels, numChannels, numFrames, destination);
#endif

        // Skips what the vector code packed: 8 stereo frames of 24 bits are 8 * 6 = 48 bytes.
        destination += static_cast<size_t> (frame) * static_cast<size_t> (numChannels * bytesPerSample);

        for (; frame < numFrames; ++frame)
            for (int channel = 0; channel < numChannels; ++channel, destination += bytesPerSample)
                packSample<bytesPerSample> (channels[channel][frame], destination);
    }

    // Picks the width once per piece, so that the inner loops are compiled for a fixed number of
    // bytes.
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
    // Room for the four bytes that the last 24-bit store of a full piece writes past its samples.
    constexpr size_t storeSlackBytes = 16;
} // namespace

// Expects a header laid out as the offsets above have it and ending with the data chunk's id and
// size. Only the sizes change in the plain form; the RF64 form is built anew at the same length.
juce::MemoryBlock wavHeaderFor (const juce::MemoryBlock& headerForNoSamples, juce::uint64 dataBytes)
{
    const auto padding = dataBytes & 1;
    // The size for no samples already counts the rest of the header, so only the data and its pad
    // are added: 72 with 3 bytes of data becomes 72 + 3 + 1 = 76. The sum is 64 bits wide, as
    // dataBytes is.
    const auto riffBytes = readLittleEndian32 (headerForNoSamples, riffSizeOffset) + dataBytes + padding;

    if (dataBytes <= largestRiffDataBytes)
    {
        auto header = headerForNoSamples;
        auto* bytes = static_cast<char*> (header.getData());
        storeLittleEndian32 (bytes + riffSizeOffset, static_cast<juce::uint32> (riffBytes));
        // The last four bytes are the data chunk's size, which leaves out the pad byte.
        storeLittleEndian32 (bytes + header.getSize() - 4, static_cast<juce::uint32> (dataBytes));
        return header;
    }

    // RF64: the sizes in a ds64 chunk where the JUNK chunk was, and the format chunk always in its
    // extensible form (40 bytes), so that the header keeps its size.
    const auto* source = static_cast<const char*> (headerForNoSamples.getData());
    // The format chunk follows the 8-byte JUNK header and its contents: a JUNK size of 52 puts it
    // at 12 + 8 + 52 = 72.
    const auto formatOffset = junkOffset + 8 + readLittleEndian32 (headerForNoSamples, junkSizeOffset);
    const auto formatBytes = readLittleEndian32 (headerForNoSamples, formatOffset + 4);
    const auto chunksOffset = formatOffset + 8 + formatBytes;
    // Whatever lies between the format chunk and the data chunk's header, metadata for instance;
    // it is copied unchanged further down.
    const auto chunksBytes = headerForNoSamples.getSize() - dataHeaderBytes - chunksOffset;

    juce::MemoryOutputStream out;
    out.write ("RF64", 4);
    out.writeInt (-1); // 0xffffffff: the sizes are in the ds64 chunk
    out.write ("WAVEds64", 8);
    // The contents of ds64: two sizes of 8 bytes and 12 zero bytes.
    out.writeInt (28);
    out.writeInt64 (static_cast<juce::int64> (riffBytes));
    out.writeInt64 (static_cast<juce::int64> (dataBytes));
    out.writeRepeatedByte (0, 12); // no sample count or table, as for any uncompressed format

    if (formatBytes == extensibleFormatBytes)
    {
        out.write (source + formatOffset, 8 + formatBytes);
    }
    else
    {
        // The plain PCM or float format chunk extended: its tag becomes the sub-format's.
        const auto formatTag = static_cast<juce::uint8> (source[formatOffset + 8]);
        const auto bitsPerSample = source + formatOffset + 8 + 14;
        out.write ("fmt ", 4);
        out.writeInt (static_cast<int> (extensibleFormatBytes));
        out.writeShort (static_cast<short> (0xfffe));
        out.write (source + formatOffset + 8 + 2, 14); // channels, rate, bytes per second and frame, bits
        // The number of bytes still to come in this chunk: 2 for the bits, 4 for the mask and 16
        // for the sub-format. With the 18 up to here they make 40.
        out.writeShort (22);
        out.write (bitsPerSample, 2);
        out.writeInt (0); // no channel mask: mono, stereo or discrete channels
        out.writeInt (formatTag);
        out.writeShort (0);
        out.writeShort (0x0010);
        out.write ("\x80\x00\x00\xaa\x00\x38\x9b\x71", 8);
    }

    out.write (source + chunksOffset, chunksBytes);
    out.write ("data", 4);
    out.writeInt (-1);
    // Holds when JUNK has the room the longer format chunk needs. With a JUNK size of 52 and a
    // 16-byte format, the old header is 12 + 60 + 24 = 96 bytes, and the new one 12 + 36 + 48 =
    // 96. A different length would run into the samples or leave a gap before them.
    jassert (out.getDataSize() == headerForNoSamples.getSize());
    return out.getMemoryBlock();
}

// Returns nothing where JUCE has no writer for the format, and the stream then stays the caller's;
// a writer that is returned owns it.
std::unique_ptr<WavPcmWriter> WavPcmWriter::create (juce::OutputStream* stream,
                                                    double sampleRate,
                                                    int numChannels,
                                                    int bitsPerSample,
                                                    const juce::StringPairArray& metadataValues)
{
    if (stream == nullptr || numChannels < 1)
        return {};

    // The block is complete only once the inner scope has closed and JUCE's writer is gone, so the
    // header must not be used before that.
    juce::MemoryBlock header;
    {
        auto memory = std::make_unique<juce::MemoryOutputStream> (header, false);
        std::unique_ptr<juce::AudioFormatWriter> juceWriter (
            juce::WavAudioFormat().createWriterFor (memory.get(),
                                                    sampleRate,
                                                    static_cast<unsigned int> (numChannels),
                                                    bitsPerSample,
                                                    metadataValues,
                                                    0));
        // memory still owns its stream at this point and frees it on the way out.
        if (juceWriter == nullptr)
            return {};

        memory.release(); // JUCE's writer owns it, and its destructor leaves the header in the block
    }

    return std::unique_ptr<WavPcmWriter> (
        new WavPcmWriter (stream, sampleRate, numChannels, bitsPerSample, std::move (header)));
}

// The initialisers note the stream's position before the body writes the header, so the position
// is that of the header's start. The frame buffer holds one piece plus the slack: 4096 stereo
// frames of 24 bits take 24576 + 16 bytes.
WavPcmWriter::WavPcmWriter (juce::OutputStream* stream, double rate, int channels, int bits, juce::MemoryBlock header)
    : juce::AudioFormatWriter (stream,
                               "WAV file",
                               rate,
                               static_cast<unsigned int> (channels),
                               static_cast<unsigned int> (bits)),
      headerForNoSamples (std::move (header)),
      frames (static_cast<size_t> (framesPerPiece * channels * bits / 8) + storeSlackBytes),
      pieceChannels (static_cast<size_t> (channels)),
      pieceIntegers (static_cast<size_t> (framesPerPiece * channels)),
      silence (framesPerPiece, 0),
      headerPosition (stream->getPosition())
{
    output->write (headerForNoSamples.getData(), headerForNoSamples.getSize());
}

WavPcmWriter::~WavPcmWriter()
{
    // Has to happen here, while the stream is still open: the base class deletes it next.
    writeHeader();
}

// channelsOfPiece (start, length) returns one pointer per channel to the integers of that piece,
// which have to stay valid until the next call. 10000 samples go out as pieces of 4096, 4096 and
// 1808.
template <typename ChannelsOfPiece>
bool WavPcmWriter::writePieces (int numSamples, ChannelsOfPiece&& channelsOfPiece)
{
    // A failure is remembered, as samples written after a gap would end up in the wrong place.
    if (writeFailed)
        return false;

    const auto channels = static_cast<int> (numChannels);
    const auto bytesPerSample = static_cast<int> (bitsPerSample) / 8;

    for (int start = 0; start < numSamples; start += framesPerPiece)
    {
        const auto length = std::min (framesPerPiece, numSamples - start);
        const auto bytes = static_cast<size_t> (length) * static_cast<size_t> (channels * bytesPerSample);
        packFrames (bytesPerSample, channelsOfPiece (start, length), channels, length, frames.get());

        if (! output->write (frames.get(), bytes))
        {
            writeFailed = true;
            return false;
        }

        // Counted only after a successful write, since the final header takes its sizes from this.
        dataBytes += bytes;
    }

    return true;
}

bool WavPcmWriter::write (const int** samplesToWrite, int numSamples)
{
    // As in JUCE's writer, the channels after the first null pointer are silent.
    size_t givenChannels = 0;

    while (givenChannels < pieceChannels.size() && samplesToWrite[givenChannels] != nullptr)
        ++givenChannels;

    return writePieces (numSamples,
                        [&] (int start, int)
                        {
                            // The silent channels get no start offset: silence is one piece long
                            // and serves for all of them.
                            for (size_t channel = 0; channel < pieceChannels.size(); ++channel)
                                pieceChannels[channel] =
                                    channel < givenChannels ? samplesToWrite[channel] + start : silence.data();

                            return pieceChannels.data();
                        });
}

bool WavPcmWriter::writeFloats (const juce::AudioBuffer<float>& block, int numSamples)
{
    // At 32 bits the full integer would be stored, so those samples are to come through write() as
    // integers.
    jassert (block.getNumChannels() == static_cast<int> (numChannels) && bitsPerSample < 32);

    return writePieces (
        numSamples,
        [&] (int start, int length)
        {
            for (size_t channel = 0; channel < pieceChannels.size(); ++channel)
            {
                // Each channel has its own stretch of 4096 integers: channel 1 starts at 4096.
                // They hold full-scale 32-bit values, of which packing keeps the top bytes.
                auto* integers = pieceIntegers.data() + channel * framesPerPiece;
                floatsToFullScaleIntegers (block.getReadPointer (static_cast<int> (channel), start), integers, length);
                pieceChannels[channel] = integers;
            }

            return pieceChannels.data();
        });
}

// Ends the file, so it must run once, after the last samples; it leaves the stream just behind the
// header.
void WavPcmWriter::writeHeader()
{
    // Written before the seek, while the stream still stands at the end of the data. dataBytes
    // stays as it is, and wavHeaderFor adds the pad to the RIFF size itself.
    if ((dataBytes & 1) != 0) // the data chunk padded to an even length
        output->writeByte (0);

    // Where the stream cannot go back, the header written by the constructor stays.
    if (headerPosition != output->getPosition() && ! output->setPosition (headerPosition))
        return;

    const auto header = wavHeaderFor (headerForNoSamples, dataBytes);
    output->write (header.getData(), header.getSize());
}

} // namespace quenvar::render

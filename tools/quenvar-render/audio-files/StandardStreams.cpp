/*
 * Writes a WAV front to back: the constructor puts out a header, write() appends interleaved
 * little-endian samples, and the destructor goes back to correct the sizes where the stream lets
 * it. dataBytes counts the bytes of the samples, while declaredDataBytes holds the size the latest
 * header gave, or -1 for unknown. The two are compared at the end to decide on the pad byte, so a
 * header must not be written without updating declaredDataBytes. The factory checks its arguments
 * before it builds the writer, which leaves the stream with the caller when it refuses.
 */
#include "audio-files/StandardStreams.h"

namespace quenvar::render
{
namespace
{
    // Also the limit in declaredSize: a RIFF size has to stay below it, or it could not be told
    // from "unknown".
    constexpr juce::uint32 unknownSize = 0xffffffff;
    // 12 bytes up to "WAVE", 24 of format chunk and 8 of data chunk header. writeHeader has to put
    // out exactly this many, as the destructor writes over the first header in place.
    constexpr int headerBytes = 44;

    class StreamingWavWriter : public juce::AudioFormatWriter
    {
    public:
        StreamingWavWriter (juce::OutputStream* stream,
                            double rate,
                            int channels,
                            int bits,
                            bool floatSamples,
                            juce::int64 knownLengthInSamples)
            : juce::AudioFormatWriter (stream,
                                       "WAV file",
                                       rate,
                                       static_cast<unsigned int> (channels),
                                       static_cast<unsigned int> (bits)),
              isFloat (floatSamples),
              bytesPerFrame (channels * bits / 8)
        {
            // As the libsndfile writer: 16 and 32 integer bits come from the tool's quantiser.
            usesFloatingPointData = floatSamples || (bits != 16 && bits != 32);
            // Taken before anything is written and not assumed to be 0, so that the rewrite finds
            // the header in a stream that already held something.
            headerPosition = output->getPosition();
            // 1000 stereo frames of 24 bits, for example, declare 1000 * 6 = 6000 bytes; a
            // negative length stays "unknown".
            declaredDataBytes = declaredSize (knownLengthInSamples < 0 ? -1 : knownLengthInSamples * bytesPerFrame);
            headerWritten = writeHeader (declaredDataBytes);
        }

        ~StreamingWavWriter() override
        {
            // Kept so that the pad byte lands after the data and not after the rewritten header.
            const auto end = output->getPosition();

            if (output->setPosition (headerPosition))
            {
                // Updated before the pad test, which has to go by the header a reader will see.
                // Where the seek fails, the constructor's value stands, and the pad is written
                // only if the length promised then was the length that came.
                declaredDataBytes = declaredSize (dataBytes);
                writeHeader (declaredDataBytes);
                output->setPosition (end);
            }

            // RIFF pads odd-length data to an even length, but only a header that gives the data's
            // size tells a reader that the pad byte is not audio: after "unknown" sizes it is left out.
            if ((dataBytes & 1) != 0 && declaredDataBytes == dataBytes)
                output->writeByte (0);

            // The base class deletes the stream after this destructor, so this is the last chance
            // to flush it here.
            output->flush();
        }

        bool write (const int** samplesToWrite, int numSamples) override
        {
            // Samples without a complete header in front of them would not be a WAV, so a failed
            // header fails the writes after it.
            if (! headerWritten)
                return false;

            const auto channels = static_cast<int> (numChannels);
            frame.malloc (static_cast<size_t> (numSamples * bytesPerFrame));
            auto sourceChannels = 0;

            // The list of channels ends at the first null pointer; JUCE's interleaving fills the
            // remaining output channels with zeros.
            while (sourceChannels < channels && samplesToWrite[sourceChannels] != nullptr)
                ++sourceChannels;

            if (usesFloatingPointData)
            {
                // With usesFloatingPointData set, the int pointers really point to floats, as is
                // JUCE's convention for its writers.
                const auto* const* source = reinterpret_cast<const float* const*> (samplesToWrite);

                if (isFloat)
                    interleave<juce::AudioData::Float32, juce::AudioData::Float32> (source, sourceChannels, numSamples);
                else
                    interleave<juce::AudioData::Float32, juce::AudioData::Int24> (source, sourceChannels, numSamples);
            }
            else if (bitsPerSample == 16)
                interleave<juce::AudioData::Int32, juce::AudioData::Int16> (samplesToWrite, sourceChannels, numSamples);
            else
                interleave<juce::AudioData::Int32, juce::AudioData::Int32> (samplesToWrite, sourceChannels, numSamples);

            const auto bytes = static_cast<size_t> (numSamples * bytesPerFrame);
            dataBytes += static_cast<juce::int64> (bytes);
            return output->write (frame.get(), bytes);
        }

    private:
        // SourceFormat is what the pointers hold and SampleFormat what the file stores; JUCE
        // converts between them sample by sample. frame must already have room for numSamples
        // frames.
        template <typename SourceFormat, typename SampleFormat, typename SourceSample>
        void interleave (const SourceSample* const* source, int sourceChannels, int numSamples)
        {
            using Source = juce::AudioData::Format<SourceFormat, juce::AudioData::NativeEndian>;
            using Destination = juce::AudioData::Format<SampleFormat, juce::AudioData::LittleEndian>;
            using DestinationData = std::remove_pointer_t<decltype (SampleFormat::data)>;
            using SourceData = const std::remove_pointer_t<decltype (SourceFormat::data)>* const*;

            juce::AudioData::interleaveSamples (
                juce::AudioData::NonInterleavedSource<Source> { reinterpret_cast<SourceData> (source), sourceChannels },
                juce::AudioData::InterleavedDest<Destination> { reinterpret_cast<DestinationData*> (frame.get()),
                                                                static_cast<int> (numChannels) },
                numSamples);
        }

        // The data size a header can give for dataSize bytes: -1, "unknown", for an unknown
        // length (dataSize < 0) or one too large for the 32-bit fields.
        static juce::int64 declaredSize (juce::int64 dataSize)
        {
            // The sum is the RIFF size writeHeader would give, pad byte included, so both fields
            // fit or neither is used. The largest size that passes is 4294967258: with the 36
            // header bytes it makes 4294967294, one below the limit.
            const auto fits = dataSize >= 0 && dataSize + headerBytes - 8 + (dataSize & 1) < unknownSize;
            return fits ? dataSize : -1;
        }

        // dataSize < 0 writes the "unknown" sizes.
        bool writeHeader (juce::int64 dataSize)
        {
            const auto known = dataSize >= 0;
            const auto dataField = known ? static_cast<juce::uint32> (dataSize) : unknownSize;
            // The RIFF size leaves out its own first 8 bytes but counts the pad: 3 bytes of data
            // give 3 + 1 + 36 = 40, in a file of 48.
            const auto riffField =
                known ? static_cast<juce::uint32> (dataSize + (dataSize & 1) + headerBytes - 8) : unknownSize;
            constexpr short pcmTag = 1, floatTag = 3;

            // The chain stops at the first write that fails and returns false.
            return output->write ("RIFF", 4) && output->writeInt (static_cast<int> (riffField)) &&
                   output->write ("WAVEfmt ", 8) && output->writeInt (16) &&
                   output->writeShort (isFloat ? floatTag : pcmTag) &&
                   output->writeShort (static_cast<short> (numChannels)) &&
                   output->writeInt (juce::roundToInt (sampleRate)) &&
                   output->writeInt (juce::roundToInt (sampleRate) * bytesPerFrame) &&
                   output->writeShort (static_cast<short> (bytesPerFrame)) &&
                   output->writeShort (static_cast<short> (bitsPerSample)) && output->write ("data", 4) &&
                   output->writeInt (static_cast<int> (dataField));
        }

        const bool isFloat;
        const int bytesPerFrame;
        juce::int64 headerPosition = 0;
        juce::int64 dataBytes = 0;
        juce::int64 declaredDataBytes = -1; // as the header last written gives it
        bool headerWritten = false;
        juce::HeapBlock<char> frame;
    };
} // namespace

std::unique_ptr<juce::AudioFormatWriter> createStreamingWavWriter (juce::OutputStream* stream,
                                                                   double sampleRate,
                                                                   int numChannels,
                                                                   int bitsPerSample,
                                                                   bool floatSamples,
                                                                   juce::int64 knownLengthInSamples)
{
    // Floating point goes with 32 bits only; 24-bit integers are made from floats in write(), the
    // other two from integers.
    const auto validBits =
        floatSamples ? bitsPerSample == 32 : bitsPerSample == 16 || bitsPerSample == 24 || bitsPerSample == 32;

    if (stream == nullptr || ! validBits || numChannels < 1)
        return {};

    return std::make_unique<StreamingWavWriter> (stream,
                                                 sampleRate,
                                                 numChannels,
                                                 bitsPerSample,
                                                 floatSamples,
                                                 knownLengthInSamples);
}

} // namespace quenvar::render

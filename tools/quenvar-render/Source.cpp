#include "Source.h"

#include "ContainerFiles.h"
#include "Failure.h"
#include "SourceGuard.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>

namespace quenvar::render
{
namespace
{
    // More than the buffers of the FLAC and Ogg Vorbis decoders ever hold: a few kilobytes of
    // digital silence decode to a few million samples.
    constexpr juce::int64 compressedSamplesHeldAhead = juce::int64 { 1 } << 26;

    bool isOneOf (unsigned int value, std::initializer_list<unsigned int> values)
    {
        return std::find (values.begin(), values.end(), value) != values.end();
    }

    // A file that one of JUCE's readers decodes.
    class FormatReaderSource : public BlockSource
    {
    public:
        FormatReaderSource (std::unique_ptr<juce::AudioFormatReader> formatReader, const juce::File& file)
            : reader (std::move (formatReader)), input (file)
        {
            stream.sampleRateHz = reader->sampleRate;
            stream.numChannels = static_cast<int> (reader->numChannels);
            stream.lengthInSamples = reader->lengthInSamples;
            stream.metadata = readMetadata (file, *reader);
        }

        const StreamInfo& info() const override
        {
            return stream;
        }

        int read (juce::AudioBuffer<float>& block) override
        {
            const auto length =
                static_cast<int> (std::min<juce::int64> (block.getNumSamples(), stream.lengthInSamples - position));

            if (length <= 0)
                return 0;

            if (! reader->read (&block, 0, length, position, true, true))
                throw Failure { "cannot read " + input.getFullPathName() + " at sample " + juce::String (position) };

            position += length;
            return length;
        }

    private:
        std::unique_ptr<juce::AudioFormatReader> reader;
        juce::File input;
        StreamInfo stream;
        juce::int64 position = 0;
    };

    // JUCE 7's WAV reader goes wrong on damaged metadata chunks that it parses for fields this
    // tool takes from elsewhere: its XML reader reads past the end of iXML or axml text that is
    // cut off or not UTF-8, and it loops for ever on cue labels (a LIST chunk) that the end of the
    // file cuts off. Such chunks are renamed JUNK on their way to it, so that it skips them; the
    // metadata reader reads iXML and INFO itself. (A cut-off data chunk, as a recorder that lost
    // power leaves, JUCE reads as far as it goes.)
    std::vector<juce::int64> chunksJuceMustNotRead (const juce::File& input)
    {
        std::vector<juce::int64> positions;

        for (const auto& chunk : containers::chunkHeaders (input))
            if (chunk.id == "iXML" || chunk.id == "axml" || (chunk.id == "LIST" && chunk.runsPastTheEnd))
                positions.push_back (chunk.position);

        return positions;
    }

    // A file as it is, but for the chunk IDs at the given positions, which read as "JUNK".
    class ChunksHiddenFromJuce : public juce::InputStream
    {
    public:
        ChunksHiddenFromJuce (std::unique_ptr<juce::InputStream> source, std::vector<juce::int64> idPositions)
            : input (std::move (source)), hidden (std::move (idPositions))
        {
        }

        juce::int64 getTotalLength() override
        {
            return input->getTotalLength();
        }

        bool isExhausted() override
        {
            return input->isExhausted();
        }

        juce::int64 getPosition() override
        {
            return input->getPosition();
        }

        bool setPosition (juce::int64 newPosition) override
        {
            return input->setPosition (newPosition);
        }

        int read (void* destination, int maxBytesToRead) override
        {
            const auto start = input->getPosition();
            const auto count = input->read (destination, maxBytesToRead);
            static constexpr char junk[] = { 'J', 'U', 'N', 'K' };

            for (const auto position : hidden)
                for (juce::int64 i = std::max (position, start); i < std::min (position + 4, start + count); ++i)
                    static_cast<char*> (destination)[i - start] = junk[i - position];

            return count;
        }

    private:
        std::unique_ptr<juce::InputStream> input;
        std::vector<juce::int64> hidden;
    };
} // namespace

std::unique_ptr<BlockSource> openSource (const juce::File& input)
{
    auto file = std::make_unique<juce::FileInputStream> (input);

    if (! file->openedOk())
        throw Failure { "cannot read the input " + input.getFullPathName() };

    return openSource (std::make_unique<ChunksHiddenFromJuce> (std::move (file), chunksJuceMustNotRead (input)), input);
}

std::unique_ptr<BlockSource> openSource (std::unique_ptr<juce::InputStream> input, const juce::File& file)
{
    auto watched = std::make_unique<ReadProgressStream> (std::move (input));
    auto& watchedInput = *watched;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto start = watched->getPosition();

    // Each reader takes its turn on the content, as AudioFormatManager does for a stream; the
    // one that opens takes the stream over.
    for (auto* format : formats)
    {
        if (std::unique_ptr<juce::AudioFormatReader> reader { format->createReaderFor (watched.get(), false) })
        {
            watched.release();

            // JUCE's readers of uncompressed samples divide by the bytes in a frame, so a sample
            // size of under 8 bits crashes them; they decode only these sizes.
            if (! format->isCompressed() && ! isOneOf (reader->bitsPerSample, { 8u, 16u, 24u, 32u, 64u }))
                throw Failure { file.getFullPathName() + " declares " + juce::String (reader->bitsPerSample) +
                                " bits per sample; the file is damaged" };

            // A decoder may deliver from its buffers long after it last read; a reader of
            // uncompressed samples reads the file as it goes.
            const auto samplesHeldAhead = format->isCompressed() ? compressedSamplesHeldAhead : 0;
            return std::make_unique<GuardedSource> (std::make_unique<FormatReaderSource> (std::move (reader), file),
                                                    watchedInput,
                                                    samplesHeldAhead,
                                                    file);
        }

        watched->setPosition (start);
    }

    throw Failure { file.getFullPathName() + " is not an audio file that can be read (" + readableFormatList() + ")" };
}

juce::String readableFormatList()
{
    return "WAV, AIFF, FLAC or Ogg Vorbis";
}

} // namespace quenvar::render

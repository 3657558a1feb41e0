#include "Source.h"

#include "ContainerFiles.h"
#include "Failure.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace quenvar::render
{
namespace
{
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

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (
        std::make_unique<ChunksHiddenFromJuce> (std::move (file), chunksJuceMustNotRead (input))));

    if (reader == nullptr)
        throw Failure { input.getFullPathName() + " is not an audio file that can be read (" + readableFormatList() +
                        ")" };

    return std::make_unique<FormatReaderSource> (std::move (reader), input);
}

juce::String readableFormatList()
{
    return "WAV, AIFF, FLAC or Ogg Vorbis";
}

} // namespace quenvar::render

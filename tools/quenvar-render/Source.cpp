#include "Source.h"

#include "ContainerFiles.h"
#include "Failure.h"
#include "Mpg123Format.h"
#include "SndfileFormat.h"
#include "StandardStreams.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace quenvar::render
{
namespace
{
    // A file, or standard input (file empty), that one of the readers decodes.
    class FormatReaderSource : public BlockSource
    {
    public:
        FormatReaderSource (std::unique_ptr<juce::AudioFormatReader> formatReader,
                            const juce::File& file,
                            const juce::String& inputName)
            : reader (std::move (formatReader)),
              sequential (dynamic_cast<SequentialReader*> (reader.get())),
              name (inputName)
        {
            stream.sampleRateHz = reader->sampleRate;
            stream.numChannels = static_cast<int> (reader->numChannels);
            stream.lengthInSamples = sequential == nullptr || sequential->isLengthKnown() ? reader->lengthInSamples
                                                                                          : StreamInfo::unknownLength;
            stream.metadata = readMetadata (file, *reader);

            // A damaged size in a WAV (RF64) or AIFF header can claim more samples than the file
            // holds, and JUCE's readers fill those with silence: the file's size bounds them.
            const auto bytesPerFrame = static_cast<juce::int64> (reader->bitsPerSample / 8 * reader->numChannels);
            const auto pcm = reader->getFormatName() == juce::WavAudioFormat().getFormatName() ||
                             reader->getFormatName() == juce::AiffAudioFormat().getFormatName();

            if (pcm && bytesPerFrame > 0 && file.existsAsFile())
                stream.lengthInSamples = std::min (stream.lengthInSamples, file.getSize() / bytesPerFrame);
        }

        const StreamInfo& info() const override
        {
            return stream;
        }

        int read (juce::AudioBuffer<float>& block) override
        {
            const auto length = stream.lengthKnown()
                                    ? static_cast<int> (std::min<juce::int64> (block.getNumSamples(),
                                                                               stream.lengthInSamples - position))
                                    : block.getNumSamples();

            if (length <= 0)
                return 0;

            // Our own readers say where the audio really ends, which a damaged header may put
            // well before the length it claims; JUCE's readers fill that with silence.
            if (sequential != nullptr)
            {
                const auto decoded = sequential->readNext (block, length);

                if (decoded < 0)
                    throw Failure { "cannot decode " + name + " after sample " + juce::String (position) };

                position += decoded;
                return decoded;
            }

            if (! reader->read (&block, 0, length, position, true, true))
                throw Failure { "cannot read " + name + " at sample " + juce::String (position) };

            position += length;
            return length;
        }

    private:
        std::unique_ptr<juce::AudioFormatReader> reader;
        SequentialReader* sequential;
        juce::String name;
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

    // By content: JUCE's readers first, then ours (libsndfile takes only what starts like one of
    // its formats, mpg123 what an MP3 decoder finds frames in), so that a file whose extension
    // does not say what it is is read too.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    formats.registerFormat (new SndfileAudioFormat (SndfileContainer::w64), false);
    formats.registerFormat (new Mpg123AudioFormat(), false);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (
        std::make_unique<ChunksHiddenFromJuce> (std::move (file), chunksJuceMustNotRead (input))));

    if (reader == nullptr)
        throw Failure { input.getFullPathName() + " is not an audio file that can be read (" + readableFormatList() +
                        ")" };

    return std::make_unique<FormatReaderSource> (std::move (reader), input, input.getFullPathName());
}

std::unique_ptr<BlockSource> openStandardInputSource()
{
    // A pipe cannot be rewound for a second guess, so the first bytes choose the decoder.
    const auto start = peekStandardInput (sndfileHeaderBytesToCheck);
    juce::String error;
    std::unique_ptr<SequentialReader> reader;

    if (looksLikeMp3 (start.getData(), start.getSize()))
        reader = Mpg123AudioFormat::openStandardInput (error);
    else if (startsLikeSndfileInput (start.getData(), start.getSize()))
        reader = SndfileReader::openStandardInput (error);
    else
        error = "standard input holds no audio that can be read from a pipe (WAV, W64, RF64, Ogg Opus or MP3)";

    if (reader == nullptr)
        throw Failure { error };

    return std::make_unique<FormatReaderSource> (std::move (reader), juce::File(), "standard input");
}

juce::String readableFormatList()
{
    return "WAV, RF64, W64, AIFF, FLAC, Ogg Vorbis, Ogg Opus or MP3";
}

} // namespace quenvar::render

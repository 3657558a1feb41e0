#include "Source.h"

#include "Failure.h"
#include "Mpg123Format.h"
#include "SndfileFormat.h"
#include "StandardStreams.h"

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

    // Standard input, read to its end whatever its header claimed.
    class StandardInputSource : public BlockSource
    {
    public:
        explicit StandardInputSource (std::unique_ptr<SequentialReader> pipeReader) : reader (std::move (pipeReader))
        {
            stream.sampleRateHz = reader->sampleRate;
            stream.numChannels = static_cast<int> (reader->numChannels);
        }

        const StreamInfo& info() const override
        {
            return stream;
        }

        int read (juce::AudioBuffer<float>& block) override
        {
            const auto length = reader->readNext (block, block.getNumSamples());

            if (length < 0)
                throw Failure { "cannot decode standard input after sample " + juce::String (position) };

            position += length;
            return length;
        }

    private:
        std::unique_ptr<SequentialReader> reader;
        StreamInfo stream;
        juce::int64 position = 0;
    };
} // namespace

std::unique_ptr<BlockSource> openSource (const juce::File& input)
{
    // JUCE's readers first, for the formats they know, chosen by the extension; then libsndfile
    // by content, which also reads a file whose extension does not say what it is.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    formats.registerFormat (new Mpg123AudioFormat(), false);
    formats.registerFormat (new SndfileAudioFormat (SndfileContainer::opus), false);
    formats.registerFormat (new SndfileAudioFormat (SndfileContainer::w64), false);
    formats.registerFormat (new SndfileAudioFormat (SndfileContainer::rf64), false);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (input));

    if (reader == nullptr)
        reader.reset (
            SndfileAudioFormat (SndfileContainer::w64).createReaderFor (input.createInputStream().release(), true));

    if (reader == nullptr)
        throw Failure { input.getFullPathName() + " is not an audio file that can be read (" + readableFormatList() +
                        ")" };

    return std::make_unique<FormatReaderSource> (std::move (reader), input);
}

std::unique_ptr<BlockSource> openStandardInputSource()
{
    // A pipe cannot be rewound for a second guess, so the first bytes choose the decoder.
    const auto start = peekStandardInput (4);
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

    return std::make_unique<StandardInputSource> (std::move (reader));
}

juce::String readableFormatList()
{
    return "WAV, RF64, W64, AIFF, FLAC, Ogg Vorbis, Ogg Opus or MP3";
}

} // namespace quenvar::render

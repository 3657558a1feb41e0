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
    // A file, or standard input, that one of the readers decodes.
    class FormatReaderSource : public BlockSource
    {
    public:
        FormatReaderSource (std::unique_ptr<juce::AudioFormatReader> formatReader, const juce::String& inputName)
            : reader (std::move (formatReader)),
              sequential (dynamic_cast<SequentialReader*> (reader.get())),
              name (inputName)
        {
            stream.sampleRateHz = reader->sampleRate;
            stream.numChannels = static_cast<int> (reader->numChannels);
            stream.lengthInSamples = sequential == nullptr || sequential->isLengthKnown() ? reader->lengthInSamples
                                                                                          : StreamInfo::unknownLength;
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
} // namespace

std::unique_ptr<BlockSource> openSource (const juce::File& input)
{
    // JUCE's readers first for the formats they know, chosen by the extension, then ours; then,
    // by content, libsndfile and mpg123, so that a file whose extension does not say what it is
    // is read too.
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
        reader.reset (Mpg123AudioFormat().createReaderFor (input.createInputStream().release(), true));

    if (reader == nullptr)
        throw Failure { input.getFullPathName() + " is not an audio file that can be read (" + readableFormatList() +
                        ")" };

    return std::make_unique<FormatReaderSource> (std::move (reader), input.getFullPathName());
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

    return std::make_unique<FormatReaderSource> (std::move (reader), "standard input");
}

juce::String readableFormatList()
{
    return "WAV, RF64, W64, AIFF, FLAC, Ogg Vorbis, Ogg Opus or MP3";
}

} // namespace quenvar::render

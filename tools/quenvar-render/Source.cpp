#include "Source.h"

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
} // namespace

std::unique_ptr<BlockSource> openSource (const juce::File& input)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (input));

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

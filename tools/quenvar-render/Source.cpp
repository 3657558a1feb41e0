#include "Source.h"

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
    auto stream = input.createInputStream();

    if (stream == nullptr)
        throw Failure { "cannot read the input " + input.getFullPathName() };

    return openSource (std::move (stream), input);
}

std::unique_ptr<BlockSource> openSource (std::unique_ptr<juce::InputStream> input, const juce::File& file)
{
    auto watched = std::make_unique<ReadProgressStream> (std::move (input));
    auto& watchedInput = *watched;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto start = watched->getPosition();

    // Each reader whose extension the file has takes its turn, as AudioFormatManager does for a
    // file; a reader that opens takes the stream over.
    for (auto* format : formats)
    {
        if (! format->canHandleFile (file))
            continue;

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

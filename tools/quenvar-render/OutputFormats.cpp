#include "OutputFormats.h"

#include "Failure.h"

namespace quenvar::render
{
namespace
{
    // The sink for one of JUCE's own formats, carrying the stream's metadata.
    template <typename Format>
    std::unique_ptr<BlockSink>
    makeJuceSink (const juce::File& target, const StreamInfo& stream, const RenderOptions& options)
    {
        auto format = std::make_unique<Format>();
        const auto description = format->getFormatName() + " with " + juce::String (stream.numChannels) +
                                 " channels at " + juce::String (stream.sampleRateHz, 0) + " Hz";

        return std::make_unique<FormatWriterSink> (
            target,
            description,
            std::make_unique<OutputEncoding> (
                std::move (format),
                SampleFormat { options.bitsPerSample, options.floatOutput, options.dither },
                stream.sampleRateHz,
                stream.numChannels,
                stream.metadata));
    }

    bool contains (const std::vector<int>& values, int value)
    {
        return std::find (values.begin(), values.end(), value) != values.end();
    }

    juce::String joinWithOr (const juce::StringArray& items)
    {
        if (items.size() < 2)
            return items.joinIntoString ("");

        auto allButLast = items;
        allButLast.remove (allButLast.size() - 1);
        return allButLast.joinIntoString (", ") + " or " + items[items.size() - 1];
    }
} // namespace

const std::vector<OutputFormat>& outputFormats()
{
    static const std::vector<OutputFormat> formats {
        { "wav", { ".wav" }, true, makeJuceSink<juce::WavAudioFormat>, { 16, 24, 32 } },
        { "aiff", { ".aiff", ".aif" }, false, makeJuceSink<juce::AiffAudioFormat>, { 16, 24 } },
        { "flac", { ".flac" }, false, makeJuceSink<juce::FlacAudioFormat>, { 16, 24 } },
        { "ogg", { ".ogg" }, false, makeJuceSink<juce::OggVorbisAudioFormat> },
    };
    return formats;
}

const OutputFormat* findOutputFormatByName (const juce::String& name)
{
    for (const auto& format : outputFormats())
        if (name.equalsIgnoreCase (format.name))
            return &format;

    return nullptr;
}

const OutputFormat* findOutputFormatForFile (const juce::File& file)
{
    const auto extension = file.getFileExtension();

    for (const auto& format : outputFormats())
        for (const auto* candidate : format.extensions)
            if (extension.equalsIgnoreCase (candidate))
                return &format;

    return nullptr;
}

juce::String checkSampleFormat (const OutputFormat& format, const RenderOptions& options)
{
    if (options.floatOutput && options.bitsPerSample)
        return "--float and --bits cannot be given together";

    if (options.floatOutput && ! format.writesFloat)
        return "--float writes 32-bit float WAV; the output must end in .wav";

    if (! options.bitsPerSample || contains (format.integerBits, *options.bitsPerSample))
        return {};

    if (format.integerBits.empty())
        return juce::String (format.name) + " has no bit depth; --bits is for WAV, AIFF and FLAC";

    juce::StringArray widths;

    for (const auto bits : format.integerBits)
        widths.add (juce::String (bits));

    return juce::String (format.name) + " cannot hold " + juce::String (*options.bitsPerSample) +
           "-bit samples; it takes " + joinWithOr (widths);
}

juce::String outputFormatNames()
{
    juce::StringArray names;

    for (const auto& format : outputFormats())
        names.add (format.name);

    return joinWithOr (names);
}

juce::String outputExtensionList()
{
    juce::StringArray extensions;

    for (const auto& format : outputFormats())
        extensions.add (format.extensions.front());

    return joinWithOr (extensions);
}

} // namespace quenvar::render

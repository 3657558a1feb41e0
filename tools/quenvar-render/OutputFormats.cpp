#include "OutputFormats.h"

#include "Failure.h"

namespace quenvar::render
{
namespace
{
    constexpr int oggQualityIndex = 6; // about 192 kbit/s for stereo

    // The sink for one of JUCE's own formats.
    template <typename Format>
    std::unique_ptr<BlockSink> makeJuceSink (const juce::File& target,
                                             const StreamInfo& stream,
                                             int bitsPerSample,
                                             int qualityIndex = 0,
                                             int feedSamples = 0)
    {
        Format format;
        const auto description = format.getFormatName() + " with " + juce::String (stream.numChannels) +
                                 " channels at " + juce::String (stream.sampleRateHz, 0) + " Hz";

        return std::make_unique<FormatWriterSink> (
            target,
            description,
            [&] (std::unique_ptr<juce::OutputStream>& output) -> juce::AudioFormatWriter*
            {
                auto* writer = format.createWriterFor (output.get(),
                                                       stream.sampleRateHz,
                                                       static_cast<unsigned int> (stream.numChannels),
                                                       bitsPerSample,
                                                       {},
                                                       qualityIndex);
                if (writer != nullptr)
                    output.release(); // the writer owns it now

                return writer;
            },
            feedSamples);
    }

    int pcmBits (const RenderOptions& options)
    {
        return options.floatOutput ? 32 : 24;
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
        { "wav",
          { ".wav" },
          true,
          [] (const juce::File& target, const StreamInfo& stream, const RenderOptions& options)
          { return makeJuceSink<juce::WavAudioFormat> (target, stream, pcmBits (options)); } },
        { "aiff",
          { ".aiff", ".aif" },
          false,
          [] (const juce::File& target, const StreamInfo& stream, const RenderOptions& options)
          { return makeJuceSink<juce::AiffAudioFormat> (target, stream, pcmBits (options)); } },
        { "flac",
          { ".flac" },
          false,
          [] (const juce::File& target, const StreamInfo& stream, const RenderOptions& options)
          { return makeJuceSink<juce::FlacAudioFormat> (target, stream, pcmBits (options)); } },
        { "ogg",
          { ".ogg" },
          false,
          [] (const juce::File& target, const StreamInfo& stream, const RenderOptions& options) {
              return makeJuceSink<juce::OggVorbisAudioFormat> (target, stream, 16, oggQualityIndex, options.blockSize);
          } },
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

/*
 * Turns the user's choice of output format and sample width into a sink that writes it. One static
 * table holds a row per format, and the lookups, the width check and the lists for messages all
 * read it, so a new row reaches them without further code. A caller finds its row by name or by
 * file extension, then calls the row's maker, which wraps a JUCE format writer in a
 * FormatWriterSink.
 */
#include "OutputFormats.h"

#include "Failure.h"

namespace quenvar::render
{
namespace
{
    constexpr int oggQualityIndex = 6; // about 192 kbit/s for stereo

    // The sink for one of JUCE's own formats, with the options' sample width and the stream's
    // metadata.
    template <typename Format>
    std::unique_ptr<BlockSink> makeJuceSink (const juce::File& target,
                                             const StreamInfo& stream,
                                             const RenderOptions& options,
                                             int qualityIndex = 0,
                                             int feedSamples = 0)
    {
        Format format;
        const auto description = format.getFormatName() + " with " + juce::String (stream.numChannels) +
                                 " channels at " + juce::String (stream.sampleRateHz, 0) + " Hz";
        auto encoding = std::make_unique<OutputEncoding> (
            format,
            SampleFormat { options.bitsPerSample, options.floatOutput, options.dither },
            stream.sampleRateHz,
            stream.numChannels,
            stream.metadata);
        // Refers to the object and not to the pointer, so it stays usable inside the lambda after
        // encoding has been moved from.
        const auto& settings = *encoding;

        // The lambda captures locals by reference, which holds because FormatWriterSink calls it
        // during construction and not later.
        return std::make_unique<FormatWriterSink> (
            target,
            description,
            std::move (encoding),
            [&] (std::unique_ptr<juce::OutputStream>& output) -> juce::AudioFormatWriter*
            {
                auto* writer = format.createWriterFor (output.get(),
                                                       stream.sampleRateHz,
                                                       static_cast<unsigned int> (stream.numChannels),
                                                       settings.writerBitsPerSample(),
                                                       settings.writerMetadata(),
                                                       qualityIndex);
                // When JUCE returns no writer the stream is still the caller's, whose pointer
                // closes it; releasing it then would leak it.
                if (writer != nullptr)
                    output.release(); // the writer owns it now

                return writer;
            },
            feedSamples);
    }

    bool contains (const std::vector<int>& values, int value)
    {
        return std::find (values.begin(), values.end(), value) != values.end();
    }

    // Joins for a sentence: 16, 24, 32 becomes "16, 24 or 32". A single item comes back alone and
    // an empty list gives an empty string.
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
    // Built on the first call and kept until the program ends, so the pointers that the find
    // functions return stay valid. The first extension of a row is the one shown in messages.
    static const std::vector<OutputFormat> formats {
        { "wav",
          { ".wav" },
          true,
          [] (const juce::File& target, const StreamInfo& stream, const RenderOptions& options)
          { return makeJuceSink<juce::WavAudioFormat> (target, stream, options); },
          { 16, 24, 32 } },
        { "aiff",
          { ".aiff", ".aif" },
          false,
          [] (const juce::File& target, const StreamInfo& stream, const RenderOptions& options)
          { return makeJuceSink<juce::AiffAudioFormat> (target, stream, options); },
          { 16, 24 } },
        { "flac",
          { ".flac" },
          false,
          [] (const juce::File& target, const StreamInfo& stream, const RenderOptions& options)
          { return makeJuceSink<juce::FlacAudioFormat> (target, stream, options); },
          { 16, 24 } },
        { "ogg",
          { ".ogg" },
          false,
          [] (const juce::File& target, const StreamInfo& stream, const RenderOptions& options) {
              // The block size goes in as feedSamples, so the encoder gets at most that many
              // samples per call, however long the buffer handed to the sink. The row ends here
              // without integer widths, which makes checkSampleFormat turn down --bits.
              return makeJuceSink<juce::OggVorbisAudioFormat> (target,
                                                               stream,
                                                               options,
                                                               oggQualityIndex,
                                                               options.blockSize);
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

// The extension comes with its dot, as in the table, and case does not matter: "Take.AIF" finds
// the aiff row. A file without an extension matches no row and gives null.
const OutputFormat* findOutputFormatForFile (const juce::File& file)
{
    const auto extension = file.getFileExtension();

    for (const auto& format : outputFormats())
        for (const auto* candidate : format.extensions)
            if (extension.equalsIgnoreCase (candidate))
                return &format;

    return nullptr;
}

SampleFormat sampleFormatOf (const RenderOptions& options)
{
    return { options.bitsPerSample, options.floatOutput, options.dither };
}

// Returns the complaint to show, or an empty string when the format can hold the samples asked
// for.
juce::String checkSampleFormat (const OutputFormat& format, const RenderOptions& options)
{
    if (options.floatOutput && options.bitsPerSample)
        return "--float and --bits cannot be given together";

    // The text names .wav outright, so it must change if another row starts to write float.
    if (options.floatOutput && ! format.writesFloat)
        return "--float writes 32-bit float WAV; the output must end in .wav";

    // No --bits is fine for every format. That test comes first because the optional may be read
    // only when it holds a value.
    if (! options.bitsPerSample || contains (format.integerBits, *options.bitsPerSample))
        return {};

    if (format.integerBits.empty())
        return juce::String (format.name) + " has no bit depth; --bits is for WAV, AIFF and FLAC";

    juce::StringArray widths;

    for (const auto bits : format.integerBits)
        widths.add (juce::String (bits));

    // For 32 bits in FLAC this reads "flac cannot hold 32-bit samples; it takes 16 or 24".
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

    // Taking the front relies on each row having at least one extension.
    for (const auto& format : outputFormats())
        extensions.add (format.extensions.front());

    return joinWithOr (extensions);
}

} // namespace quenvar::render

/*
 * Holds the table of formats the tool can write, and answers from it what a set of output settings
 * means. The check functions return an empty string or a message for the user, and the lookups
 * return pointers into the table. makeOutputSink resolves the target and then picks a sink: the
 * format's own writer, or a codec sink whose settings codecSettingsFor assembles. The checks on
 * codec, bitrate and sample format are not repeated when a sink is made, so callers run them
 * beforehand.
 */
#include "output/OutputFormats.h"

#include "base/Failure.h"
#include "metadata/Metadata.h"
#include "output/PcmSink.h"

#include <unistd.h>

namespace quenvar::render
{
namespace
{
    bool contains (const std::vector<int>& values, int value)
    {
        return std::find (values.begin(), values.end(), value) != values.end();
    }

    // The little-endian PCM encoder for a width: "pcm_s24le".
    const char* pcmEncoder (const OutputSettings& written)
    {
        // Asked first because bitsPerSampleOf also gives 32 for floats, which would choose the
        // 32-bit integer encoder below.
        if (written.floatOutput)
            return "pcm_f32le";

        switch (bitsPerSampleOf (sampleFormatOf (written)))
        {
            case 16:
                return "pcm_s16le";
            case 32:
                return "pcm_s32le";
            default:
                return "pcm_s24le";
        }
    }

    using Coding = std::function<CodecDescription (double sampleRateHz, const OutputSettings& written)>;

    // A coding that is the same at every rate and with every setting.
    Coding always (const CodecDescription& description)
    {
        // The description is captured by value, as the table passes a temporary that is gone by
        // the time the coding is called.
        return [description] (double, const OutputSettings&) { return description; };
    }

    // PCM of the width the settings ask for.
    Coding pcm (const char* muxer, std::vector<std::pair<juce::String, juce::String>> options = {})
    {
        // Only the pointer to muxer is kept, so it must outlive the table, as a string literal
        // does. The width is read from the settings at each call.
        return [=] (double, const OutputSettings& written) -> CodecDescription {
            return { muxer, pcmEncoder (written), "PCM", options };
        };
    }

    // The bitrates in kbit/s that MP3 allows at a sample rate: 44100 Hz gives 32 to 320, 22050 Hz
    // gives 8 to 160 and 11025 Hz gives 8 to 64. The channel count plays no part.
    BitrateRange mp3Bitrates (double rateHz, int)
    {
        if (rateHz >= 32000.0) // MPEG-1
            return { 32, 320 };

        if (rateHz >= 16000.0) // MPEG-2
            return { 8, 160 };

        return { 8, 64 }; // MPEG-2.5
    }

    // The range grows with the channels: 6 to 256 kbit/s for mono, 12 to 512 for stereo.
    BitrateRange opusBitrates (double, int numChannels)
    {
        return { 6 * numChannels, 256 * numChannels };
    }

    constexpr int defaultMp3BitrateKbps = 128;
    constexpr int defaultOpusBitrateKbps = 96;
    constexpr int defaultAacBitrateKbps = 128;
    constexpr int vorbisQuality = 6;       // about 192 kbit/s for stereo
    constexpr int opusCodedRateHz = 48000; // of 8, 12, 16, 24 and 48 kHz, where others are resampled, as opusenc does

    // The index in front, so that a player can start before the download ends; the edit list
    // that records the encoder's delay in samples, where the default of 1000 a second rounds it
    // to milliseconds.
    CodecDescription m4a (double sampleRateHz, const OutputSettings& written)
    {
        // With the timescale equal to the sample rate, one tick is one sample: 44100 ticks a
        // second at 44100 Hz.
        const std::vector<std::pair<juce::String, juce::String>> options {
            { "movflags", "+faststart" },
            { "movie_timescale", juce::String (juce::roundToInt (sampleRateHz)) }
        };

        // Every other name, and none at all, falls through to AAC, which agrees with chosenCodec
        // as long as aac stays the first codec in the m4a entry.
        if (written.codecName.equalsIgnoreCase ("alac"))
            return { "ipod", "alac", "ALAC", options };

        return { "ipod", "aac", "AAC", options, defaultAacBitrateKbps };
    }

    std::vector<std::pair<juce::String, juce::String>>
    tagsFor (const OutputFormat& format, const AudioMetadata& metadata, double sampleRateHz)
    {
        if (format.tags == TagStyle::vorbisComments)
            return vorbisComments (metadata, sampleRateHz);

        return plainTags (metadata);
    }

    // The encoding, at the rate coded (for the coding history), is shared with the rounding that
    // makes a lossless codec's integers.
    CodecSinkSettings
    codecSettingsFor (const OutputFormat& format, const StreamInfo& stream, const OutputSettings& written)
    {
        // Called only for formats with a coding, since format.coding is called without a test and
        // an empty std::function throws.
        CodecSinkSettings settings;
        settings.sampleRateHz = stream.sampleRateHz;
        settings.numChannels = stream.numChannels;
        settings.codec = format.coding (stream.sampleRateHz, written);
        settings.bitrateKbps = written.bitrateKbps;

        const auto lossy = isLossy (format, written);
        // Shared because the toIntegers function below goes on using the encoding after this
        // function returns, and a std::function must be copyable while OutputEncoding, which owns
        // its quantiser, is not.
        const auto encoding = std::make_shared<OutputEncoding> (settings.codec.name,
                                                                lossy,
                                                                sampleFormatOf (written),
                                                                codedSampleRateHz (settings.codec, stream.sampleRateHz),
                                                                stream.numChannels,
                                                                stream.metadata);
        settings.description = encoding->describe();
        // The tags are made from the encoding's metadata, which has this render recorded, and not
        // from the stream's. They take the stream's own rate, where the encoding was given the
        // rate the codec codes at.
        settings.tags = tagsFor (format, encoding->metadata(), stream.sampleRateHz);

        // For lossy and float output toIntegers stays empty, and bitsPerSample keeps its default.
        if (! lossy && ! written.floatOutput)
        {
            settings.bitsPerSample = encoding->bitsPerSample();
            settings.toIntegers = [encoding] (const juce::AudioBuffer<float>& block, int numSamples)
            { return encoding->integersOf (block, numSamples); };
        }

        return settings;
    }

    // AIFF's chunk sizes are 32 bits (its writer refuses to pass them); the WAV writer switches
    // to RF64 past them by itself.
    constexpr juce::int64 aiffLargestDataBytes = 0xffffffffLL - 64;

    // The codec the settings name, or the format's first when they name none. It is nullptr for a
    // format without a codec list, such as wav, and for a name the format does not offer. The
    // pointer leads into the format, so it lives as long as that does.
    const OutputCodec* chosenCodec (const OutputFormat& format, const OutputSettings& written)
    {
        for (const auto& codec : format.codecs)
            if (written.codecName.isEmpty() || written.codecName.equalsIgnoreCase (codec.name))
                return &codec;

        return nullptr;
    }

    // "wav", or "m4a coded as alac" for a format of several codings.
    juce::String describeCoding (const OutputFormat& format, const OutputSettings& written)
    {
        const auto* codec = chosenCodec (format, written);
        return juce::String (format.name) + (codec != nullptr ? juce::String (" coded as ") + codec->name : "");
    }

    // Three items read "16, 24 or 32", two read "16 or 24", and a single one stands alone. An
    // empty list gives an empty string.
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
    // Made on the first call and never changed, so the pointers and references that the lookups
    // hand out stay valid. The entries fill OutputFormat by position, so a new member in the
    // middle of that struct shifts every value after it. An empty list of integer bits is what
    // marks a coding as lossy; for a format with codecs, the codec's own list counts instead. The
    // order here is the order in which names appear in messages.
    static const std::vector<OutputFormat> formats {
        { "wav", { ".wav" }, true, { 16, 24, 32 }, true, 0, {}, {}, TagStyle::plain, makeWavSink },
        { "aiff",
          { ".aiff", ".aif" },
          false,
          { 16, 24 },
          false,
          aiffLargestDataBytes,
          {},
          {},
          TagStyle::plain,
          makeAiffSink },
        { "flac",
          { ".flac" },
          false,
          { 16, 24 },
          true,
          0,
          {},
          always ({ "flac", "flac", "FLAC" }),
          TagStyle::vorbisComments },
        { "ogg",
          { ".ogg" },
          false,
          {},
          true,
          0,
          {},
          always ({ "ogg", "libvorbis", "Ogg Vorbis", {}, 0, vorbisQuality }),
          TagStyle::vorbisComments },
        { "mp3",
          { ".mp3" },
          false,
          {},
          true,
          0,
          {},
          always ({ "mp3", "libmp3lame", "MP3", {}, defaultMp3BitrateKbps, {}, 0, mp3Bitrates }) },
        { "opus",
          { ".opus" },
          false,
          {},
          true,
          0,
          {},
          always ({ "opus", "libopus", "Opus", {}, defaultOpusBitrateKbps, {}, opusCodedRateHz, opusBitrates }),
          TagStyle::vorbisComments },
        { "m4a",
          { ".m4a" },
          false,
          {},
          false, // its index follows the audio
          0,
          { { "aac", {}, true }, { "alac", { 16, 24 }, false } },
          m4a },
        { "w64", { ".w64" }, true, { 16, 24, 32 }, false, 0, {}, pcm ("w64") },
        { "rf64", { ".rf64" }, true, { 16, 24, 32 }, false, 0, {}, pcm ("wav", { { "rf64", "always" } }) },
    };
    return formats;
}

std::unique_ptr<BlockSink> makeFileSink (const OutputFormat& format,
                                         const juce::File& target,
                                         const StreamInfo& stream,
                                         const OutputSettings& written)
{
    // Only wav and aiff have a writer of their own; the others must have a coding, which the codec
    // settings call.
    if (format.ownFileSink != nullptr)
        return format.ownFileSink (target, stream, sampleFormatOf (written));

    return makeCodecSink (target, codecSettingsFor (format, stream, written));
}

std::unique_ptr<BlockSink>
makeOutputSink (const OutputFormat& format, const StreamInfo& stream, const OutputSettings& written)
{
    // Standard output wins over any file named in the settings. Both go through findOutputTarget,
    // so naming /dev/stdout as the file comes to the same thing.
    const auto target =
        written.toStandardOutput ? findOutputTarget (standardOutputName()) : findOutputTarget (written.file);

    if (! target.streams())
        return makeFileSink (format, target.file, stream, written);

    // Asked before the stream is opened, so that a refused format neither waits for a pipe's
    // reader nor connects to a socket.
    if (auto problem = checkStreamable (format, target); problem.isNotEmpty())
        throw Failure { problem, exitBadCommand };

    if (! format.coding) // of the tool's own writers' formats only WAV streams
        return makeWavSink (openAudioStream (target), stream, sampleFormatOf (written));

    return makeCodecSink (openAudioStream (target), codecSettingsFor (format, stream, written));
}

juce::String checkStreamable (const OutputFormat& format, const OutputTarget& target)
{
    // A regular file passes whatever the format, since the writer can seek back in it.
    if (! target.streams() || format.streams)
        return {};

    return juce::String ("cannot write ") + format.name + " to " + target.describe() +
           ", as it must go back to finish its header; use wav, flac, ogg, opus or mp3";
}

std::unique_ptr<StreamedOutput> openAudioStream (const OutputTarget& target)
{
    auto output = std::make_unique<StreamedOutput> (target);

    // Tested on the open descriptor, so that it covers standard output and a terminal device named
    // by path alike. When this throws, output goes out of scope and closes what it opened.
    if (isatty (output->descriptor()) != 0)
        throw Failure { target.describe() + " is a terminal; send the audio into a file or a pipe", exitBadCommand };

    return output;
}

juce::String checkOutputFits (const OutputFormat& format, const StreamInfo& stream, const OutputSettings& written)
{
    // Without a limit or a known length there is nothing to compare, so the output is let through
    // here.
    if (format.largestDataBytes == 0 || ! stream.lengthKnown())
        return {};

    // Stereo at 24 bits and 48 kHz takes 2 * 3 * 48000 = 288000 bytes a second, so AIFF holds a
    // little over 4 hours of it. Five hours would be 5184000000 bytes, reported as 5.2 GB.
    const auto bytes = stream.lengthInSamples * stream.numChannels * (bitsPerSampleOf (sampleFormatOf (written)) / 8);

    if (bytes <= format.largestDataBytes)
        return {};

    return juce::String (format.name) + " holds at most 4 GB of audio and this output would take " +
           juce::String (static_cast<double> (bytes) / 1.0e9, 1) +
           " GB; write wav (RF64 past 4 GB), w64 or flac instead";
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
    // The extension comes with its dot, as the table has it. A file without one matches no entry.
    const auto extension = file.getFileExtension();

    for (const auto& format : outputFormats())
        for (const auto* candidate : format.extensions)
            if (extension.equalsIgnoreCase (candidate))
                return &format;

    return nullptr;
}

SampleFormat sampleFormatOf (const OutputSettings& written)
{
    // In the order of SampleFormat's members. The bits stay unset when not given, so that
    // bitsPerSampleOf alone supplies the default.
    return { written.bitsPerSample, written.floatOutput, written.dither };
}

juce::String checkSampleFormat (const OutputFormat& format, const OutputSettings& written)
{
    // Past this test float output has no bits given, so if the format takes floats it is accepted
    // by the test on the integer widths.
    if (written.floatOutput && written.bitsPerSample)
        return "--float and --bits cannot be given together";

    if (written.floatOutput && ! format.writesFloat)
        return "--float writes 32-bit float WAV; the output must end in .wav";

    const auto& integerBits = integerBitsOf (format, written);

    if (! written.bitsPerSample || contains (integerBits, *written.bitsPerSample))
        return {};

    // An empty list means a lossy coding, which has no width to offer in the message.
    if (integerBits.empty())
        return describeCoding (format, written) + " has no bit depth; --bits is for WAV, AIFF, FLAC and ALAC";

    juce::StringArray widths;

    for (const auto bits : integerBits)
        widths.add (juce::String (bits));

    return juce::String (format.name) + " cannot hold " + juce::String (*written.bitsPerSample) +
           "-bit samples; it takes " + joinWithOr (widths);
}

// Searches every format, whatever the output is to be; checkCodec then tells whether the chosen
// format offers it.
const OutputCodec* findOutputCodec (const juce::String& name)
{
    for (const auto& format : outputFormats())
        for (const auto& codec : format.codecs)
            if (name.equalsIgnoreCase (codec.name))
                return &codec;

    return nullptr;
}

juce::String checkCodec (const OutputFormat& format, const OutputSettings& written)
{
    if (written.codecName.isEmpty() || chosenCodec (format, written) != nullptr)
        return {};

    // Gathers the formats that do offer the codec: alac asked of flac gives "--codec alac applies
    // to m4a output, not to flac". The name should be one that findOutputCodec knows, or this list
    // stays empty and the message names no format.
    juce::StringArray offering;

    for (const auto& other : outputFormats())
        for (const auto& codec : other.codecs)
            if (written.codecName.equalsIgnoreCase (codec.name))
                offering.add (other.name);

    return "--codec " + written.codecName.toLowerCase() + " applies to " + joinWithOr (offering) + " output, not to " +
           format.name;
}

const std::vector<int>& integerBitsOf (const OutputFormat& format, const OutputSettings& written)
{
    // A codec's widths replace the format's: m4a lists none itself, yet gives 16 and 24 with alac.
    // An unknown codec name falls back to the format's list, so checkCodec belongs before this.
    const auto* codec = chosenCodec (format, written);
    return codec != nullptr ? codec->integerBits : format.integerBits;
}

bool isLossy (const OutputFormat& format, const OutputSettings& written)
{
    // Follows the codec chosen, so m4a is lossy as aac and lossless as alac.
    return integerBitsOf (format, written).empty();
}

juce::String checkBitrate (const OutputFormat& format, const OutputSettings& written)
{
    const auto* codec = chosenCodec (format, written);
    const juce::String name (format.name);

    // A format with codecs goes by the chosen codec's flag, the others by name. Ogg is refused, as
    // its entry codes at a fixed quality. Only whether a bitrate applies is judged here, not its
    // size.
    if (written.bitrateKbps == 0 || (codec != nullptr ? codec->takesBitrate : name == "mp3" || name == "opus"))
        return {};

    return "--bitrate applies to mp3, opus and aac in m4a output, not to " + describeCoding (format, written);
}

juce::String outputCodecNames()
{
    juce::StringArray names;

    for (const auto& format : outputFormats())
        for (const auto& codec : format.codecs)
            names.add (codec.name);

    return joinWithOr (names);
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

    // The first extension stands for the format, so .aif is accepted but not listed.
    for (const auto& format : outputFormats())
        extensions.add (format.extensions.front());

    return joinWithOr (extensions);
}

} // namespace quenvar::render

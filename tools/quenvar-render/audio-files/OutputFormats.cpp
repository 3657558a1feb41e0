/*
 * Holds the table of formats the tool can write and turns a chosen format into a sink for its
 * audio. The find functions pick a table entry, the check functions return an error text or an
 * empty string, and makeOutputSink() then takes the entry's file route or its stream route. On
 * both routes a sink pairs an OutputEncoding, which rounds and dithers, with a JUCE writer that
 * codes the result. Problems met while opening or writing are thrown as Failure, whereas the
 * checks leave it to the caller to act on their text.
 */
#include "audio-files/OutputFormats.h"

#include "base/Failure.h"
#include "audio-files/Resampler.h"
#include "audio-files/SndfileFormat.h"
#include "audio-files/StandardStreams.h"
#include "audio-files/WavPcmWriter.h"

#include <type_traits>

#include <unistd.h>


namespace quenvar::render
{
namespace
{
    constexpr int oggQualityIndex = 6; // about 192 kbit/s for stereo

    // The sink for one of JUCE's own formats, with the sample width asked for and the stream's
    // metadata.
    template <typename Format>
    std::unique_ptr<BlockSink> makeJuceSink (const juce::File& target,
                                             const StreamInfo& stream,
                                             const OutputSettings& written,
                                             int qualityIndex = 0,
                                             int feedSamples = 0)
    {
        // The writer-making lambda below captures this object and the other locals by reference,
        // so it must be called before this function returns and not be kept for later.
        Format format;
        const auto description = format.getFormatName() + " with " + juce::String (stream.numChannels) +
                                 " channels at " + juce::String (stream.sampleRateHz, 0) + " Hz";
        auto encoding = std::make_unique<OutputEncoding> (
            format,
            SampleFormat { written.bitsPerSample, written.floatOutput, written.dither },
            stream.sampleRateHz,
            stream.numChannels,
            stream.metadata);
        // Bound before the encoding is moved into the sink. Moving a unique_ptr leaves the object
        // where it is, so the reference still holds inside the lambda as long as the sink keeps
        // the encoding alive.
        const auto& settings = *encoding;

        return std::make_unique<FormatWriterSink> (
            target,
            description,
            std::move (encoding),
            [&] (std::unique_ptr<juce::OutputStream>& output) -> juce::AudioFormatWriter*
            {
                // Integer WAV: the same bytes as JUCE's writer, packed many samples at a time.
                if constexpr (std::is_same_v<Format, juce::WavAudioFormat>)
                {
                    // Float WAV skips this branch and takes JUCE's writer below, as WavPcmWriter
                    // is used here for integer samples.
                    if (! written.floatOutput)
                    {
                        auto pcm = WavPcmWriter::create (output.get(),
                                                         stream.sampleRateHz,
                                                         stream.numChannels,
                                                         settings.writerBitsPerSample(),
                                                         settings.writerMetadata());
                        // Ownership passes on success alone. After a null result output still
                        // holds the stream and deletes it, so releasing it regardless would leak
                        // it.
                        if (pcm != nullptr)
                            output.release(); // the writer owns it now

                        return pcm.release();
                    }
                }

                auto* writer = format.createWriterFor (output.get(),
                                                       stream.sampleRateHz,
                                                       static_cast<unsigned int> (stream.numChannels),
                                                       settings.writerBitsPerSample(),
                                                       settings.writerMetadata(),
                                                       qualityIndex);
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

    // The encoding (sample width, dither, metadata) of an output that libsndfile writes.
    std::unique_ptr<OutputEncoding>
    encodingFor (juce::AudioFormat& format, double codedRate, const StreamInfo& stream, const OutputSettings& written)
    {
        // The rate given is the coded one, not the render's: for Opus from a 44100 Hz render the
        // metadata is prepared for 48000 Hz, which matches the samples in the file.
        return std::make_unique<OutputEncoding> (format,
                                                 sampleFormatOf (written),
                                                 codedRate,
                                                 stream.numChannels,
                                                 stream.metadata);
    }

    // The tags go in as plain keys (title, artist, ...), which the libsndfile writer sets.
    SndfileWriteSettings sndfileSettings (const OutputSettings& written, const OutputEncoding& encoding)
    {
        SndfileWriteSettings settings;
        settings.bitrateKbps = written.bitrateKbps;
        // Taken from the encoding rather than from written, whose width is optional, so the
        // default of 24 or the lossy width is already settled.
        settings.bitsPerSample = encoding.writerBitsPerSample();
        settings.floatSamples = written.floatOutput;
        settings.tags = encoding.writerMetadata();
        return settings;
    }

    // Opus is coded at 8, 12, 16, 24 or 48 kHz only: other renders are resampled to 48 kHz, as
    // opusenc and ffmpeg do.
    double codedRateFor (SndfileContainer container, double sampleRate)
    {
        // Rounded just for the lookup. A 24000 Hz Opus render stays at 24000, one at 44100 or
        // 96000 becomes 48000, and other containers get their own rate back unchanged.
        const auto rate = juce::roundToInt (sampleRate);

        if (container != SndfileContainer::opus ||
            juce::Array<int> { 8000, 12000, 16000, 24000, 48000 }.contains (rate))
            return sampleRate;

        return 48000.0;
    }

    std::unique_ptr<juce::AudioFormatWriter> resampledFrom (double renderRate,
                                                            std::unique_ptr<juce::AudioFormatWriter> writer)
    {
        // The writer runs at the coded rate and the caller feeds it at renderRate. When they are
        // equal the writer goes back as it is, with no resampling stage in front.
        if (writer->getSampleRate() == renderRate)
            return writer;

        juce::String error;
        auto resampling = resamplingInto (std::move (writer), renderRate, error);

        // A null result means resampling could not be set up, with the reason in error. The writer
        // was already moved into the call, so there is no falling back to it here.
        if (resampling == nullptr)
            throw Failure { error };

        return resampling;
    }

    // A sink for one of the containers libsndfile writes (MP3, Opus, W64, RF64).
    std::unique_ptr<BlockSink> makeSndfileSink (SndfileContainer container,
                                                const juce::File& target,
                                                const StreamInfo& stream,
                                                const OutputSettings& written)
    {
        SndfileAudioFormat format (container);
        const auto codedRate = codedRateFor (container, stream.sampleRateHz);
        auto encoding = encodingFor (format, codedRate, stream, written);
        // Read from the encoding while this function still holds it; the move into the sink below
        // leaves the local pointer null.
        const auto settings = sndfileSettings (written, *encoding);
        juce::String error;

        return std::make_unique<FormatWriterSink> (
            target,
            format.getFormatName(),
            std::move (encoding),
            [&] (std::unique_ptr<juce::OutputStream>& output) -> juce::AudioFormatWriter*
            {
                auto writer = format.createWriter (output.get(), codedRate, stream.numChannels, settings, error);

                // Thrown rather than returned as null, so that libsndfile's own reason reaches the
                // user. The stream has not been released yet and output still owns it.
                if (writer == nullptr)
                    throw Failure { error };

                // Must come before resampledFrom(), which can throw. By then the writer owns the
                // stream and deletes it while unwinding, so output must have let go or the stream
                // would be deleted twice.
                output.release(); // the writer owns it now
                return resampledFrom (stream.sampleRateHz, std::move (writer)).release();
            });
    }

    // A streamed output: the writer's own flush at the end is all that commit() does, as there
    // is no file to rename. The encoding rounds and dithers as for a file; the metadata that
    // needs a closed file (iXML, FLAC's comments) cannot follow.
    class StreamSink : public BlockSink
    {
    public:
        StreamSink (std::unique_ptr<StreamedOutput> outputToUse,
                    std::unique_ptr<OutputEncoding> encodingToUse,
                    std::unique_ptr<juce::AudioFormatWriter> writerToUse)
            : output (std::move (outputToUse)), encoding (std::move (encodingToUse)), writer (std::move (writerToUse))
        {
        }

        // Must not be called after commit(), which leaves the writer null. A write that fails
        // usually means the reading end has gone, so it ends the render by throwing.
        void write (const juce::AudioBuffer<float>& block) override
        {
            if (! encoding->write (*writer, block, block.getNumSamples()))
                throw Failure { "cannot write to " + output->target().describe() + " (was it closed?)" };
        }

        void commit() override
        {
            // Destroying the writer is what makes it finish its output, so this has to happen
            // while the descriptor is still open.
            writer.reset();
        }

        juce::String describe() const override
        {
            return encoding->describe();
        }

    private:
        std::unique_ptr<StreamedOutput> output; // outlives the writer, which writes into it
        std::unique_ptr<OutputEncoding> encoding;
        // Declared last so that it is destroyed first: without a commit(), the writer still goes
        // before the output it writes into.
        std::unique_ptr<juce::AudioFormatWriter> writer;
    };

    std::unique_ptr<BlockSink>
    makeStreamedWavSink (const StreamInfo& stream, const OutputSettings& written, std::unique_ptr<StreamedOutput> output)
    {
        juce::WavAudioFormat wav;
        auto encoding = encodingFor (wav, stream.sampleRateHz, stream, written);
        auto bytes = std::make_unique<DescriptorOutputStream> (output->descriptor());
        // The length is handed over at the start because a WAV header comes ahead of the samples
        // and a pipe cannot be rewound to fill it in afterwards.
        auto writer = createStreamingWavWriter (bytes.get(),
                                                stream.sampleRateHz,
                                                stream.numChannels,
                                                encoding->writerBitsPerSample(),
                                                written.floatOutput,
                                                stream.lengthInSamples);
        if (writer == nullptr)
            throw Failure { "cannot write WAV with " + juce::String (stream.numChannels) + " channels to " +
                            output->target().describe() };

        bytes.release(); // the writer owns it now
        return std::make_unique<StreamSink> (std::move (output), std::move (encoding), std::move (writer));
    }

    std::function<std::unique_ptr<BlockSink> (const StreamInfo&, const OutputSettings&, std::unique_ptr<StreamedOutput>)>
    streamedThroughSndfile (SndfileContainer container)
    {
        // The container is captured by value, as the returned function sits in the format table
        // long after this call has ended.
        return [container] (const StreamInfo& stream,
                            const OutputSettings& written,
                            std::unique_ptr<StreamedOutput> output)
        {
            SndfileAudioFormat format (container);
            const auto codedRate = codedRateFor (container, stream.sampleRateHz);
            auto encoding = encodingFor (format, codedRate, stream, written);
            juce::String error;
            auto writer = format.createStreamWriter (output->descriptor(),
                                                     codedRate,
                                                     stream.numChannels,
                                                     sndfileSettings (written, *encoding),
                                                     error);
            if (writer == nullptr)
                throw Failure { error };

            // If resampledFrom() throws, output and encoding are still held by this lambda and are
            // freed by it, since std::move alone transfers nothing until the sink's constructor
            // runs. Samples pass through the encoding before the resampler. Opus is the one
            // container given another rate, and being lossy it has no quantiser, so dithered
            // samples are not resampled.
            return std::unique_ptr<BlockSink> (
                std::make_unique<StreamSink> (std::move (output),
                                              std::move (encoding),
                                              resampledFrom (stream.sampleRateHz, std::move (writer))));
        };
    }

    template <SndfileContainer container>
    std::unique_ptr<BlockSink>
    fileThroughSndfile (const juce::File& target, const StreamInfo& stream, const OutputSettings& written)
    {
        return makeSndfileSink (container, target, stream, written);
    }

    // AIFF's chunk sizes are 32 bits; JUCE's WAV writer switches to RF64 past them by itself.
    constexpr juce::int64 aiffLargestDataBytes = 0xffffffffLL - 64;

    juce::String joinWithOr (const juce::StringArray& items)
    {
        // Handles none and one, where there is nothing to put "or" between. Otherwise 16, 24, 32
        // becomes "16, 24 or 32" and 16, 24 becomes "16 or 24".
        if (items.size() < 2)
            return items.joinIntoString ("");

        auto allButLast = items;
        allButLast.remove (allButLast.size() - 1);
        return allButLast.joinIntoString (", ") + " or " + items[items.size() - 1];
    }
} // namespace

const std::vector<OutputFormat>& outputFormats()
{
    // Built once, on first use, and not changed afterwards, so the pointers the find functions
    // return stay valid while the program runs. An entry gives the name, extensions, whether float
    // is allowed, the file sink, the integer widths, the stream sink and the largest data size. An
    // empty width list means the format has no bit depth, an empty stream sink that it needs a
    // real file, and a size of 0 that no limit is checked.
    static const std::vector<OutputFormat> formats {
        { "wav",
          { ".wav" },
          true,
          [] (const juce::File& target, const StreamInfo& stream, const OutputSettings& written)
          { return makeJuceSink<juce::WavAudioFormat> (target, stream, written); },
          { 16, 24, 32 },
          makeStreamedWavSink },
        { "aiff",
          { ".aiff", ".aif" },
          false,
          [] (const juce::File& target, const StreamInfo& stream, const OutputSettings& written)
          { return makeJuceSink<juce::AiffAudioFormat> (target, stream, written); },
          { 16, 24 },
          {},
          aiffLargestDataBytes },
        { "flac",
          { ".flac" },
          false,
          [] (const juce::File& target, const StreamInfo& stream, const OutputSettings& written)
          { return makeJuceSink<juce::FlacAudioFormat> (target, stream, written); },
          { 16, 24 },
          streamedThroughSndfile (SndfileContainer::flac) },
        { "ogg",
          { ".ogg" },
          false,
          [] (const juce::File& target, const StreamInfo& stream, const OutputSettings& written) {
              // Ogg Vorbis is the one JUCE format here with a quality setting, and the one that
              // passes on feedSamples; the others leave both at 0.
              return makeJuceSink<juce::OggVorbisAudioFormat> (target,
                                                               stream,
                                                               written,
                                                               oggQualityIndex,
                                                               written.feedSamples);
          },
          {},
          streamedThroughSndfile (SndfileContainer::vorbis) },
        { "mp3",
          { ".mp3" },
          false,
          fileThroughSndfile<SndfileContainer::mp3>,
          {},
          streamedThroughSndfile (SndfileContainer::mp3) },
        { "opus",
          { ".opus" },
          false,
          fileThroughSndfile<SndfileContainer::opus>,
          {},
          streamedThroughSndfile (SndfileContainer::opus) },
        { "w64", { ".w64" }, true, fileThroughSndfile<SndfileContainer::w64>, { 16, 24, 32 }, {} },
        { "rf64", { ".rf64" }, true, fileThroughSndfile<SndfileContainer::rf64>, { 16, 24, 32 }, {} },
    };
    return formats;
}

std::unique_ptr<BlockSink>
makeOutputSink (const OutputFormat& format, const StreamInfo& stream, const OutputSettings& written)
{
    const auto target = written.toStandardOutput ? findOutputTarget (standardOutputName())
                                                 : findOutputTarget (written.file);

    // Asks the resolved target, not written.toStandardOutput, because a path given as a file can
    // also turn out to be something that streams.
    if (! target.streams())
        return format.makeSink (target.file, stream, written);

    // Checked before the stream is opened, so a format that cannot stream (aiff, w64, rf64) is
    // refused without touching the target.
    if (! format.makeStreamSink)
        throw Failure { juce::String ("cannot write ") + format.name + " to " + target.describe() +
                            ", as it must go back to finish its header; use wav, flac, ogg, opus or mp3",
                        exitBadCommand };

    return format.makeStreamSink (stream, written, openAudioStream (target));
}

std::unique_ptr<StreamedOutput> openAudioStream (const OutputTarget& target)
{
    auto output = std::make_unique<StreamedOutput> (target);

    // Binary audio would garble a terminal, so the user is told to redirect it. This runs before a
    // writer exists, so no header has gone out yet.
    if (isatty (output->descriptor()) != 0)
        throw Failure { target.describe() + " is a terminal; send the audio into a file or a pipe", exitBadCommand };

    return output;
}

juce::String checkOutputFits (const OutputFormat& format, const StreamInfo& stream, const OutputSettings& written)
{
    if (format.largestDataBytes == 0 || ! stream.lengthKnown())
        return {};

    // Five hours of 24-bit stereo at 48 kHz is 864,000,000 samples per channel, times 2 channels
    // and 3 bytes: 5,184,000,000 bytes. That is over AIFF's limit of 4,294,967,231, and the
    // message calls it 5.2 GB.
    const auto bytes = stream.lengthInSamples * stream.numChannels * (bitsPerSampleOf (sampleFormatOf (written)) / 8);

    if (bytes <= format.largestDataBytes)
        return {};

    return juce::String (format.name) + " holds at most 4 GB of audio and this output would take " +
           juce::String (static_cast<double> (bytes) / 1.0e9, 1) +
           " GB; write wav (RF64 past 4 GB), w64 or flac instead";
}

const OutputFormat* findOutputFormatByName (const juce::String& name)
{
    // Names are compared without regard to case, so "WAV" finds wav. An unknown name gives null,
    // which the caller must check for.
    for (const auto& format : outputFormats())
        if (name.equalsIgnoreCase (format.name))
            return &format;

    return nullptr;
}

const OutputFormat* findOutputFormatForFile (const juce::File& file)
{
    // JUCE returns the extension with its dot, which is why the table's entries have one too. Both
    // "take.aif" and "take.AIFF" find aiff, and a file without an extension gives null.
    const auto extension = file.getFileExtension();

    for (const auto& format : outputFormats())
        for (const auto* candidate : format.extensions)
            if (extension.equalsIgnoreCase (candidate))
                return &format;

    return nullptr;
}

SampleFormat sampleFormatOf (const OutputSettings& written)
{
    // The width stays optional here, so "not given" survives until bitsPerSampleOf() puts in the
    // default.
    return { written.bitsPerSample, written.floatOutput, written.dither };
}

juce::String checkSampleFormat (const OutputFormat& format, const OutputSettings& written)
{
    // Comes first so that the checks below can assume at most one of the two options was given.
    if (written.floatOutput && written.bitsPerSample)
        return "--float and --bits cannot be given together";

    if (written.floatOutput && ! format.writesFloat)
        return "--float writes 32-bit float WAV; the output must end in .wav";

    // With no width given there is nothing to check, so formats without a bit depth pass here too.
    if (! written.bitsPerSample || contains (format.integerBits, *written.bitsPerSample))
        return {};

    // An empty list also fails the test above, and must be caught here or the message below would
    // end with no widths to offer. For flac and 32 that message reads "flac cannot hold 32-bit
    // samples; it takes 16 or 24".
    if (format.integerBits.empty())
        return juce::String (format.name) + " has no bit depth; --bits is for WAV, AIFF and FLAC";

    juce::StringArray widths;

    for (const auto bits : format.integerBits)
        widths.add (juce::String (bits));

    return juce::String (format.name) + " cannot hold " + juce::String (*written.bitsPerSample) +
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

    // Lists just the first extension of an entry, so ".aif" is accepted as an output name but not
    // shown. It also means an entry needs at least one extension, as front() on an empty list is
    // undefined.
    for (const auto& format : outputFormats())
        extensions.add (format.extensions.front());

    return joinWithOr (extensions);
}

} // namespace quenvar::render

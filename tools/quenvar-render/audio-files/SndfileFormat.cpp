/*
 * Makes libsndfile's containers available as JUCE audio formats for writing. A writer is opened
 * either on a JUCE stream, through callbacks, or on a file descriptor. Both ways first check the
 * settings, so that a refusal has a readable reason, then build the SF_INFO, open the file and
 * meet in finishOpeningWriter, which sets bitrate and tags before the first sample and wraps the
 * handle in a SndfileWriter. The file is complete once that writer has been destroyed, as closing
 * the handle writes what is still due.
 */
#include "audio-files/SndfileFormat.h"

#include <sndfile.h>

#include <algorithm>

namespace quenvar::render
{
namespace
{
    struct ContainerInfo
    {
        const char* formatName;
        const char* extension;
        int sndfileFormat;
        int defaultBitrateKbps; // 0 for PCM containers
    };

    // The one table of what differs by container. The lossy entries name their codec as well; the
    // PCM ones leave the sample type to formatFor.
    ContainerInfo infoOf (SndfileContainer container)
    {
        switch (container)
        {
            case SndfileContainer::mp3:
                return { "MP3 file", ".mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 128 };
            case SndfileContainer::opus:
                return { "Ogg Opus file", ".opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 96 };
            case SndfileContainer::w64:
                return { "Wave64 file", ".w64", SF_FORMAT_W64, 0 };
            case SndfileContainer::rf64:
                return { "RF64 file", ".rf64", SF_FORMAT_RF64, 0 };
            case SndfileContainer::flac:
                return { "FLAC file", ".flac", SF_FORMAT_FLAC, 0 };
            case SndfileContainer::vorbis:
                return { "Ogg Vorbis file", ".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0 };
        }

        // A container that no case names gets empty names and format 0.
        return { "", "", 0, 0 };
    }

    // libsndfile takes a bitrate as a "compression level" from 0 (highest) to 1 (lowest), mapped
    // linearly over the codec's range; these are the ranges that 1.2.0 maps over.
    struct BitrateRange
    {
        int lowestKbps;
        int highestKbps;
    };

    // Asked for MP3 and Opus, the two that take a bitrate; whatever is not Opus is treated as MP3.
    // Opus scales with the channels: stereo takes 12 to 512 kb/s.
    BitrateRange bitrateRangeOf (SndfileContainer container, double sampleRate, int numChannels)
    {
        if (container == SndfileContainer::opus)
            return { 6 * numChannels, 256 * numChannels };

        // The tests go from the highest rate down, so each one needs just its lower bound: 44100
        // Hz stops here, 22050 Hz at the next.
        if (sampleRate >= 32000.0) // MPEG-1
            return { 32, 320 };

        if (sampleRate >= 16000.0) // MPEG-2
            return { 8, 160 };

        return { 8, 64 }; // MPEG-2.5
    }

    // The rates a lossy codec works at; empty for the PCM containers, which take any.
    juce::Array<int> codedSampleRates (SndfileContainer container)
    {
        if (container == SndfileContainer::opus)
            return { 8000, 12000, 16000, 24000, 48000 };

        if (container == SndfileContainer::mp3)
            return { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 };

        return {};
    }

    // Zero or less means that no bitrate was asked for.
    int effectiveBitrateKbps (SndfileContainer container, const SndfileWriteSettings& settings)
    {
        return settings.bitrateKbps > 0 ? settings.bitrateKbps : infoOf (container).defaultBitrateKbps;
    }

    // Float wins over the bit count. Anything but 16 or 32, an unset 0 included, becomes 24 bits.
    int pcmSubtype (const SndfileWriteSettings& settings)
    {
        if (settings.floatSamples)
            return SF_FORMAT_FLOAT;

        switch (settings.bitsPerSample)
        {
            case 16:
                return SF_FORMAT_PCM_16;
            case 32:
                return SF_FORMAT_PCM_32;
            default:
                return SF_FORMAT_PCM_24;
        }
    }

    // configureWriter walks this table, so a new tag needs just one more pair here.
    constexpr std::pair<const char*, int> tagTypes[] = {
        { sndfileTagKeys::title, SF_STR_TITLE },
        { sndfileTagKeys::artist, SF_STR_ARTIST },
        { sndfileTagKeys::album, SF_STR_ALBUM },
        { sndfileTagKeys::comment, SF_STR_COMMENT },
        { sndfileTagKeys::date, SF_STR_DATE },
        { sndfileTagKeys::genre, SF_STR_GENRE },
        { sndfileTagKeys::trackNumber, SF_STR_TRACKNUMBER },
        { sndfileTagKeys::copyright, SF_STR_COPYRIGHT },
        { sndfileTagKeys::software, SF_STR_SOFTWARE },
    };

    // Not the same as isLossy: Vorbis is lossy but has no default bitrate here, so none is set or
    // checked for it.
    bool takesBitrate (SndfileContainer container)
    {
        return defaultBitrateKbps (container) > 0;
    }

    // The check and the opening both build their format here, so what was checked is what is
    // opened.
    SF_INFO
    formatFor (SndfileContainer container, double sampleRate, int numChannels, const SndfileWriteSettings& settings)
    {
        SF_INFO format {};
        format.samplerate = juce::roundToInt (sampleRate);
        format.channels = numChannels;
        // A lossy container's value already includes its codec, and a PCM subtype on top would
        // spoil it.
        format.format = infoOf (container).sndfileFormat | (isLossy (container) ? 0 : pcmSubtype (settings));
        return format;
    }

    // Beside its use in messages, this number decides in SndfileWriter how samples arrive: as
    // integers for 16 and 32, as floats for 24.
    int bitsWritten (SndfileContainer container, const SndfileWriteSettings& settings)
    {
        if (isLossy (container))
            return 16;

        if (settings.floatSamples)
            return 32;

        return settings.bitsPerSample > 0 ? settings.bitsPerSample : 24;
    }
} // namespace

// The writer writes through it.
struct SndfileStreamCallbacks
{
    // Does not own the stream. libsndfile keeps a pointer to this object from opening to closing,
    // so it lives on the heap and must outlast the handle.
    explicit SndfileStreamCallbacks (juce::OutputStream* out) : output (out)
    {
    }

    // userData is the last argument given to sf_open_virtual, this very object.
    static SndfileStreamCallbacks& of (void* userData)
    {
        return *static_cast<SndfileStreamCallbacks*> (userData);
    }

    // The furthest position written so far, counted here rather than asked of the stream.
    static sf_count_t length (void* userData)
    {
        return of (userData).writtenLength;
    }

    // Lets libsndfile go back to complete a header. A whence that is neither SEEK_SET nor SEEK_CUR
    // counts from the end: with 1000 bytes written, an offset of -4 leads to 996.
    static sf_count_t seek (sf_count_t offset, int whence, void* userData)
    {
        auto& self = of (userData);
        const auto current = tell (userData);
        const auto target = whence == SEEK_SET   ? offset
                            : whence == SEEK_CUR ? current + offset
                                                 : length (userData) + offset;

        if (target < 0)
            return -1;

        // A stream that cannot move reports -1, which libsndfile takes as a failed seek.
        return self.output->setPosition (target) ? target : -1;
    }

    // The files are opened for writing only, so there is nothing to hand back.
    static sf_count_t read (void*, sf_count_t, void*)
    {
        return 0;
    }

    // All or nothing: a failed write reports 0 bytes, even if the stream took some.
    static sf_count_t write (const void* source, sf_count_t count, void* userData)
    {
        auto& self = of (userData);

        if (self.output == nullptr || ! self.output->write (source, static_cast<size_t> (count)))
            return 0;

        // The length must not shrink when an earlier part is rewritten: after 44 header bytes are
        // renewed in a 10000-byte file the position is 44, but the length stays 10000.
        self.writtenLength = std::max<sf_count_t> (self.writtenLength, self.output->getPosition());
        return count;
    }

    static sf_count_t tell (void* userData)
    {
        return of (userData).output->getPosition();
    }

    // In the order of SF_VIRTUAL_IO's members: length, seek, read, write, tell.
    SF_VIRTUAL_IO callbacks { &length, &seek, &read, &write, &tell };
    juce::OutputStream* output = nullptr;
    sf_count_t writtenLength = 0;
};

namespace
{
    class SndfileWriter : public juce::AudioFormatWriter
    {
    public:
        // The stream goes to the base class, which deletes it in the end; it is nullptr when the
        // file was opened on a descriptor.
        SndfileWriter (juce::OutputStream* stream,
                       std::unique_ptr<SndfileStreamCallbacks> streamCallbacks,
                       SNDFILE* openedFile,
                       const juce::String& nameOfFormat,
                       double rate,
                       int channels,
                       int bits)
            : juce::AudioFormatWriter (stream,
                                       nameOfFormat,
                                       rate,
                                       static_cast<unsigned int> (channels),
                                       static_cast<unsigned int> (bits)),
              virtualStream (std::move (streamCallbacks)),
              file (openedFile)
        {
            // 16 and 32 bits come rounded (and dithered) as left-justified integers from the tool's
            // quantiser; everything else as floats, which libsndfile converts itself.
            usesFloatingPointData = bits != 16 && bits != 32;
        }

        // This body runs before the members and the base class are destroyed, so the callbacks and
        // the stream still exist when closing writes through them.
        ~SndfileWriter() override
        {
            sf_close (file); // writes the trailing headers (LAME's gapless tag, final sizes) first
        }

        // The int pointers hold floats when usesFloatingPointData is set, so the flag must pick
        // the matching libsndfile call.
        bool write (const int** samplesToWrite, int numSamples) override
        {
            const auto written =
                usesFloatingPointData
                    ? sf_writef_float (file, interleave<float> (samplesToWrite, numSamples), numSamples)
                    : sf_writef_int (file, interleave<int> (samplesToWrite, numSamples), numSamples);

            // The MP3 encoder takes every sample into its buffer even when writing what it coded
            // failed (a pipe whose reader has gone): only the file's error state tells.
            return written == numSamples && sf_error (file) == SF_ERR_NO_ERROR;
        }

    private:
        // The result points into a member buffer and holds until the next call. Sample must be the
        // type that the pointers really lead to.
        template <typename Sample>
        const Sample* interleave (const int** samplesToWrite, int numSamples)
        {
            const auto channels = static_cast<int> (numChannels);
            // Zeroed, because the loop below stops at the first nullptr: that channel and those
            // after it stay silent.
            interleaved.calloc (static_cast<size_t> (numSamples * channels) * sizeof (Sample));
            auto* destination = reinterpret_cast<Sample*> (interleaved.get());

            for (int channel = 0; channel < channels && samplesToWrite[channel] != nullptr; ++channel)
            {
                const auto* source = reinterpret_cast<const Sample*> (samplesToWrite[channel]);

                // In stereo, frame 3 of the right channel goes to index 3 * 2 + 1 = 7.
                for (int i = 0; i < numSamples; ++i)
                    destination[i * channels + channel] = source[i];
            }

            return destination;
        }

        // Empty when libsndfile writes to a descriptor itself.
        std::unique_ptr<SndfileStreamCallbacks> virtualStream;
        SNDFILE* file;
        juce::HeapBlock<char> interleaved;
    };

    // Applies the bitrate, tags and clipping to a file just opened for writing; empty when all
    // took, else why not.
    juce::String configureWriter (SNDFILE* file,
                                  SndfileContainer container,
                                  double sampleRate,
                                  int numChannels,
                                  const SndfileWriteSettings& settings)
    {
        auto clipping = SF_TRUE;
        // Floats beyond full scale then stop at the limit instead of wrapping around when they
        // become integers. This command takes its value in the size argument.
        sf_command (file, SFC_SET_CLIPPING, nullptr, clipping);

        if (takesBitrate (container))
        {
            const auto range = bitrateRangeOf (container, sampleRate, numChannels);
            const auto bitrateKbps = effectiveBitrateKbps (container, settings);
            // MP3 is constant bitrate, as players expect for seeking; Opus is VBR around the target.
            auto mode = container == SndfileContainer::mp3 ? SF_BITRATE_MODE_CONSTANT : SF_BITRATE_MODE_VARIABLE;
            // Highest bitrate 0, lowest 1: an MP3 of 128 kb/s at 44.1 kHz gets (320 - 128) / (320
            // - 32), about 0.67; stereo Opus of 96 kb/s gets (512 - 96) / (512 - 12), about 0.83.
            // The level stays within 0 and 1 because checkSndfileWritable has already refused
            // bitrates outside the range.
            auto level = static_cast<double> (range.highestKbps - bitrateKbps) /
                         static_cast<double> (range.highestKbps - range.lowestKbps);

            // 1.2.0 answers SFC_SET_BITRATE_MODE with SF_FALSE even where it takes it; the level's
            // answer is the one that tells.
            sf_command (file, SFC_SET_BITRATE_MODE, &mode, sizeof (mode));

            if (sf_command (file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof (level)) != SF_TRUE)
                return "cannot set the bitrate: " + juce::String (sf_strerror (file));
        }

        // Before the first sample. A container with no place for a tag (W64) refuses it; the audio
        // goes on without it, as for any metadata the output's format cannot hold.
        for (const auto& [key, type] : tagTypes)
            if (const auto value = settings.tags.getValue (key, {}); value.isNotEmpty())
                sf_set_string (file, type, value.toRawUTF8());

        return {};
    }
} // namespace

int defaultBitrateKbps (SndfileContainer container)
{
    return infoOf (container).defaultBitrateKbps;
}

bool isLossy (SndfileContainer container)
{
    return container == SndfileContainer::mp3 || container == SndfileContainer::opus ||
           container == SndfileContainer::vorbis;
}

// Empty when the file can be written, otherwise the reason. It opens nothing, so it can be asked
// before there is an output.
juce::String checkSndfileWritable (SndfileContainer container,
                                   double sampleRate,
                                   int numChannels,
                                   const SndfileWriteSettings& settings)
{
    const auto info = infoOf (container);
    auto format = formatFor (container, sampleRate, numChannels, settings);

    // Comes before libsndfile's own check, which just says yes or no, so that the message can list
    // the rates. An empty list means that this step has no say. The rate compared is the rounded
    // one that goes into the file.
    if (const auto rates = codedSampleRates (container); ! rates.isEmpty() && ! rates.contains (format.samplerate))
    {
        juce::StringArray kilohertz;

        for (auto rate : rates)
            kilohertz.add (juce::String (rate / 1000.0));

        return juce::String (info.formatName) + " is coded at " + kilohertz.joinIntoString (", ") + " kHz, not at " +
               juce::String (format.samplerate) + " Hz";
    }

    // Catches the combinations that the container itself rules out, such as a channel count or a
    // sample type it does not store.
    if (sf_format_check (&format) == SF_FALSE)
        return juce::String ("cannot write ") + info.formatName + " with " + juce::String (numChannels) +
               " channels of " + juce::String (bitsWritten (container, settings)) + "-bit" +
               (settings.floatSamples ? " float" : "") + " samples at " + juce::String (format.samplerate) + " Hz";

    if (takesBitrate (container))
    {
        const auto range = bitrateRangeOf (container, sampleRate, numChannels);
        const auto bitrateKbps = effectiveBitrateKbps (container, settings);

        // The default is checked as well: its 128 kb/s is above the 64 that an 11025 Hz MP3 takes,
        // so such a file needs a bitrate of its own. At 22050 Hz the range is 8 to 160, and 192 is
        // refused.
        if (bitrateKbps < range.lowestKbps || bitrateKbps > range.highestKbps)
            return juce::String (info.formatName) + " at " + juce::String (format.samplerate) + " Hz with " +
                   juce::String (numChannels) + (numChannels == 1 ? " channel" : " channels") + " takes " +
                   juce::String (range.lowestKbps) + " to " + juce::String (range.highestKbps) + " kb/s, not " +
                   juce::String (bitrateKbps);
    }

    return {};
}

// The base class is built before the container member is set, so both look-ups go by the
// parameter.
SndfileAudioFormat::SndfileAudioFormat (SndfileContainer containerToUse)
    : juce::AudioFormat (infoOf (containerToUse).formatName, juce::StringArray (infoOf (containerToUse).extension)),
      container (containerToUse)
{
}

// For the containers without a fixed list these are just common rates; checkSndfileWritable does
// not hold them to it.
juce::Array<int> SndfileAudioFormat::getPossibleSampleRates()
{
    if (const auto rates = codedSampleRates (container); ! rates.isEmpty())
        return rates;

    return { 8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000 };
}

juce::Array<int> SndfileAudioFormat::getPossibleBitDepths()
{
    // The same 16 that bitsWritten reports for a lossy container.
    if (isLossy (container))
        return { 16 };

    return { 16, 24, 32 };
}

bool SndfileAudioFormat::canDoStereo()
{
    return true;
}

bool SndfileAudioFormat::canDoMono()
{
    return true;
}

bool SndfileAudioFormat::isCompressed()
{
    return isLossy (container);
}

// The stream is deleted only when the caller asks for it; otherwise it stays the caller's.
juce::AudioFormatReader* SndfileAudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                              bool deleteStreamIfOpeningFails)
{
    // Written only: the input room reads every format through FFmpeg's libraries.
    if (deleteStreamIfOpeningFails)
        delete sourceStream;

    return nullptr;
}

// JUCE's general entry point. It has no place for float samples or a bitrate, so these stay at the
// settings' defaults; the quality index is ignored, and the reason for a failure is dropped.
juce::AudioFormatWriter* SndfileAudioFormat::createWriterFor (juce::OutputStream* streamToWriteTo,
                                                              double sampleRateToUse,
                                                              unsigned int numberOfChannels,
                                                              int bitsPerSample,
                                                              const juce::StringPairArray& metadataValues,
                                                              int)
{
    SndfileWriteSettings settings;
    settings.bitsPerSample = bitsPerSample;
    settings.tags = metadataValues;
    juce::String error;
    return createWriter (streamToWriteTo, sampleRateToUse, static_cast<int> (numberOfChannels), settings, error)
        .release();
}

// On success the writer owns the stream. With nullptr returned the stream is still the caller's,
// on each path through here and finishOpeningWriter.
std::unique_ptr<juce::AudioFormatWriter> SndfileAudioFormat::createWriter (juce::OutputStream* streamToWriteTo,
                                                                           double sampleRate,
                                                                           int numChannels,
                                                                           const SndfileWriteSettings& settings,
                                                                           juce::String& error)
{
    error = checkSndfileWritable (container, sampleRate, numChannels, settings);

    // A missing stream gives nullptr with an empty error, so callers should test the pointer and
    // not the text.
    if (error.isNotEmpty() || streamToWriteTo == nullptr)
        return {};

    auto format = formatFor (container, sampleRate, numChannels, settings);
    // Moving the unique_ptr on later does not move the object, so the address given to libsndfile
    // stays valid.
    auto callbacks = std::make_unique<SndfileStreamCallbacks> (streamToWriteTo);
    auto* file = sf_open_virtual (&callbacks->callbacks, SFM_WRITE, &format, callbacks.get());
    return finishOpeningWriter (file, std::move (callbacks), streamToWriteTo, sampleRate, numChannels, settings, error);
}

std::unique_ptr<juce::AudioFormatWriter>
SndfileAudioFormat::createStreamWriter (int descriptor,
                                        double sampleRate,
                                        int numChannels,
                                        const SndfileWriteSettings& settings,
                                        juce::String& error)
{
    error = checkSndfileWritable (container, sampleRate, numChannels, settings);

    if (error.isNotEmpty())
        return {};

    auto format = formatFor (container, sampleRate, numChannels, settings);
    // SF_FALSE leaves the descriptor open when the handle is closed; closing it is up to the
    // caller, after the writer is gone.
    auto* file = sf_open_fd (descriptor, SFM_WRITE, &format, SF_FALSE);
    return finishOpeningWriter (file, nullptr, nullptr, sampleRate, numChannels, settings, error);
}

// Takes over the opened handle: it ends up in the writer or is closed here.
std::unique_ptr<juce::AudioFormatWriter>
SndfileAudioFormat::finishOpeningWriter (sf_private_tag* file,
                                         std::unique_ptr<SndfileStreamCallbacks> callbacks,
                                         juce::OutputStream* stream,
                                         double sampleRate,
                                         int numChannels,
                                         const SndfileWriteSettings& settings,
                                         juce::String& error)
{
    if (file == nullptr)
    {
        // There is no handle to ask, and with nullptr libsndfile tells why the last opening
        // failed.
        error = "cannot write " + getFormatName() + ": " + juce::String (sf_strerror (nullptr));
        return {};
    }

    // Also clears error when all went well.
    error = configureWriter (file, container, sampleRate, numChannels, settings);

    if (error.isNotEmpty())
    {
        // No writer owns the handle yet. callbacks is still alive here, so whatever closing writes
        // can go through it.
        sf_close (file);
        return {};
    }

    // The bits passed on also set whether the writer takes integers or floats.
    return std::make_unique<SndfileWriter> (stream,
                                            std::move (callbacks),
                                            file,
                                            getFormatName(),
                                            sampleRate,
                                            numChannels,
                                            bitsWritten (container, settings));
}

} // namespace quenvar::render

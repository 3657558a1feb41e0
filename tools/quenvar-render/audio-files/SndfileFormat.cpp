#include "audio-files/SndfileFormat.h"

#include "metadata/ContainerFiles.h"

#include <sndfile.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace quenvar::render
{
namespace
{
    struct ContainerInfo
    {
        const char* formatName;
        const char* extension;
    };

    ContainerInfo infoOf (SndfileContainer container)
    {
        switch (container)
        {
            case SndfileContainer::mp3:
                return { "MP3 file", ".mp3" };
            case SndfileContainer::opus:
                return { "Ogg Opus file", ".opus" };
            case SndfileContainer::w64:
                return { "Wave64 file", ".w64" };
            case SndfileContainer::rf64:
                return { "RF64 file", ".rf64" };
        }

        return { "", "" };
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

    // ffmpeg writes float Wave64 with WAVE_FORMAT_EXTENSIBLE, whose float sub-format libsndfile
    // 1.2.0 takes for 32-bit integers: such a file would read as full-scale noise.
    bool isExtensibleFloatWave64 (const juce::uint8* bytes, size_t numBytes)
    {
        // riff GUID, size, wave GUID, then the fmt chunk's GUID and size, then its data.
        constexpr size_t fmtData = 16 + 8 + 16 + 16 + 8;

        if (numBytes < fmtData + 26 || std::memcmp (bytes, "riff", 4) != 0 || std::memcmp (bytes + 40, "fmt ", 4) != 0)
            return false;

        const auto formatTag = juce::ByteOrder::littleEndianShort (bytes + fmtData);
        const auto subFormat = juce::ByteOrder::littleEndianShort (bytes + fmtData + 24);
        constexpr juce::uint16 extensible = 0xfffe, ieeeFloat = 3;
        return formatTag == extensible && subFormat == ieeeFloat;
    }

    juce::String describeSndfileFormat (int format)
    {
        SF_FORMAT_INFO info {};
        info.format = format & SF_FORMAT_TYPEMASK;

        if (sf_command (nullptr, SFC_GET_FORMAT_INFO, &info, sizeof (info)) != 0 || info.name == nullptr)
            return "audio file";

        return juce::String (info.name) + " file";
    }
} // namespace

// The reader reads through it.
struct SndfileStreamCallbacks
{
    explicit SndfileStreamCallbacks (juce::InputStream* in) : input (in)
    {
    }

    static SndfileStreamCallbacks& of (void* userData)
    {
        return *static_cast<SndfileStreamCallbacks*> (userData);
    }

    static sf_count_t length (void* userData)
    {
        return of (userData).input->getTotalLength();
    }

    static sf_count_t seek (sf_count_t offset, int whence, void* userData)
    {
        const auto current = tell (userData);
        const auto target = whence == SEEK_SET   ? offset
                            : whence == SEEK_CUR ? current + offset
                                                 : length (userData) + offset;

        if (target < 0)
            return -1;

        return of (userData).input->setPosition (target) ? target : -1;
    }

    static sf_count_t read (void* destination, sf_count_t count, void* userData)
    {
        const auto wanted = static_cast<size_t> (std::min<sf_count_t> (count, std::numeric_limits<int>::max()));
        return of (userData).input->read (destination, wanted);
    }

    static sf_count_t write (const void*, sf_count_t, void*)
    {
        return 0;
    }

    static sf_count_t tell (void* userData)
    {
        return of (userData).input->getPosition();
    }

    SF_VIRTUAL_IO callbacks { &length, &seek, &read, &write, &tell };
    juce::InputStream* input = nullptr;
};


bool startsLikeSndfileInput (const void* bytes, size_t numBytes)
{
    if (isExtensibleFloatWave64 (static_cast<const juce::uint8*> (bytes), numBytes))
        return false;

    for (const auto* magic : { "RIFF", "RF64", "BW64", "riff", "OggS", "FORM", "fLaC" })
        if (numBytes >= 4 && std::memcmp (bytes, magic, 4) == 0)
            return true;

    return false;
}

bool isLossy (SndfileContainer container)
{
    return container == SndfileContainer::mp3 || container == SndfileContainer::opus;
}

SndfileAudioFormat::SndfileAudioFormat (SndfileContainer containerToUse)
    : juce::AudioFormat (infoOf (containerToUse).formatName, juce::StringArray (infoOf (containerToUse).extension)),
      container (containerToUse)
{
}

juce::Array<int> SndfileAudioFormat::getPossibleSampleRates()
{
    if (const auto rates = codedSampleRates (container); ! rates.isEmpty())
        return rates;

    return { 8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000 };
}

juce::Array<int> SndfileAudioFormat::getPossibleBitDepths()
{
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

juce::AudioFormatReader* SndfileAudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                              bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;

    auto buffered = SequentialReader::bufferedForReading (*sourceStream);
    juce::MemoryBlock start;
    buffered->readIntoMemoryBlock (start, sndfileHeaderBytesToCheck);
    buffered->setPosition (0);

    auto callbacks = std::make_unique<SndfileStreamCallbacks> (buffered.get());
    SF_INFO info {};
    auto* file = startsLikeSndfileInput (start.getData(), start.getSize())
                     ? sf_open_virtual (&callbacks->callbacks, SFM_READ, &info, callbacks.get())
                     : nullptr;

    if (file == nullptr || info.channels < 1 || info.samplerate < 1 || info.frames < 0)
    {
        if (file != nullptr)
            sf_close (file);

        buffered.reset();

        if (deleteStreamIfOpeningFails)
            delete sourceStream;

        return nullptr;
    }

    auto* reader =
        new SndfileReader (buffered.release(), std::move (callbacks), file, describeSndfileFormat (info.format), true);
    reader->keepSource (sourceStream);
    return reader;
}

// The tool writes through FFmpeg's libraries.
juce::AudioFormatWriter* SndfileAudioFormat::createWriterFor (juce::OutputStream*,
                                                              double,
                                                              unsigned int,
                                                              int,
                                                              const juce::StringPairArray&,
                                                              int)
{
    return nullptr;
}

std::unique_ptr<juce::BufferedInputStream> SequentialReader::bufferedForReading (juce::InputStream& source)
{
    // Decoders read a few bytes at a time; a file stream would make a system call of each.
    return std::make_unique<juce::BufferedInputStream> (&source, 1 << 16, false);
}

void SequentialReader::keepSource (juce::InputStream* source)
{
    ownedSource.reset (source);
}

float* SequentialReader::prepareInterleaved (int numSamples)
{
    const auto needed = numSamples * static_cast<int> (numChannels);

    if (needed > interleavedCapacity)
    {
        interleaved.malloc (static_cast<size_t> (needed));
        interleavedCapacity = needed;
    }

    return interleaved;
}

int SequentialReader::readNext (juce::AudioBuffer<float>& buffer, int numSamples)
{
    const auto channels = static_cast<int> (numChannels);
    buffer.setSize (channels, numSamples, false, false, true);

    const auto framesRead = decodeInterleaved (numSamples);

    if (framesRead < 0)
        return -1;

    position += framesRead;

    for (int channel = 0; channel < channels; ++channel)
    {
        auto* destination = buffer.getWritePointer (channel);

        for (int i = 0; i < framesRead; ++i)
            destination[i] = interleaved[i * channels + channel];
    }

    return framesRead;
}

bool SequentialReader::readSamples (int* const* destChannels,
                                    int numDestChannels,
                                    int startOffsetInDestBuffer,
                                    juce::int64 startSampleInFile,
                                    int numSamples)
{
    if (startSampleInFile != position)
    {
        if (! seekTo (startSampleInFile))
            return false;

        position = startSampleInFile;
    }

    const auto framesRead = decodeInterleaved (numSamples);

    if (framesRead < 0)
        return false;

    position += framesRead;
    const auto channels = static_cast<int> (numChannels);

    for (int channel = 0; channel < numDestChannels; ++channel)
    {
        if (destChannels[channel] == nullptr)
            continue;

        auto* destination = reinterpret_cast<float*> (destChannels[channel]) + startOffsetInDestBuffer;
        const auto framesOfChannel = channel < channels ? framesRead : 0;

        for (int i = 0; i < framesOfChannel; ++i)
            destination[i] = interleaved[i * channels + channel];

        std::fill (destination + framesOfChannel, destination + numSamples, 0.0f);
    }

    return true;
}

SndfileReader::SndfileReader (juce::InputStream* stream,
                              std::unique_ptr<SndfileStreamCallbacks> callbacks,
                              SNDFILE* openedFile,
                              const juce::String& name,
                              bool isLengthKnownUpFront)
    : SequentialReader (stream, name), virtualStream (std::move (callbacks)), file (openedFile)
{
    SF_INFO info {};
    sf_command (file, SFC_GET_CURRENT_SF_INFO, &info, sizeof (info));
    // A FLAC file written to a pipe declares no length, which libsndfile gives as the most frames.
    lengthKnown = isLengthKnownUpFront && info.frames != SF_COUNT_MAX;
    flac = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC;

    sampleRate = info.samplerate;
    numChannels = static_cast<unsigned int> (info.channels);
    lengthInSamples = lengthKnown ? info.frames : std::numeric_limits<juce::int64>::max();
    usesFloatingPointData = true;
    bitsPerSample = 32;

    // A tag that is not UTF-8 is dropped: JUCE's string of it overruns its buffer.
    for (const auto& [key, type] : tagTypes)
        if (const auto* value = sf_get_string (file, type); value != nullptr)
            if (const auto text = containers::textOf (value, std::strlen (value)); text.isNotEmpty())
                metadataValues.set (key, text);
}

SndfileReader::~SndfileReader()
{
    sf_close (file);

    if (ownedDescriptor >= 0)
        close (ownedDescriptor);
}

std::unique_ptr<SndfileReader> SndfileReader::openStandardInput (int descriptor, juce::String& error)
{
    SF_INFO info {};
    auto* file = sf_open_fd (descriptor, SFM_READ, &info, SF_FALSE);

    if (file == nullptr || info.channels < 1 || info.samplerate < 1)
    {
        error = juce::String (sf_strerror (file));

        if (file != nullptr)
            sf_close (file);

        if (descriptor != STDIN_FILENO)
            close (descriptor);

        return {};
    }

    // On a pipe the header's length is only what the writer hoped for (often the largest value
    // the field holds), so the audio runs until the end of the stream.
    auto reader = std::unique_ptr<SndfileReader> (
        new SndfileReader (nullptr, nullptr, file, describeSndfileFormat (info.format), false));
    reader->ownedDescriptor = descriptor != STDIN_FILENO ? descriptor : -1;
    return reader;
}

int SndfileReader::decodeInterleaved (int numSamples)
{
    if (endedAtDamage)
        return 0;

    auto* destination = prepareInterleaved (numSamples);
    const auto framesRead = sf_readf_float (file, destination, numSamples);

    if (sf_error (file) != SF_ERR_NO_ERROR)
    {
        // libFLAC loses sync where a file is cut off, having delivered every whole frame before
        // (each checked against its CRC): those are the audio, and the file ends after them.
        // Frames it might find again after damage further on would come early, so none are read.
        if (! flac || (framesRead == 0 && position == 0))
            return -1;

        endedAtDamage = true;
    }

    return static_cast<int> (framesRead);
}

bool SndfileReader::seekTo (juce::int64 frame)
{
    return sf_seek (file, frame, SEEK_SET) >= 0;
}

} // namespace quenvar::render

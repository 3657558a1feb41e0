#include "audio-files/Source.h"

#include "metadata/ContainerFiles.h"
#include "audio-files/JuceChunkGuard.h"
#include "metadata/Metadata.h"
#include "audio-files/SndfileFormat.h"
#include "audio-files/SourceGuard.h"
#include "audio-files/StandardInputGuard.h"
#include "audio-files/StandardStreams.h"
#include "audio-files/WavPcmReader.h"
#include "base/Failure.h"
#include "base/PrintedNames.h"
#include "input/CodecSource.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace quenvar::render
{
namespace
{
    // More than the buffers of the decoders ever hold: a few kilobytes of digital silence in
    // FLAC decode to a few million samples.
    constexpr juce::int64 compressedSamplesHeldAhead = juce::int64 { 1 } << 26;

    bool isOneOf (unsigned int value, std::initializer_list<unsigned int> values)
    {
        return std::find (values.begin(), values.end(), value) != values.end();
    }

    // Calls visit (id, position, size) for each chunk of an AIFF or AIFF-C file, in order, up to
    // the first that reaches the end. The input is left where it started.
    template <typename Visit>
    void forEachAiffChunk (juce::InputStream& input, Visit&& visit)
    {
        const auto start = input.getPosition();
        const auto end = input.getTotalLength();
        char header[12] {};

        if (input.read (header, 12) == 12 && std::memcmp (header, "FORM", 4) == 0 &&
            (std::memcmp (header + 8, "AIFF", 4) == 0 || std::memcmp (header + 8, "AIFC", 4) == 0))
        {
            for (auto position = input.getPosition(); input.setPosition (position) && input.read (header, 8) == 8;)
            {
                const auto size = static_cast<juce::int64> (juce::ByteOrder::bigEndianInt (header + 4));
                visit (header, position, size);
                const auto next = position + 8 + size + (size & 1);

                if (next >= end)
                    break;

                position = next;
            }
        }

        input.setPosition (start);
    }

    // Where a WAV's or an AIFF's samples start in the file; nothing when that cannot be told.
    std::optional<juce::int64> pcmAudioStart (const juce::File& file, bool isWav)
    {
        std::optional<juce::int64> start;

        if (isWav)
        {
            for (const auto& chunk : containers::chunkHeaders (file))
                if (chunk.id == "data" && ! start)
                    start = chunk.position + 8;

            return start;
        }

        juce::FileInputStream input (file);

        if (input.openedOk())
            forEachAiffChunk (input,
                              [&] (const char* id, juce::int64 position, juce::int64)
                              {
                                  char offset[4] {};

                                  // SSND: an offset and a block size, then the samples after the offset.
                                  if (std::memcmp (id, "SSND", 4) == 0 && ! start && input.read (offset, 4) == 4)
                                      start = position + 16 + juce::ByteOrder::bigEndianInt (offset);
                              });

        return start;
    }

    // A file, or standard input (file empty), that one of the readers decodes.
    class FormatReaderSource : public BlockSource
    {
    public:
        FormatReaderSource (std::unique_ptr<juce::AudioFormatReader> formatReader,
                            const juce::File& file,
                            const juce::String& inputName)
            : reader (std::move (formatReader)),
              sequential (dynamic_cast<SequentialReader*> (reader.get())),
              integerWav (sequential == nullptr ? WavPcmReader::readerFor (*reader) : nullptr),
              name (inputName)
        {
            // A damaged header can claim billions of channels, which no int holds.
            if (reader->numChannels > 2)
                throw Failure { channelCountRefusal (name, reader->numChannels) };

            stream.sampleRateHz = reader->sampleRate;
            stream.numChannels = static_cast<int> (reader->numChannels);
            stream.lengthInSamples = sequential == nullptr || sequential->isLengthKnown() ? reader->lengthInSamples
                                                                                          : StreamInfo::unknownLength;
            stream.metadata = readMetadata (file, *reader);

            // A truncated WAV (RF64) or AIFF, or one with a damaged size, claims more samples than
            // the file holds, and JUCE's readers fill those with silence: the file's size bounds
            // them.
            const auto bytesPerFrame = static_cast<juce::int64> (reader->bitsPerSample / 8 * reader->numChannels);
            const auto isWav = reader->getFormatName() == juce::WavAudioFormat().getFormatName();
            const auto pcm = isWav || reader->getFormatName() == juce::AiffAudioFormat().getFormatName();

            if (pcm && bytesPerFrame > 0 && file.existsAsFile())
            {
                const auto audioBytes = file.getSize() - pcmAudioStart (file, isWav).value_or (0);
                noteFound (std::max<juce::int64> (0, audioBytes / bytesPerFrame));
            }
        }

        std::optional<Truncation> truncation() const override
        {
            return cut;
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

                if (decoded == 0)
                    noteFound (position);

                position += decoded;
                return decoded;
            }

            if (integerWav != nullptr && block.getNumChannels() == stream.numChannels)
                integerWav->read (block, length, position);
            else if (! reader->read (&block, 0, length, position, true, true))
                throw Failure { "cannot read " + name + " at sample " + juce::String (position) };

            position += length;
            return length;
        }

    private:
        // The audio ends after foundSamples: short of a length declared, the input is truncated.
        void noteFound (juce::int64 foundSamples)
        {
            if (! stream.lengthKnown() || foundSamples >= stream.lengthInSamples)
                return;

            cut = Truncation { stream.lengthInSamples, foundSamples };
            stream.lengthInSamples = foundSamples;
        }

        std::unique_ptr<juce::AudioFormatReader> reader;
        SequentialReader* sequential;
        std::unique_ptr<WavPcmReader> integerWav; // where the reader is JUCE's, of integer WAV samples
        juce::String name;
        StreamInfo stream;
        juce::int64 position = 0;
        std::optional<Truncation> cut;
    };

    // How far libsndfile has read standard input (or the pipe of its guarded bytes),
    // from its file position; where it is a pipe there is none, and it reads as never getting
    // anywhere.
    class StandardInputProgress : public ReadProgress
    {
    public:
        void readFrom (int descriptorRead)
        {
            descriptor = descriptorRead;
        }

        bool isSeekable() const
        {
            return lseek (descriptor, 0, SEEK_CUR) >= 0;
        }

        juce::int64 furthestRead() const override
        {
            furthest = std::max<juce::int64> (furthest, lseek (descriptor, 0, SEEK_CUR) - start);
            return furthest;
        }

        void forgetReads() override
        {
            start = lseek (descriptor, 0, SEEK_CUR);
            furthest = 0;
        }

    private:
        int descriptor = STDIN_FILENO;
        juce::int64 start = 0;
        mutable juce::int64 furthest = 0;
    };
} // namespace

std::unique_ptr<BlockSource> openSource (const juce::File& input)
{
    // A folder opens as a stream whose every read fails, which a reader's search would spin on.
    if (input.isDirectory())
        throw Failure { "the input " + printedName (input) + " is a folder, not an audio file" };

    auto file = std::make_unique<juce::FileInputStream> (input);

    if (! file->openedOk())
        throw Failure { "cannot read the input " + printedName (input) };

    return openSource (std::move (file), input);
}

std::unique_ptr<BlockSource> openSource (std::unique_ptr<juce::InputStream> input, const juce::File& file)
{
    auto screening = screenChunksForJuce (*input);

    if (screening.refusal.isNotEmpty())
        throw Failure { printedName (file) + " " + screening.refusal };

    // Chunks unused through JUCE are hidden from its readers only: FFmpeg's libraries take their
    // tags from LIST, as libsndfile does on standard input, where only damaged chunks are hidden.
    if (screening.codedForFfmpeg)
        screening.hiddenChunks = screening.damagedChunks;

    auto watched =
        std::make_unique<ReadProgressStream> (withChunksHidden (std::move (input), std::move (screening.hiddenChunks)));
    auto& watchedInput = *watched;
    const auto start = watched->getPosition();

    // By content: JUCE's readers first, then libsndfile (which takes only what starts like one
    // of its formats), so that a file whose extension does not say what it is is read too. The
    // one that opens takes the stream over.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    formats.registerFormat (new SndfileAudioFormat (SndfileContainer::w64), false);

    for (auto* format : formats)
    {
        const auto readsAsItGoes = dynamic_cast<juce::WavAudioFormat*> (format) != nullptr ||
                                   dynamic_cast<juce::AiffAudioFormat*> (format) != nullptr;
        const auto takesOtherCodings =
            screening.codedForLibsndfile && dynamic_cast<SndfileAudioFormat*> (format) != nullptr;

        // A WAV or AIFF file is JUCE's to read, or libsndfile's (through the guard's hiding) when
        // only its coding is one JUCE does not decode: libsndfile loops for ever on damaged
        // chunks in one that JUCE refuses for them (a cue-label list whose entry claims nearly
        // 4 GiB). JUCE's FLAC reader fills a file cut short with silence up to the length its
        // header declares; libFLAC through libsndfile stops where the frames do, so FLAC goes to it.
        if ((screening.isWaveOrAiff && ! readsAsItGoes && ! takesOtherCodings) || screening.codedForFfmpeg ||
            dynamic_cast<juce::FlacAudioFormat*> (format) != nullptr)
            continue;

        if (std::unique_ptr<juce::AudioFormatReader> reader { format->createReaderFor (watched.get(), false) })
        {
            watched.release();

            // JUCE's WAV and AIFF readers read the file as they go, and divide by the bytes in a
            // frame, so a sample size of under 8 bits crashes them; they decode only these sizes.
            // Any other reader may deliver from its decoder's buffers long after it last read.
            if (readsAsItGoes && ! isOneOf (reader->bitsPerSample, { 8u, 16u, 24u, 32u, 64u }))
                throw Failure { printedName (file) + " declares " + juce::String (reader->bitsPerSample) +
                                " bits per sample; the file is damaged" };

            const auto name = printedName (file);
            return std::make_unique<GuardedSource> (
                std::make_unique<FormatReaderSource> (std::move (reader), file, name),
                watchedInput,
                readsAsItGoes ? 0 : compressedSamplesHeldAhead,
                name);
        }

        watched->setPosition (start);
    }

    // What none of those readers take (MP3, M4A, MP4, Matroska, ASF, raw AAC) goes to FFmpeg's
    // libraries; a WAV or AIFF that they refused stays refused. A 64-bit float WAV or AIFF, which
    // JUCE does not decode, goes to them too: they read it sample for sample as libsndfile does on
    // standard input, and keep its tags.
    if (! screening.isWaveOrAiff || screening.codedForFfmpeg)
    {
        const auto name = printedName (file);

        if (auto source = openCodecSource (std::move (watched), name))
            return std::make_unique<GuardedSource> (std::move (source), watchedInput, compressedSamplesHeldAhead, name);
    }

    throw Failure { printedName (file) + " is not an audio file that can be read (" + readableFormatList() + ")" };
}

std::unique_ptr<BlockSource> openStandardInputSource()
{
    // A pipe cannot be rewound for a second guess, so the first bytes choose the decoder.
    const auto start = peekStandardInput (sndfileHeaderBytesToCheck);
    juce::String error;
    std::unique_ptr<SequentialReader> reader;
    static StandardInputProgress progress; // one standard input for the process; the guard refers to it

    if (startsLikeSndfileInput (start.getData(), start.getSize()))
    {
        const auto descriptor = guardedStandardInput (start);
        progress.readFrom (descriptor);
        reader = SndfileReader::openStandardInput (descriptor, error);
    }
    else if (auto source = openCodecStandardInput())
    {
        // A pipe's reads tell no position: the guard checks what the source delivers.
        return std::make_unique<GuardedSource> (std::move (source),
                                                progress,
                                                std::numeric_limits<juce::int64>::max(),
                                                "standard input");
    }

    if (reader == nullptr)
    {
        const juce::String refusal { "standard input holds no audio that can be read from a pipe (WAV, W64, RF64, "
                                     "Ogg Opus, MP3, Matroska, WebM or AAC)" };
        throw Failure { error.isEmpty() ? refusal : refusal + ": " + error };
    }

    const juce::String name { "standard input" };

    // Where standard input is a pipe its readers can deliver only what arrives, and no position
    // tells how much they have taken: the guard's other rules hold there.
    return std::make_unique<GuardedSource> (
        std::make_unique<FormatReaderSource> (std::move (reader), juce::File(), name),
        progress,
        progress.isSeekable() ? compressedSamplesHeldAhead : std::numeric_limits<juce::int64>::max(),
        name);
}

namespace
{
    struct ReadableFormat
    {
        const char* name;
        std::initializer_list<const char*> extensions;
    };

    const ReadableFormat readableFormats[] = {
        { "WAV", { ".wav", ".wave", ".bwf" } },
        { "RF64", { ".rf64" } },
        { "W64", { ".w64" } },
        { "AIFF", { ".aiff", ".aif", ".aifc" } },
        { "FLAC", { ".flac" } },
        { "Ogg Vorbis", { ".ogg", ".oga" } },
        { "Ogg Opus", { ".opus" } },
        { "MP3", { ".mp3" } },
        { "M4A", { ".m4a" } },
        { "MP4", { ".mp4" } },
        { "MOV", { ".mov" } },
        { "Matroska", { ".mkv" } },
        { "WebM", { ".webm" } },
        { "WMA", { ".wma" } },
        { "AAC", { ".aac" } },
    };
} // namespace

juce::String readableFormatList()
{
    juce::StringArray names;

    for (const auto& format : readableFormats)
        names.add (format.name);

    return names.joinIntoString (", ", 0, names.size() - 1) + " or " + names[names.size() - 1];
}

bool hasReadableExtension (const juce::File& file)
{
    const auto extension = file.getFileExtension();

    for (const auto& format : readableFormats)
        for (const auto* readable : format.extensions)
            if (extension.equalsIgnoreCase (readable))
                return true;

    return false;
}

} // namespace quenvar::render

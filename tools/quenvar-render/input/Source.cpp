#include "input/Source.h"

#include "base/Failure.h"
#include "base/PrintedNames.h"
#include "input/CodecSource.h"
#include "input/SourceGuard.h"
#include "metadata/ChunkMetadata.h"
#include "metadata/ContainerFiles.h"

#include <cstring>
#include <limits>

namespace quenvar::render
{
namespace
{
    // More than the buffers of the decoders ever hold: a few kilobytes of digital silence in
    // FLAC decode to a few million samples.
    constexpr juce::int64 compressedSamplesHeldAhead = juce::int64 { 1 } << 26;

    // A pipe's reads tell no position: the guard checks only what the source delivers.
    class NoProgress : public ReadProgress
    {
    public:
        juce::int64 furthestRead() const override
        {
            return 0;
        }

        void forgetReads() override
        {
        }
    };

    bool startsWith (juce::InputStream& input, const char* magic)
    {
        const auto start = input.getPosition();
        char bytes[4] {};
        const auto matches = input.read (bytes, 4) == 4 && std::memcmp (bytes, magic, 4) == 0;
        input.setPosition (start);
        return matches;
    }

    // What the file tells beside what the libraries do: its chunks' metadata and, for a WAV,
    // the length its data chunk declares, which FFmpeg's WAV demuxer drops where the chunk
    // reaches past the end of the file (a truncated recording).
    FileFacts factsOf (juce::InputStream& input, std::optional<ChunkMetadata> chunks, const juce::File& file)
    {
        FileFacts facts;
        const auto flacFile = startsWith (input, "fLaC") && file.existsAsFile() ? file : juce::File();

        if (chunks && chunks->isWav)
            facts.declaredSamples = containers::wavDataFrames (input).value_or (StreamInfo::unknownLength);

        facts.metadata = [chunks = std::move (chunks), flacFile] (AudioMetadata tags, double sampleRateHz)
        { return inputMetadata (std::move (tags), chunks, flacFile, sampleRateHz); };
        return facts;
    }
} // namespace

std::unique_ptr<BlockSource> openSource (const juce::File& input)
{
    // A folder opens as a stream whose every read fails.
    if (input.isDirectory())
        throw Failure { "the input " + printedName (input) + " is a folder, not an audio file" };

    auto file = std::make_unique<juce::FileInputStream> (input);

    if (! file->openedOk())
        throw Failure { "cannot read the input " + printedName (input) };

    return openSource (std::move (file), input);
}

std::unique_ptr<BlockSource> openSource (std::unique_ptr<juce::InputStream> input, const juce::File& file)
{
    const auto name = printedName (file);
    const auto chunks = readChunkMetadata (*input);
    auto facts = factsOf (*input, chunks, file);

    // The libraries are given the file up to a damaged chunk, as the tool's own walk reads it.
    if (chunks && chunks->damagedChunkAt)
        input = std::make_unique<juce::SubregionStream> (input.release(), 0, *chunks->damagedChunkAt, true);

    auto watched = std::make_unique<ReadProgressStream> (std::move (input));
    auto& watchedInput = *watched;

    if (auto source = openCodecSource (std::move (watched), name, std::move (facts)))
        return std::make_unique<GuardedSource> (std::move (source), watchedInput, compressedSamplesHeldAhead, name);

    if (chunks)
        throw Failure { name + " is " + (chunks->isWav ? "a WAV" : "an AIFF") +
                        " file whose header cannot be read; the file is damaged" };

    throw Failure { name + " is not an audio file that can be read (" + readableFormatList() + ")" };
}

std::unique_ptr<BlockSource> openStandardInputSource()
{
    static NoProgress progress; // one standard input for the process; the guard refers to it

    if (auto source = openCodecStandardInput())
        return std::make_unique<GuardedSource> (std::move (source),
                                                progress,
                                                std::numeric_limits<juce::int64>::max(),
                                                "standard input");

    throw Failure { "standard input holds no audio that can be read from a pipe (WAV, W64, RF64, AIFF, FLAC, Ogg "
                    "Vorbis, Ogg Opus, MP3, Matroska, WebM, WMA, AAC or an M4A whose index comes first)" };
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

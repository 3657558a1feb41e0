#include "audio-files/JuceChunkGuard.h"

#include "metadata/ContainerFiles.h"
#include "metadata/Metadata.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <initializer_list>

namespace quenvar::render
{
namespace
{
    constexpr juce::int64 chunkHeaderBytes = 8;

    bool isOneOf (const std::array<char, 4>& id, std::initializer_list<const char*> ids)
    {
        return std::any_of (ids.begin(),
                            ids.end(),
                            [&id] (const char* other) { return std::memcmp (id.data(), other, 4) == 0; });
    }

    struct Chunk
    {
        std::array<char, 4> id {};
        juce::int64 position = 0; // of its ID
        juce::int64 size = 0;     // as its header claims

        juce::int64 body() const
        {
            return position + chunkHeaderBytes;
        }

        juce::int64 end() const
        {
            return body() + size;
        }

        bool is (const char* expected) const
        {
            return isOneOf ({ expected });
        }

        bool isOneOf (std::initializer_list<const char*> ids) const
        {
            return quenvar::render::isOneOf (id, ids);
        }
    };

    // Reads the fields of an input's chunks where JUCE's readers will read them.
    class ChunkWalk
    {
    public:
        explicit ChunkWalk (juce::InputStream& inputToWalk)
            : fileEnd (inputToWalk.getTotalLength()), input (inputToWalk)
        {
        }

        bool fits (const Chunk& chunk) const
        {
            return chunk.end() <= fileEnd;
        }

        // With its pad byte, by which JUCE steps over it.
        bool fitsPadded (const Chunk& chunk) const
        {
            return chunk.end() + (chunk.size & 1) <= fileEnd;
        }

        // Zeros where the input ends first, as JUCE's readers read there.
        template <size_t count>
        std::array<char, count> bytesAt (juce::int64 position)
        {
            std::array<char, count> bytes {};

            if (input.setPosition (position))
                input.read (bytes.data(), static_cast<int> (count));

            return bytes;
        }

        juce::uint16 littleEndian16 (juce::int64 position)
        {
            return juce::ByteOrder::littleEndianShort (bytesAt<2> (position).data());
        }

        juce::uint32 littleEndian32 (juce::int64 position)
        {
            return juce::ByteOrder::littleEndianInt (bytesAt<4> (position).data());
        }

        juce::uint64 littleEndian64 (juce::int64 position)
        {
            return juce::ByteOrder::littleEndianInt64 (bytesAt<8> (position).data());
        }

        juce::uint16 bigEndian16 (juce::int64 position)
        {
            return juce::ByteOrder::bigEndianShort (bytesAt<2> (position).data());
        }

        juce::uint32 bigEndian32 (juce::int64 position)
        {
            return juce::ByteOrder::bigEndianInt (bytesAt<4> (position).data());
        }

        Chunk chunkAt (juce::int64 position, bool bigEndianSize)
        {
            Chunk chunk;
            chunk.id = bytesAt<4> (position);
            chunk.position = position;
            chunk.size = bigEndianSize ? bigEndian32 (position + 4) : littleEndian32 (position + 4);
            return chunk;
        }

        // Text as JUCE's readers keep it, up to its first NUL, must be valid UTF-8: JUCE's
        // strings of other bytes are read past their end later on. The text lies within a chunk
        // that fits the file and the metadata limit.
        bool holdsUtf8 (juce::int64 position, juce::int64 size)
        {
            if (size <= 0)
                return true;

            juce::MemoryBlock text;
            input.setPosition (position);
            input.readIntoMemoryBlock (text, static_cast<ssize_t> (size));
            return juce::CharPointer_UTF8::isValidString (static_cast<const char*> (text.getData()),
                                                          static_cast<int> (text.getSize()));
        }

        const juce::int64 fileEnd;

    private:
        juce::InputStream& input;
    };

    //==============================================================================================
    // WAV (JUCE's juce_WavAudioFormat.cpp)

    constexpr int extensibleFormatTag = 0xfffe;
    constexpr juce::int64 extensibleFormatBytes = 40;

    // JUCE names the channels of an extensible format that its mask does not cover from its
    // first discrete channel type up; beyond 128 of them the type is not one of its values.
    constexpr int mostExtensibleChannels = 128;

    // The largest ds64 data size whose end JUCE's reader can compute in 64 bits.
    constexpr juce::int64 largestRf64DataBytes = juce::int64 { 1 } << 62;

    constexpr juce::int64 cuePointBytes = 24;

    // For each cue point the tool keeps: a label, a note and a region.
    constexpr int mostCueTexts = 3 * maximumCuePoints;

    // What becomes of a metadata chunk: the tool takes nothing from some kinds through JUCE, and
    // hides them whatever they hold; others are hidden only when damaged.
    enum class Verdict
    {
        kept,
        unused,
        damaged
    };

    void hide (ChunkScreening& screening, const Chunk& chunk, Verdict verdict)
    {
        if (verdict == Verdict::kept)
            return;

        screening.hiddenChunks.push_back (chunk.position);

        if (verdict == Verdict::damaged)
            screening.damagedChunks.push_back (chunk.position);
    }

    bool juceParsesWavChunk (const Chunk& chunk)
    {
        return chunk.isOneOf (
            { "fmt ", "data", "bext", "smpl", "inst", "INST", "cue ", "axml", "iXML", "LIST", "acid", "Trkn" });
    }

    juce::String formatRefusal (ChunkWalk& walk, const Chunk& format)
    {
        if (! walk.fits (format))
            return "has a format chunk (fmt ) that claims more bytes than the file holds; the file is damaged";

        // JUCE reads the 16 bytes of a plain format wherever the chunk ends.
        if (format.size < 16)
            return "has a format chunk (fmt ) shorter than 16 bytes; the file is damaged";

        const auto tag = walk.littleEndian16 (format.body());
        const auto channels = walk.littleEndian16 (format.body() + 2);

        // JUCE divides the bytes per second by it, which traps for -1.
        if (static_cast<juce::int32> (walk.littleEndian32 (format.body() + 4)) < 0)
            return "declares a negative sample rate; the file is damaged";

        if (tag == extensibleFormatTag && format.size >= extensibleFormatBytes && channels > mostExtensibleChannels)
            return "declares " + juce::String (channels) + " channels in an extensible format chunk (fmt ); at most " +
                   juce::String (mostExtensibleChannels) + " can be read";

        return {};
    }

    // JUCE reads PCM and float samples only.
    bool isCodedForLibsndfile (juce::uint16 formatTag)
    {
        constexpr juce::uint16 msAdpcm = 2, aLaw = 6, muLaw = 7, imaAdpcm = 0x11, gsm610 = 0x31;
        return formatTag == msAdpcm || formatTag == aLaw || formatTag == muLaw || formatTag == imaAdpcm ||
               formatTag == gsm610;
    }

    // A plain float format, or an extensible one whose subformat GUID starts with the float tag.
    bool isWavFloatOf64Bits (ChunkWalk& walk, const Chunk& format)
    {
        constexpr juce::uint16 floatTag = 3;
        const auto tag = walk.littleEndian16 (format.body());
        const auto isFloat = tag == floatTag || (tag == extensibleFormatTag && format.size >= extensibleFormatBytes &&
                                                 walk.littleEndian16 (format.body() + 24) == floatTag);
        return isFloat && walk.littleEndian16 (format.body() + 14) == 64;
    }

    // JUCE keeps the fixed text fields at their places (it reads zeros where a short chunk
    // ends) and the coding history that follows them.
    bool broadcastTextIsUtf8 (ChunkWalk& walk, const Chunk& bext)
    {
        constexpr std::pair<juce::int64, juce::int64> textFields[] = {
            { 0, 256 }, { 256, 32 }, { 288, 32 }, { 320, 10 }, { 330, 8 }, { 602, INT_MAX },
        };

        return std::all_of (std::begin (textFields),
                            std::end (textFields),
                            [&] (const auto& field)
                            {
                                const auto [offset, length] = field;
                                return offset >= bext.size ||
                                       walk.holdsUtf8 (bext.body() + offset, std::min (length, bext.size - offset));
                            });
    }

    // JUCE takes the count at its word up to the chunk's claimed size, with six values per point.
    bool cuePointsFit (ChunkWalk& walk, const Chunk& cue)
    {
        if (cue.size < 4)
            return false;

        const auto count = static_cast<juce::int64> (walk.littleEndian32 (cue.body()));
        return count <= maximumCuePoints && 4 + count * cuePointBytes <= cue.size;
    }

    // The labels, notes and regions of an associated-data list, or -1 when JUCE would read one
    // past its entry or the list (a label shorter than its ID makes it read the rest of the
    // file as text, a region shorter than its fields makes it read far more).
    int cueTextsIn (ChunkWalk& walk, const Chunk& list)
    {
        auto position = list.body() + 4;
        int entries = 0;

        // JUCE walks on by each entry's padded size up to the list's padded end, and where the
        // input ends before that end's pad byte, a stream in memory stops short of it and JUCE
        // walks there for ever.
        if (! walk.fitsPadded (list))
            return -1;

        while (position < list.end() + (list.size & 1))
        {
            if (position + chunkHeaderBytes > list.end())
                return -1;

            const auto entry = walk.chunkAt (position, false);

            if (entry.end() > list.end())
                return -1;

            if (entry.isOneOf ({ "labl", "note", "ltxt" }))
            {
                const juce::int64 fieldBytes = entry.is ("ltxt") ? 20 : 4;

                if (entry.size < fieldBytes || ! walk.holdsUtf8 (entry.body() + fieldBytes, entry.size - fieldBytes))
                    return -1;

                ++entries;
            }

            position = entry.end() + (entry.size & 1);
        }

        return entries;
    }

    Verdict listVerdict (ChunkWalk& walk, const Chunk& list, int& cueTextsSoFar)
    {
        // JUCE reads the list's type from the next chunk's header otherwise.
        if (list.size < 4)
            return Verdict::damaged;

        const auto type = walk.bytesAt<4> (list.body());

        // The tool reads INFO itself: JUCE 7 loses its way after a value of odd length.
        if (std::memcmp (type.data(), "INFO", 4) == 0 || std::memcmp (type.data(), "info", 4) == 0)
            return Verdict::unused;

        if (std::memcmp (type.data(), "adtl", 4) != 0)
            return Verdict::kept;

        // JUCE numbers the texts on across lists.
        const auto texts = cueTextsIn (walk, list);

        if (texts < 0 || cueTextsSoFar + texts > mostCueTexts)
            return Verdict::damaged;

        cueTextsSoFar += texts;
        return Verdict::kept;
    }

    Verdict wavMetadataVerdict (ChunkWalk& walk, const Chunk& chunk, int& cueTextsSoFar)
    {
        // JUCE allocates bext and cue at their claimed size.
        if (! walk.fits (chunk) || chunk.size > containers::maximumMetadataBytes)
            return Verdict::damaged;

        // The tool takes nothing from these through JUCE (it reads iXML itself, and JUCE's XML
        // reader reads past iXML or axml text that is cut off or not UTF-8).
        if (chunk.isOneOf ({ "iXML", "axml", "smpl", "inst", "INST", "acid", "Trkn" }))
            return Verdict::unused;

        const auto sound = [] (bool isSound) { return isSound ? Verdict::kept : Verdict::damaged; };

        if (chunk.is ("bext"))
            return sound (broadcastTextIsUtf8 (walk, chunk));

        if (chunk.is ("cue "))
            return sound (cuePointsFit (walk, chunk));

        return listVerdict (walk, chunk, cueTextsSoFar);
    }

    void screenWave (ChunkWalk& walk, juce::int64 start, bool isRf64, ChunkScreening& screening)
    {
        // JUCE walks from the header up to the RIFF size (RF64: ds64's), by each chunk's padded size.
        auto position = start + 12;
        auto end = static_cast<juce::uint64> (start + 8) + walk.littleEndian32 (start + 4);
        juce::int64 rf64DataBytes = 0;

        if (isRf64)
        {
            const auto ds64 = walk.chunkAt (position, false);

            // JUCE's reader refuses these itself, but libsndfile (on standard input) does not.
            if (! ds64.is ("ds64") || ds64.size < 28)
            {
                screening.refusal = "is an RF64 file that does not start with a ds64 chunk of 28 bytes or more; the "
                                    "file is damaged";
                return;
            }

            if (! walk.fits (ds64))
            {
                screening.refusal = "has a ds64 chunk that claims more bytes than the file holds; the file is damaged";
                return;
            }

            end = static_cast<juce::uint64> (start + 8) + walk.littleEndian64 (ds64.body());
            rf64DataBytes = static_cast<juce::int64> (walk.littleEndian64 (ds64.body() + 8));

            if (rf64DataBytes > largestRf64DataBytes)
            {
                screening.refusal = "has a ds64 chunk whose data size no file can hold; the file is damaged";
                return;
            }

            position = ds64.end() + (ds64.size & 1);
        }

        int cueTextsSoFar = 0;
        auto juceHasStopped = false; // past it, chunks are hidden all the same but refuse nothing

        while (static_cast<juce::uint64> (position) < end && position + chunkHeaderBytes <= walk.fileEnd)
        {
            const auto chunk = walk.chunkAt (position, false);
            auto next = chunk.end() + (chunk.size & 1);

            if (chunk.is ("fmt "))
            {
                if (! juceHasStopped && (screening.refusal = formatRefusal (walk, chunk)).isNotEmpty())
                    return;

                if (! juceHasStopped)
                {
                    screening.codedForLibsndfile = isCodedForLibsndfile (walk.littleEndian16 (chunk.body()));
                    screening.codedForFfmpeg = isWavFloatOf64Bits (walk, chunk);
                }
            }
            else if (chunk.is ("data"))
            {
                // A data chunk cut off by the end of the file is read as far as it goes.
                if (isRf64 && rf64DataBytes > 0)
                    next = chunk.body() + rf64DataBytes + (rf64DataBytes & 1);
            }
            else if (! juceParsesWavChunk (chunk))
            {
                // JUCE stops at an empty chunk it does not know.
                juceHasStopped = juceHasStopped || chunk.size == 0;
            }
            // An empty chunk it knows JUCE reads as empty (and a hidden one would stop it).
            else if (chunk.size > 0)
            {
                hide (screening, chunk, wavMetadataVerdict (walk, chunk, cueTextsSoFar));
            }

            position = next;
        }
    }

    //==============================================================================================
    // AIFF (JUCE's juce_AiffAudioFormat.cpp)

    bool juceParsesAiffChunk (const Chunk& chunk)
    {
        return chunk.isOneOf ({ "FVER", "COMM", "SSND", "MARK", "COMT", "INST", "basc", "cate" });
    }

    // The name of each marker is a Pascal string that JUCE reads with the pad byte that makes it
    // even, after its ID and position.
    bool markersFit (ChunkWalk& walk, const Chunk& markers)
    {
        if (! walk.fits (markers) || markers.size < 2 || markers.size > containers::maximumMetadataBytes)
            return false;

        const auto count = walk.bigEndian16 (markers.body());
        auto position = markers.body() + 2;

        for (int i = 0; i < count; ++i)
        {
            constexpr juce::int64 fieldBytes = 7;

            if (position + fieldBytes > markers.end())
                return false;

            const juce::int64 nameBytes = static_cast<juce::uint8> (walk.bytesAt<1> (position + 6)[0]);
            const auto next = position + fieldBytes + nameBytes + ((nameBytes & 1) == 0 ? 1 : 0);

            if (next > markers.end() || ! walk.holdsUtf8 (position + fieldBytes, nameBytes))
                return false;

            position = next;
        }

        return true;
    }

    juce::String commonRefusal (ChunkWalk& walk, const Chunk& common)
    {
        if (! walk.fits (common))
            return "has a common chunk (COMM) that claims more bytes than the file holds; the file is damaged";

        // JUCE reads 18 bytes, and 4 more (the compression) from a longer chunk.
        if (common.size < 18 || (common.size > 18 && common.size < 22))
            return "has a common chunk (COMM) shorter than its fields; the file is damaged";

        return {};
    }

    void screenAiff (ChunkWalk& walk, juce::int64 start, ChunkScreening& screening)
    {
        // JUCE walks from the header up to the FORM size, each chunk ending on an even position.
        const auto end = start + 8 + static_cast<juce::int32> (walk.bigEndian32 (start + 4));
        auto position = start + 12;
        auto gotVersion = false, gotCommon = false, gotSound = false;
        auto juceHasStopped = false; // past it, chunks are hidden all the same but refuse nothing

        while (position < end && position + chunkHeaderBytes <= walk.fileEnd)
        {
            const auto chunk = walk.chunkAt (position, true);
            auto verdict = Verdict::kept;

            if (chunk.is ("COMM"))
            {
                gotCommon = true;

                if (! juceHasStopped && (screening.refusal = commonRefusal (walk, chunk)).isNotEmpty())
                    return;

                screening.codedForLibsndfile =
                    screening.codedForLibsndfile ||
                    (! juceHasStopped && chunk.size >= 22 &&
                     isOneOf (walk.bytesAt<4> (chunk.body() + 18), { "ulaw", "ULAW", "alaw", "ALAW", "ima4" }));
                screening.codedForFfmpeg =
                    screening.codedForFfmpeg || (! juceHasStopped && chunk.size >= 22 &&
                                                 isOneOf (walk.bytesAt<4> (chunk.body() + 18), { "fl64", "FL64" }));
            }
            else if (chunk.is ("SSND"))
            {
                // A sound chunk cut off by the end of the file is read as far as it goes; its
                // offset JUCE reads wherever the chunk ends.
                gotSound = true;

                if (! juceHasStopped && chunk.size < 8)
                {
                    screening.refusal = "has a sound chunk (SSND) shorter than 8 bytes; the file is damaged";
                    return;
                }
            }
            else if (chunk.is ("FVER"))
            {
                // A hidden one JUCE does not count.
                verdict = chunk.size < 4 || ! walk.fits (chunk) ? Verdict::damaged : Verdict::kept;
                gotVersion = gotVersion || verdict == Verdict::kept;
            }
            else if (chunk.is ("MARK"))
            {
                verdict = markersFit (walk, chunk) ? Verdict::kept : Verdict::damaged;
            }
            else if (juceParsesAiffChunk (chunk))
            {
                // The tool takes nothing from these through JUCE, which reads a basc chunk's 84
                // bytes and a cate chunk's entries past a short chunk and allocates INST at its
                // claimed size.
                verdict = walk.fits (chunk) ? Verdict::unused : Verdict::damaged;
            }

            const auto hidden = verdict != Verdict::kept;
            hide (screening, chunk, verdict);

            // JUCE stops at a chunk it does not parse once it has these three.
            juceHasStopped =
                juceHasStopped || ((hidden || ! juceParsesAiffChunk (chunk)) && gotVersion && gotCommon && gotSound);

            position = chunk.end() + (chunk.end() & 1);
        }
    }

    //==============================================================================================
    class ChunksHidden : public juce::InputStream
    {
    public:
        ChunksHidden (std::unique_ptr<juce::InputStream> source, std::vector<juce::int64> idPositions)
            : input (std::move (source)), hidden (std::move (idPositions))
        {
        }

        juce::int64 getTotalLength() override
        {
            return input->getTotalLength();
        }

        bool isExhausted() override
        {
            return input->isExhausted();
        }

        juce::int64 getPosition() override
        {
            return input->getPosition();
        }

        bool setPosition (juce::int64 newPosition) override
        {
            return input->setPosition (newPosition);
        }

        int read (void* destination, int maxBytesToRead) override
        {
            const auto start = input->getPosition();
            const auto count = input->read (destination, maxBytesToRead);
            static constexpr char junk[] = { 'J', 'U', 'N', 'K' };

            // A file can hide many chunks: only the IDs this read overlaps.
            for (auto id = std::lower_bound (hidden.begin(), hidden.end(), start - 3);
                 id != hidden.end() && *id < start + count;
                 ++id)
                for (auto i = std::max (*id, start); i < std::min (*id + 4, start + count); ++i)
                    static_cast<char*> (destination)[i - start] = junk[i - *id];

            return count;
        }

    private:
        std::unique_ptr<juce::InputStream> input;
        std::vector<juce::int64> hidden;
    };
} // namespace

ChunkScreening screenChunksForJuce (juce::InputStream& input)
{
    ChunkScreening screening;
    const auto start = input.getPosition();
    ChunkWalk walk (input);
    const auto header = walk.bytesAt<12> (start);
    const auto idAt = [&header] (size_t offset, const char* id)
    { return std::memcmp (header.data() + offset, id, 4) == 0; };

    const auto isWave = (idAt (0, "RIFF") || idAt (0, "RF64")) && idAt (8, "WAVE");
    const auto isAiff = idAt (0, "FORM") && (idAt (8, "AIFF") || idAt (8, "AIFC"));
    screening.isWaveOrAiff = isWave || isAiff;

    if (isWave)
        screenWave (walk, start, idAt (0, "RF64"), screening);
    else if (isAiff)
        screenAiff (walk, start, screening);

    input.setPosition (start);
    return screening;
}

std::unique_ptr<juce::InputStream> withChunksHidden (std::unique_ptr<juce::InputStream> input,
                                                     std::vector<juce::int64> idPositions)
{
    return std::make_unique<ChunksHidden> (std::move (input), std::move (idPositions));
}

} // namespace quenvar::render

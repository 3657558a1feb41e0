#include "metadata/ContainerFiles.h"

#include <FLAC/metadata.h>

#include <functional>
#include <memory>

namespace quenvar::render::containers
{
namespace
{
    bool idIs (const char* id, const char* expected)
    {
        return std::memcmp (id, expected, 4) == 0;
    }

    bool isOneOf (int value, std::initializer_list<int> values)
    {
        return std::find (values.begin(), values.end(), value) != values.end();
    }

    // A chunk that claims more than the file holds: where nothing after it can be read.
    struct ChunkHeader
    {
        juce::String id;
        juce::int64 position = 0; // of the ID, from the start of the file
    };

    // How a chunk file is laid out: RIFF, RF64 and BW64 WAVE files little-endian, AIFF and
    // AIFF-C big-endian.
    struct RiffLayout
    {
        bool isRf64 = false; // RF64 or BW64: the sizes in a ds64 chunk
        bool isAiff = false;
        juce::int64 riffSize = 0;     // of everything after the RIFF header's size field
        juce::int64 rf64DataSize = 0; // the data chunk's real size in an RF64 file
    };

    std::optional<RiffLayout> readLayout (juce::InputStream& in)
    {
        char header[12];

        if (in.read (header, 12) != 12)
            return std::nullopt;

        RiffLayout layout;

        if (idIs (header, "FORM") && (idIs (header + 8, "AIFF") || idIs (header + 8, "AIFC")))
        {
            layout.isAiff = true;
            layout.riffSize = static_cast<juce::uint32> (juce::ByteOrder::bigEndianInt (header + 4));
            return layout;
        }

        if (! idIs (header + 8, "WAVE"))
            return std::nullopt;

        if (idIs (header, "RIFF"))
        {
            layout.riffSize = static_cast<juce::uint32> (juce::ByteOrder::littleEndianInt (header + 4));
            return layout;
        }

        char ds64[8];

        if (! (idIs (header, "RF64") || idIs (header, "BW64")) || in.read (ds64, 8) != 8 || ! idIs (ds64, "ds64"))
            return std::nullopt;

        layout.isRf64 = true;
        layout.riffSize = in.readInt64();
        layout.rf64DataSize = in.readInt64();
        in.setPosition (12);
        return layout;
    }

    // The one walk through a chunk file's chunks, for every reader of them: calls visit (id, size)
    // with the stream at each chunk's body, in order. True when the chunks fill the RIFF size
    // exactly; false when one runs past the end (its header then goes into damagedChunk) or the
    // list is cut.
    template <typename Visit>
    bool walkChunks (juce::InputStream& in,
                     const RiffLayout& layout,
                     Visit&& visit,
                     std::optional<ChunkHeader>* damagedChunk = nullptr)
    {
        const auto end = 8 + layout.riffSize;

        while (in.getPosition() + 8 <= end)
        {
            char id[4];

            if (in.read (id, 4) != 4)
                return false;

            juce::int64 size = static_cast<juce::uint32> (layout.isAiff ? in.readIntBigEndian() : in.readInt());

            if (layout.isRf64 && idIs (id, "data") && size == 0xffffffff)
                size = layout.rf64DataSize;

            const auto bodyStart = in.getPosition();

            if (size < 0 || size > std::min (end, in.getTotalLength()) - bodyStart)
            {
                if (damagedChunk != nullptr)
                    *damagedChunk = ChunkHeader { juce::String (id, 4), bodyStart - 8 };

                return false;
            }

            visit (id, size);
            in.setPosition (bodyStart + size + (size & 1));
        }

        return in.getPosition() == end + (layout.riffSize & 1) || in.getPosition() == end;
    }
} // namespace

juce::String textOf (const void* data, size_t size)
{
    if (size == 0) // an empty block may have no data at all
        return {};

    const auto* start = static_cast<const char*> (data);
    const auto* nul = static_cast<const char*> (std::memchr (start, 0, size));
    const auto length = static_cast<int> (nul != nullptr ? static_cast<size_t> (nul - start) : size);

    // JUCE's strings made from bytes that are not UTF-8 read past their end later on.
    if (length <= 0 || ! juce::CharPointer_UTF8::isValidString (start, length))
        return {};

    return juce::String::fromUTF8 (start, length);
}

juce::String textOf (const juce::MemoryBlock& bytes)
{
    return textOf (bytes.getData(), bytes.getSize());
}

ChunkBodies readChunks (juce::InputStream& in, std::initializer_list<const char*> chunkIds)
{
    ChunkBodies bodies;
    const auto start = in.getPosition();

    if (const auto layout = readLayout (in))
    {
        bodies.isAiff = layout->isAiff;
        bodies.isChunkFile = true;
        std::optional<ChunkHeader> damaged;
        walkChunks (
            in,
            *layout,
            [&] (const char* id, juce::int64 size)
            {
                for (const auto* wanted : chunkIds)
                    if (idIs (id, wanted) && size <= maximumMetadataBytes)
                        in.readIntoMemoryBlock (bodies.byId[wanted].emplace_back(), static_cast<ssize_t> (size));
            },
            &damaged);

        if (damaged && damaged->id != "data" && damaged->id != "SSND")
            bodies.damagedChunkAt = damaged->position;
    }

    in.setPosition (start);
    return bodies;
}

const std::vector<juce::MemoryBlock>& ChunkBodies::operator[] (const char* chunkId) const
{
    static const std::vector<juce::MemoryBlock> none;
    const auto found = byId.find (chunkId);
    return found == byId.end() ? none : found->second;
}

std::optional<juce::int64> wavDataFrames (juce::InputStream& in)
{
    const auto start = in.getPosition();
    const auto layout = readLayout (in);
    juce::int64 blockAlign = 0, dataSize = -1;
    std::optional<ChunkHeader> damaged;

    if (layout && ! layout->isAiff)
        walkChunks (
            in,
            *layout,
            [&] (const char* id, juce::int64 size)
            {
                if (idIs (id, "fmt ") && size >= 16 && blockAlign == 0)
                {
                    const auto formatTag = static_cast<juce::uint16> (in.readShort());
                    in.skipNextBytes (10);
                    blockAlign = static_cast<juce::uint16> (in.readShort());

                    // A coding in blocks of many frames (ADPCM) makes no count of frames so.
                    if (! isOneOf (formatTag, { 1, 3, 6, 7, 0xfffe }))
                        blockAlign = -1;
                }
                else if (idIs (id, "data") && dataSize < 0)
                    dataSize = size;
            },
            &damaged);

    // A data chunk cut off by the end of the file declares what it would have held.
    if (damaged && damaged->id == "data" && dataSize < 0 && in.setPosition (damaged->position + 4))
        dataSize = static_cast<juce::uint32> (in.readInt());

    if (layout && layout->isRf64 && dataSize == 0xffffffff)
        dataSize = layout->rf64DataSize;

    in.setPosition (start);

    // The largest size a field holds is a stream writer's "until the end".
    if (blockAlign <= 0 || dataSize < 0 || dataSize == 0xffffffff)
        return std::nullopt;

    return dataSize / blockAlign;
}

std::optional<juce::MemoryBlock> readRiffChunk (const juce::File& file, const char* chunkId)
{
    juce::FileInputStream in (file);

    if (! in.openedOk())
        return std::nullopt;

    const auto bodies = readChunks (in, { chunkId });

    if (bodies.isAiff || bodies[chunkId].empty())
        return std::nullopt;

    return bodies[chunkId].front();
}

void forEachListEntry (const juce::MemoryBlock& list,
                       const char* listType,
                       const std::function<void (const char* id, const juce::MemoryBlock& body)>& visit)
{
    juce::MemoryInputStream in (list, false);
    char id[4];

    if (in.read (id, 4) != 4 || ! idIs (id, listType))
        return;

    while (in.getNumBytesRemaining() >= 8 && in.read (id, 4) == 4)
    {
        const auto size = static_cast<juce::int64> (static_cast<juce::uint32> (in.readInt()));

        if (size > in.getNumBytesRemaining())
            return;

        juce::MemoryBlock body;
        in.readIntoMemoryBlock (body, static_cast<ssize_t> (size));
        in.skipNextBytes (size & 1);
        visit (id, body);
    }
}

Comments readRiffInfo (const std::vector<juce::MemoryBlock>& lists)
{
    Comments fields;

    for (const auto& list : lists)
        forEachListEntry (list,
                          "INFO",
                          [&fields] (const char* id, const juce::MemoryBlock& text)
                          { fields.emplace_back (juce::String (id, 4), textOf (text)); });

    return fields;
}

std::optional<Comments> readFlacComments (const juce::File& file)
{
    FLAC__StreamMetadata* block = nullptr;

    if (! FLAC__metadata_get_tags (file.getFullPathName().toRawUTF8(), &block) || block == nullptr)
        return std::nullopt;

    Comments comments;
    const auto& vorbis = block->data.vorbis_comment;

    for (FLAC__uint32 i = 0; i < vorbis.num_comments; ++i)
    {
        const auto& entry = vorbis.comments[i];
        const auto text = textOf (entry.entry, entry.length);

        if (text.containsChar ('='))
            comments.emplace_back (text.upToFirstOccurrenceOf ("=", false, false),
                                   text.fromFirstOccurrenceOf ("=", false, false));
    }

    FLAC__metadata_object_delete (block);
    return comments;
}

} // namespace quenvar::render::containers

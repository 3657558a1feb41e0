#include "metadata/ContainerFiles.h"


#include <FLAC/metadata.h>

#include <memory>

namespace quenvar::render::containers
{
namespace
{
    bool idIs (const char* id, const char* expected)
    {
        return std::memcmp (id, expected, 4) == 0;
    }

    struct RiffLayout
    {
        bool isRf64 = false;
        juce::int64 riffSize = 0;     // of everything after the RIFF header's size field
        juce::int64 rf64DataSize = 0; // the data chunk's real size in an RF64 file
    };

    std::optional<RiffLayout> readLayout (juce::InputStream& in)
    {
        char header[12];

        if (in.read (header, 12) != 12 || ! idIs (header + 8, "WAVE"))
            return std::nullopt;

        RiffLayout layout;

        if (idIs (header, "RIFF"))
        {
            layout.riffSize = static_cast<juce::uint32> (juce::ByteOrder::littleEndianInt (header + 4));
            return layout;
        }

        char ds64[8];

        if (! idIs (header, "RF64") || in.read (ds64, 8) != 8 || ! idIs (ds64, "ds64"))
            return std::nullopt;

        layout.isRf64 = true;
        layout.riffSize = in.readInt64();
        layout.rf64DataSize = in.readInt64();
        in.setPosition (12);
        return layout;
    }

    // Calls visit (id, size) with the stream at each chunk's body, in order. True when the
    // chunks fill the RIFF size exactly; false when one runs past the end (its header then goes
    // into damagedChunk) or the list is cut.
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

            juce::int64 size = static_cast<juce::uint32> (in.readInt());

            if (layout.isRf64 && idIs (id, "data") && size == 0xffffffff)
                size = layout.rf64DataSize;

            const auto bodyStart = in.getPosition();

            if (size < 0 || bodyStart + size > std::min (end, in.getTotalLength()))
            {
                if (damagedChunk != nullptr)
                    *damagedChunk = ChunkHeader { juce::String (id, 4), bodyStart - 8, true };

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

std::vector<juce::MemoryBlock> readRiffChunks (const juce::File& file, const char* chunkId)
{
    std::vector<juce::MemoryBlock> bodies;
    juce::FileInputStream in (file);

    if (! in.openedOk())
        return bodies;

    if (const auto layout = readLayout (in))
        walkChunks (in,
                    *layout,
                    [&] (const char* id, juce::int64 size)
                    {
                        if (idIs (id, chunkId) && size <= maximumMetadataBytes)
                            in.readIntoMemoryBlock (bodies.emplace_back(), static_cast<ssize_t> (size));
                    });

    return bodies;
}

std::optional<juce::MemoryBlock> readRiffChunk (const juce::File& file, const char* chunkId)
{
    auto bodies = readRiffChunks (file, chunkId);

    if (bodies.empty())
        return std::nullopt;

    return std::move (bodies.front());
}

Comments readRiffInfo (const juce::File& file)
{
    Comments fields;

    for (const auto& list : readRiffChunks (file, "LIST"))
    {
        juce::MemoryInputStream in (list, false);
        char type[4];

        if (in.read (type, 4) != 4 || ! idIs (type, "INFO"))
            continue;

        // Each value is padded to an even length (which JUCE 7's own INFO reader overlooks).
        while (in.getNumBytesRemaining() >= 8)
        {
            char id[4];
            in.read (id, 4);
            const auto size = static_cast<juce::int64> (static_cast<juce::uint32> (in.readInt()));

            if (size > in.getNumBytesRemaining())
                break;

            juce::MemoryBlock text;
            in.readIntoMemoryBlock (text, static_cast<ssize_t> (size));
            in.skipNextBytes (size & 1);
            fields.emplace_back (juce::String (id, 4), textOf (text));
        }
    }

    return fields;
}

std::vector<ChunkHeader> chunkHeaders (const juce::File& file)
{
    std::vector<ChunkHeader> headers;
    juce::FileInputStream in (file);

    if (! in.openedOk())
        return headers;

    if (const auto layout = readLayout (in))
    {
        std::optional<ChunkHeader> damaged;
        walkChunks (
            in,
            *layout,
            [&] (const char* id, juce::int64) {
                headers.push_back ({ juce::String (id, 4), in.getPosition() - 8, false });
            },
            &damaged);

        if (damaged)
            headers.push_back (*damaged);
    }

    return headers;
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

/*
 * Turns raw chunk bodies into AudioMetadata and settles which source an input's metadata comes
 * from. readChunkMetadata collects the bodies in one walk, then wavMetadata parses a WAV's
 * little-endian fields or markersOf an AIFF's big-endian markers. The parsers check sizes before
 * they rely on a layout, and a body that fails gives an empty result, not an error. inputMetadata
 * then combines that result with the library's tags or a FLAC file's comments.
 */
#include "metadata/ChunkMetadata.h"

#include "metadata/ContainerFiles.h"
#include "metadata/Metadata.h"

namespace quenvar::render
{
namespace
{
    using containers::textOf;

    // The fixed fields before the coding history, as EBU Tech 3285 lays them out.
    constexpr size_t bextFixedBytes = 602;
    constexpr size_t cueEntryBytes = 24;

    // Does no bounds check: callers must have made sure that offset + size lies within the body.
    juce::String fieldText (const juce::MemoryBlock& body, size_t offset, size_t size)
    {
        return textOf (static_cast<const char*> (body.getData()) + offset, size);
    }

    std::optional<BroadcastInfo> broadcastOf (const juce::MemoryBlock& bext)
    {
        // This one test covers every fixed offset below: the last field read, the time reference,
        // is eight bytes at 338 and ends at 346, short of 602.
        if (bext.getSize() < bextFixedBytes)
            return std::nullopt;

        BroadcastInfo info;
        info.description = fieldText (bext, 0, 256);
        info.originator = fieldText (bext, 256, 32);
        info.originatorReference = fieldText (bext, 288, 32);
        info.originationDate = fieldText (bext, 320, 10);
        info.originationTime = fieldText (bext, 330, 8);
        const auto* timeReference = static_cast<const char*> (bext.getData()) + 338;
        info.timeReferenceSamples = static_cast<juce::int64> (juce::ByteOrder::littleEndianInt64 (timeReference));
        info.codingHistory = fieldText (bext, bextFixedBytes, bext.getSize() - bextFixedBytes);
        return info;
    }

    // The cue chunk's points: the whole chunk is ignored where it claims more than it holds.
    std::vector<CuePoint> cuePointsOf (const juce::MemoryBlock& cue)
    {
        juce::MemoryInputStream in (cue, false);
        const auto count = static_cast<juce::uint32> (in.readInt());

        // The count comes from the file, so it is bounded before it sizes the vector: two points,
        // for example, need 4 + 2 * 24 = 52 bytes. An empty body reads as a count of zero and
        // fails the size test.
        if (cue.getSize() < 4 || count > static_cast<juce::uint32> (maximumCuePoints) ||
            4 + count * cueEntryBytes > cue.getSize())
            return {};

        std::vector<CuePoint> points (count);

        for (auto& point : points)
        {
            point.identifier = static_cast<juce::uint32> (in.readInt());
            // Four bytes of identifier, these 16 and four of position must add up to
            // cueEntryBytes, or every later point is misread.
            in.skipNextBytes (16); // the play order, the chunk, the chunk's and the block's start
            point.positionSamples = static_cast<juce::uint32> (in.readInt());
        }

        return points;
    }

    // The labels (labl) and regions (ltxt) of an associated-data list, onto the points they name.
    void addLabels (const juce::MemoryBlock& list, std::vector<CuePoint>& points)
    {
        containers::forEachListEntry (
            list,
            "adtl",
            [&points] (const char* id, const juce::MemoryBlock& body)
            {
                // An ltxt body holds the identifier, the length at byte 4 and 12 more bytes before
                // its text at 20; a labl's text follows the identifier at 4. An ltxt under 20
                // bytes counts as neither and is skipped.
                const auto isRegion = std::memcmp (id, "ltxt", 4) == 0 && body.getSize() >= 20;
                const auto textStart = isRegion ? size_t { 20 } : size_t { 4 };

                if ((! isRegion && std::memcmp (id, "labl", 4) != 0) || body.getSize() < 4)
                    return;

                const auto* bytes = static_cast<const char*> (body.getData());
                const auto identifier = static_cast<juce::uint32> (juce::ByteOrder::littleEndianInt (bytes));

                for (auto& point : points)
                    if (point.identifier == identifier)
                    {
                        point.label = fieldText (body, textStart, body.getSize() - textStart);

                        if (isRegion)
                            point.lengthSamples =
                                static_cast<juce::uint32> (juce::ByteOrder::littleEndianInt (bytes + 4));
                    }
            });
    }

    // An AIFF's MARK chunk: each marker's identifier, position and Pascal-string name, padded to
    // an even length. The whole chunk is ignored where a marker runs past its end.
    std::vector<CuePoint> markersOf (const juce::MemoryBlock& mark)
    {
        juce::MemoryInputStream in (mark, false);
        const auto count = static_cast<juce::uint16> (in.readShortBigEndian());
        std::vector<CuePoint> markers;

        for (int i = 0; i < count; ++i)
        {
            if (in.getNumBytesRemaining() < 7)
                return {};

            CuePoint marker;
            marker.identifier = static_cast<juce::uint16> (in.readShortBigEndian());
            marker.positionSamples = static_cast<juce::uint32> (in.readIntBigEndian());
            const auto nameLength = static_cast<juce::uint8> (in.readByte());

            if (nameLength > in.getNumBytesRemaining())
                return {};

            juce::MemoryBlock name;
            in.readIntoMemoryBlock (name, nameLength);
            // The length byte counts towards the even length: a name of 4 makes 5 bytes, so one
            // pad byte is skipped; a name of 3 makes 4 and needs none.
            in.skipNextBytes ((nameLength + 1) & 1);
            marker.label = textOf (name);
            markers.push_back (std::move (marker));
        }

        return markers;
    }

    AudioMetadata wavMetadata (const containers::ChunkBodies& chunks)
    {
        AudioMetadata metadata;

        if (! chunks["bext"].empty())
            metadata.broadcast = broadcastOf (chunks["bext"].front());

        // readRiffInfo and addLabels both get every LIST chunk, and each passes over lists of the
        // other's type.
        metadata.tags = tagsOfRiffInfo (containers::readRiffInfo (chunks["LIST"]));

        if (! chunks["cue "].empty())
            metadata.cuePoints = cuePointsOf (chunks["cue "].front());

        // Has to follow the cue chunk, since labels are attached only to points already in the
        // vector.
        for (const auto& list : chunks["LIST"])
            addLabels (list, metadata.cuePoints);

        if (! chunks["iXML"].empty())
            metadata.ixml = textOf (chunks["iXML"].front());

        return metadata;
    }
} // namespace

std::optional<ChunkMetadata> readChunkMetadata (juce::InputStream& input)
{
    const auto chunks = containers::readChunks (input, { "bext", "LIST", "cue ", "iXML", "MARK" });

    if (! chunks.isChunkFile)
        return std::nullopt;

    if (! chunks.isAiff)
        return ChunkMetadata { true, wavMetadata (chunks), chunks.damagedChunkAt };

    // isWav stays false, which is how inputMetadata tells an AIFF from a WAV.
    ChunkMetadata aiff;
    aiff.damagedChunkAt = chunks.damagedChunkAt;

    if (! chunks["MARK"].empty())
        aiff.metadata.cuePoints = markersOf (chunks["MARK"].front());

    return aiff;
}

AudioMetadata inputMetadata (AudioMetadata libraryTags,
                             const std::optional<ChunkMetadata>& chunks,
                             const juce::File& flacFile,
                             double sampleRateHz)
{
    // The library's tags are dropped here even where the WAV's chunks hold none.
    if (chunks && chunks->isWav)
        return chunks->metadata;

    if (chunks)
        libraryTags.cuePoints = chunks->metadata.cuePoints;

    // Comments that can be read replace everything gathered so far; otherwise the library's tags
    // are returned.
    if (flacFile != juce::File())
        if (const auto comments = containers::readFlacComments (flacFile))
            return fromVorbisComments (*comments, sampleRateHz);

    return libraryTags;
}

} // namespace quenvar::render

#include "output/WavHeader.h"

#include <algorithm>

namespace quenvar::render
{
namespace
{
    constexpr juce::uint64 largestRiffDataBytes = 0xffffffffull;
    constexpr juce::uint32 unknownSize = 0xffffffff;
    constexpr int streamHeaderBytes = 44;
    constexpr short pcmTag = 1;
    constexpr short floatTag = 3;

    // RIFF's ds64 chunk, and the JUNK chunk that keeps its place in a file under 4 GiB together
    // with the 24 bytes by which the plain format chunk is shorter than the extensible one.
    constexpr int ds64Bytes = 28;
    constexpr int junkBytes = ds64Bytes + 24;

    // Every tagged file has kept room for a sampler chunk (smpl, 60 bytes) that holds nothing
    // for this tool: inside the JUNK chunk under 4 GiB, as a JUNK chunk of its own in RF64.
    constexpr int samplerBodyBytes = 60;
    constexpr int samplerUnityNoteOffset = 12;

    void storeLittleEndian (char* destination, juce::uint64 value, int numBytes)
    {
        for (int i = 0; i < numBytes; ++i)
            destination[i] = static_cast<char> (value >> (8 * i));
    }

    void writeChunk (juce::MemoryOutputStream& out, const char* id, const juce::MemoryBlock& body)
    {
        if (body.isEmpty())
            return;

        out.write (id, 4);
        out.writeInt (static_cast<int> (body.getSize()));
        out << body;
    }

    // The text as UTF-8 in a field of fieldBytes, cut at a whole character, the rest zeros.
    void writeFixedText (juce::MemoryOutputStream& out, const juce::String& text, size_t fieldBytes)
    {
        const auto length = wholeCharacterBytes (text, fieldBytes);
        out.write (text.toRawUTF8(), length);
        out.writeRepeatedByte (0, fieldBytes - length);
    }

    // Text chunks end in a NUL and are padded to an even length, pad byte counted in the size.
    void
    writeTextChunkHeader (juce::MemoryOutputStream& out, const char* id, const juce::String& text, int headBytes = 0)
    {
        const auto textBytes = static_cast<int> (text.getNumBytesAsUTF8()) + 1;
        out.write (id, 4);
        out.writeInt (headBytes + textBytes + (textBytes & 1));
    }

    void writeTextAndPad (juce::MemoryOutputStream& out, const juce::String& text)
    {
        out.write (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);

        if ((out.getDataSize() & 1) != 0)
            out.writeByte (0);
    }

    juce::MemoryBlock broadcastChunk (const BroadcastInfo& broadcast)
    {
        const auto empty = broadcast.description.isEmpty() && broadcast.originator.isEmpty() &&
                           broadcast.originationDate.isEmpty() && broadcast.originationTime.isEmpty() &&
                           broadcast.codingHistory.isEmpty() && broadcast.timeReferenceSamples == 0;

        if (empty)
            return {};

        juce::MemoryOutputStream body;
        writeFixedText (body, broadcast.description, 256);
        writeFixedText (body, broadcast.originator, 32);
        writeFixedText (body, broadcast.originatorReference, 32);
        writeFixedText (body, broadcast.originationDate, 10);
        writeFixedText (body, broadcast.originationTime, 8);
        body.writeInt64 (broadcast.timeReferenceSamples); // low 32 bits first, as the field is
        body.writeRepeatedByte (0, 2 + 64 + 190);         // version 0, no UMID, reserved
        body.write (broadcast.codingHistory.toRawUTF8(), broadcast.codingHistory.getNumBytesAsUTF8());
        // At least one NUL after the history, the body a whole number of 32-bit words.
        body.writeRepeatedByte (0, 4 - body.getDataSize() % 4);

        juce::MemoryOutputStream out;
        writeChunk (out, "bext", body.getMemoryBlock());
        return out.getMemoryBlock();
    }

    // Numbered afresh from 1, as a damaged input may repeat an identifier.
    juce::MemoryBlock cueChunk (const std::vector<CuePoint>& cues)
    {
        juce::MemoryOutputStream body;
        body.writeInt (static_cast<int> (cues.size()));

        for (size_t i = 0; i < cues.size(); ++i)
        {
            const auto position = static_cast<int> (cues[i].positionSamples);
            body.writeInt (static_cast<int> (i + 1));
            body.writeInt (position); // its place in the play order
            body.write ("data", 4);
            body.writeInt64 (0); // chunk and block start: the data chunk's own
            body.writeInt (position);
        }

        juce::MemoryOutputStream out;
        writeChunk (out, "cue ", body.getMemoryBlock());
        return out.getMemoryBlock();
    }

    // Labels (labl) for the markers that have one, then the regions' lengths and labels (ltxt).
    juce::MemoryBlock labelChunk (const std::vector<CuePoint>& cues)
    {
        juce::MemoryOutputStream body;
        body.write ("adtl", 4);

        for (size_t i = 0; i < cues.size(); ++i)
            if (cues[i].lengthSamples == 0 && cues[i].label.isNotEmpty())
            {
                writeTextChunkHeader (body, "labl", cues[i].label, 4);
                body.writeInt (static_cast<int> (i + 1));
                writeTextAndPad (body, cues[i].label);
            }

        for (size_t i = 0; i < cues.size(); ++i)
            if (cues[i].lengthSamples > 0)
            {
                writeTextChunkHeader (body, "ltxt", cues[i].label, 20);
                body.writeInt (static_cast<int> (i + 1));
                body.writeInt (static_cast<int> (cues[i].lengthSamples));
                body.write ("rgn ", 4);
                body.writeInt64 (0); // country, language, dialect, code page
                writeTextAndPad (body, cues[i].label);
            }

        juce::MemoryOutputStream out;

        if (body.getDataSize() > 4)
            writeChunk (out, "LIST", body.getMemoryBlock());

        return out.getMemoryBlock();
    }

    juce::MemoryBlock infoChunk (const AudioMetadata& metadata)
    {
        const std::pair<Tag, const char*> fields[] = {
            { Tag::artist, "IART" }, { Tag::comment, "ICMT" }, { Tag::date, "ICRD" },
            { Tag::album, "IPRD" },  { Tag::title, "INAM" },
        };
        juce::MemoryOutputStream body;
        body.write ("INFO", 4);

        for (const auto& [tag, id] : fields)
            if (metadata[tag].isNotEmpty())
            {
                writeTextChunkHeader (body, id, metadata[tag]);
                writeTextAndPad (body, metadata[tag]);
            }

        juce::MemoryOutputStream out;

        if (body.getDataSize() > 4)
            writeChunk (out, "LIST", body.getMemoryBlock());

        return out.getMemoryBlock();
    }

    juce::MemoryBlock samplerBody()
    {
        juce::MemoryBlock body (samplerBodyBytes, true);
        static_cast<char*> (body.getData())[samplerUnityNoteOffset] = 60; // middle C, the rest none
        return body;
    }

    juce::MemoryBlock formatChunk (const PcmSampleLayout& layout, bool extensible)
    {
        const auto tag = layout.floatSamples ? floatTag : pcmTag;
        juce::MemoryOutputStream out;
        out.write ("fmt ", 4);
        out.writeInt (extensible ? 40 : 16);
        out.writeShort (extensible ? static_cast<short> (0xfffe) : tag);
        out.writeShort (static_cast<short> (layout.numChannels));
        out.writeInt (static_cast<int> (layout.sampleRateHz));
        out.writeInt (static_cast<int> (layout.bytesPerFrame() * layout.sampleRateHz));
        out.writeShort (static_cast<short> (layout.bytesPerFrame()));
        out.writeShort (static_cast<short> (layout.bitsPerSample));

        if (extensible)
        {
            out.writeShort (22);
            out.writeShort (static_cast<short> (layout.bitsPerSample));
            out.writeInt (0); // no channel mask: mono or stereo
            out.writeInt (tag);
            out.write ("\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 12);
        }

        return out.getMemoryBlock();
    }

    // The JUNK chunk under 4 GiB. Where a sampler chunk's room is kept it holds the bytes of the
    // chunks that follow it, as the tool's files always have: readers skip it whatever it holds.
    juce::MemoryBlock junkChunk (const juce::MemoryBlock& format, const WavChunks& chunks)
    {
        juce::MemoryOutputStream out;
        out.write ("JUNK", 4);
        out.writeInt (junkBytes + (chunks.tagged ? 8 + samplerBodyBytes : 0));
        out.writeRepeatedByte (0, junkBytes);

        if (chunks.tagged)
        {
            juce::MemoryOutputStream following;
            following << format;

            if (chunks.broadcast.isEmpty())
                writeChunk (following, "smpl", samplerBody());
            else
                following << chunks.broadcast;

            out.write (following.getData(), 8 + samplerBodyBytes);
        }

        return out.getMemoryBlock();
    }
} // namespace

size_t wholeCharacterBytes (const juce::String& text, size_t maximumBytes)
{
    size_t length = 0;

    for (auto character = text.toUTF8(); ! character.isEmpty();)
    {
        auto next = character;
        ++next;
        const auto bytes = static_cast<size_t> (next.getAddress() - character.getAddress());

        if (length + bytes > maximumBytes)
            break;

        length += bytes;
        character = next;
    }

    return length;
}

WavChunks wavChunksFor (const AudioMetadata& metadata)
{
    WavChunks chunks;
    chunks.tagged =
        metadata.broadcast.has_value() || ! metadata.cuePoints.empty() ||
        std::any_of (metadata.tags.begin(), metadata.tags.end(), [] (auto& tag) { return tag.isNotEmpty(); });

    if (metadata.broadcast)
        chunks.broadcast = broadcastChunk (*metadata.broadcast);

    juce::MemoryOutputStream markersAndTags;

    if (! metadata.cuePoints.empty())
        markersAndTags << cueChunk (metadata.cuePoints) << labelChunk (metadata.cuePoints);

    markersAndTags << infoChunk (metadata);
    chunks.markersAndTags = markersAndTags.getMemoryBlock();

    if (metadata.ixml.isNotEmpty())
    {
        const auto text = metadata.ixml.toUTF8();
        juce::MemoryOutputStream ixml;
        writeChunk (ixml, "iXML", juce::MemoryBlock (text.getAddress(), text.sizeInBytes() - 1));

        if ((ixml.getDataSize() & 1) != 0)
            ixml.writeByte (0);

        chunks.afterData = ixml.getMemoryBlock();
    }

    return chunks;
}

juce::MemoryBlock wavFileHeader (const PcmSampleLayout& layout,
                                 const WavChunks& chunks,
                                 juce::uint64 dataBytes,
                                 juce::uint64 trailingBytes)
{
    const auto rf64 = dataBytes > largestRiffDataBytes;
    const auto format = formatChunk (layout, rf64);
    juce::MemoryOutputStream out;
    out.write (rf64 ? "RF64" : "RIFF", 4);
    out.writeInt (0); // the RIFF size, below
    out.write ("WAVE", 4);

    if (rf64)
    {
        out.write ("ds64", 4);
        out.writeInt (ds64Bytes);
        out.writeInt64 (0); // the RIFF size, below
        out.writeInt64 (static_cast<juce::int64> (dataBytes));
        out.writeRepeatedByte (0, 12); // no sample count or table, as for any uncompressed format
        out << format << chunks.broadcast;

        if (chunks.tagged)
            writeChunk (out, "JUNK", samplerBody());
    }
    else
    {
        out << junkChunk (format, chunks) << format << chunks.broadcast;
    }

    out << chunks.markersAndTags;
    out.write ("data", 4);
    out.writeInt (rf64 ? -1 : static_cast<int> (dataBytes));

    auto header = out.getMemoryBlock();
    const auto riffBytes = header.getSize() - 8 + dataBytes + (dataBytes & 1) + trailingBytes;
    auto* bytes = static_cast<char*> (header.getData());

    if (rf64)
    {
        storeLittleEndian (bytes + 4, unknownSize, 4);
        storeLittleEndian (bytes + 20, riffBytes, 8); // in the ds64 chunk
    }
    else
    {
        storeLittleEndian (bytes + 4, riffBytes, 4);
    }

    return header;
}

juce::int64 declarableStreamDataBytes (juce::int64 dataBytes)
{
    const auto fits = dataBytes >= 0 && dataBytes + streamHeaderBytes - 8 + (dataBytes & 1) < unknownSize;
    return fits ? dataBytes : -1;
}

juce::MemoryBlock wavStreamHeader (const PcmSampleLayout& layout, juce::int64 dataBytes)
{
    const auto known = dataBytes >= 0;
    const auto rateHz = juce::roundToInt (layout.sampleRateHz);
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (known ? static_cast<int> (dataBytes + (dataBytes & 1) + streamHeaderBytes - 8) : -1);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (layout.floatSamples ? floatTag : pcmTag);
    out.writeShort (static_cast<short> (layout.numChannels));
    out.writeInt (rateHz);
    out.writeInt (rateHz * layout.bytesPerFrame());
    out.writeShort (static_cast<short> (layout.bytesPerFrame()));
    out.writeShort (static_cast<short> (layout.bitsPerSample));
    out.write ("data", 4);
    out.writeInt (known ? static_cast<int> (dataBytes) : -1);
    return out.getMemoryBlock();
}

} // namespace quenvar::render

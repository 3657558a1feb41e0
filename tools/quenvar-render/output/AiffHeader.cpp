#include "output/AiffHeader.h"

#include "output/WavHeader.h"

#include <cmath>
#include <cstring>

namespace quenvar::render
{
namespace
{
    constexpr int commonBodyBytes = 18;
    constexpr int soundHeadBytes = 8; // the offset and block size before the samples
    constexpr size_t longestMarkerNameBytes = 254;

    // The IEEE 754 80-bit extended value of a rate, as the common chunk holds it.
    void writeExtended (juce::MemoryOutputStream& out, double value)
    {
        int exponent = 0;
        const auto mantissa = std::frexp (value, &exponent); // in [0.5, 1)
        const auto biased = value > 0.0 ? 16382 + exponent : 0;
        out.writeShortBigEndian (static_cast<short> (biased));
        out.writeInt64BigEndian (static_cast<juce::int64> (static_cast<juce::uint64> (std::ldexp (mantissa, 64))));
    }

    void writeChunkHeader (juce::MemoryOutputStream& out, const char* id, size_t bodyBytes)
    {
        out.write (id, 4);
        out.writeIntBigEndian (static_cast<int> (bodyBytes));
    }

    // A marker's name as a pascal string that holds its NUL too, padded to an even length, as
    // the tool's AIFF files have always had it; a longer one is cut at a whole character.
    void writeMarkerName (juce::MemoryOutputStream& out, const juce::String& name)
    {
        const auto nameBytes = wholeCharacterBytes (name, longestMarkerNameBytes);
        out.writeByte (static_cast<char> (nameBytes + 1));
        out.write (name.toRawUTF8(), nameBytes);
        out.writeByte (0);

        if ((out.getDataSize() & 1) != 0)
            out.writeByte (0);
    }

    juce::MemoryBlock markerChunk (const std::vector<CuePoint>& cues)
    {
        if (cues.empty())
            return {};

        juce::MemoryOutputStream body;
        body.writeShortBigEndian (static_cast<short> (cues.size()));

        for (size_t i = 0; i < cues.size(); ++i)
        {
            body.writeShortBigEndian (static_cast<short> (i + 1));
            body.writeIntBigEndian (static_cast<int> (cues[i].positionSamples));
            writeMarkerName (body, cues[i].label);
        }

        juce::MemoryOutputStream out;
        writeChunkHeader (out, "MARK", body.getDataSize());
        out << body.getMemoryBlock();
        return out.getMemoryBlock();
    }

    // Text chunks hold the text alone, a pad byte after an odd length not counted in the size.
    void writeTextChunk (juce::MemoryOutputStream& out, const char* id, const juce::String& text)
    {
        const auto bytes = text.getNumBytesAsUTF8();
        writeChunkHeader (out, id, bytes);
        out.write (text.toRawUTF8(), bytes);

        if ((bytes & 1) != 0)
            out.writeByte (0);
    }
} // namespace

juce::MemoryBlock aiffChunksFor (const AudioMetadata& metadata)
{
    const std::pair<Tag, const char*> fields[] = { { Tag::title, "NAME" },
                                                   { Tag::artist, "AUTH" },
                                                   { Tag::comment, "ANNO" } };
    juce::MemoryOutputStream out;
    out << markerChunk (metadata.cuePoints);

    for (const auto& [tag, id] : fields)
        if (metadata[tag].isNotEmpty())
            writeTextChunk (out, id, metadata[tag]);

    return out.getMemoryBlock();
}

juce::MemoryBlock
aiffFileHeader (const PcmSampleLayout& layout, const juce::MemoryBlock& chunks, juce::uint64 dataBytes)
{
    const auto frames = dataBytes / static_cast<juce::uint64> (layout.bytesPerFrame());
    juce::MemoryOutputStream out;
    out.write ("FORM", 4);
    out.writeIntBigEndian (0); // the FORM size, below
    out.write ("AIFF", 4);
    writeChunkHeader (out, "COMM", commonBodyBytes);
    out.writeShortBigEndian (static_cast<short> (layout.numChannels));
    out.writeIntBigEndian (static_cast<int> (frames));
    out.writeShortBigEndian (static_cast<short> (layout.bitsPerSample));
    writeExtended (out, layout.sampleRateHz);
    out << chunks;
    writeChunkHeader (out, "SSND", soundHeadBytes + dataBytes);
    out.writeInt64 (0); // no offset, no block alignment

    auto header = out.getMemoryBlock();
    const auto formBytes = header.getSize() - 8 + dataBytes + (dataBytes & 1);
    const auto formSize = juce::ByteOrder::swapIfLittleEndian (static_cast<juce::uint32> (formBytes));
    std::memcpy (static_cast<char*> (header.getData()) + 4, &formSize, 4);
    return header;
}

juce::uint64 largestAiffDataBytes (size_t headerBytes)
{
    // The FORM size counts all but its first 8 bytes, and an odd length's pad byte.
    return 0xffffffffull - (headerBytes - 8) - 1;
}

} // namespace quenvar::render

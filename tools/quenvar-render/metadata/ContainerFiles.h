#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

// Direct access to the chunks of WAV and AIFF files and the comments of FLAC files: what the
// tool reads of them beside their audio.
namespace quenvar::render::containers
{
// The largest chunk or comment block read into memory; bigger ones are skipped as damaged.
inline constexpr juce::int64 maximumMetadataBytes = 4 * 1024 * 1024;

// Text stored in a chunk, up to the first NUL if there is one; empty unless it is valid UTF-8.
juce::String textOf (const void* data, size_t size);
juce::String textOf (const juce::MemoryBlock& bytes);

// The bodies of chunks in a RIFF, RF64 or BW64 WAVE file or an AIFF or AIFF-C file, by ID, in
// order, up to the first damaged one; those over maximumMetadataBytes are left out. One walk
// for all the IDs asked for; the input is left where it started.
struct ChunkBodies
{
    bool isChunkFile = false; // one of those kinds of file
    bool isAiff = false;
    // Where a chunk other than the audio's claims more than the file holds: nothing after it
    // can be read, and FFmpeg's WAV demuxer refuses a whole file for a cue chunk so damaged.
    std::optional<juce::int64> damagedChunkAt;
    std::map<juce::String, std::vector<juce::MemoryBlock>> byId;

    const std::vector<juce::MemoryBlock>& operator[] (const char* chunkId) const;
};

ChunkBodies readChunks (juce::InputStream& input, std::initializer_list<const char*> chunkIds);

// The frames a WAVE file's data chunk declares (its size over the format chunk's block size),
// also where the file ends before it does; nothing without those chunks, for a coding in blocks
// of many frames (ADPCM), or where the size is a stream writer's "until the end". The input is left where it started.
std::optional<juce::int64> wavDataFrames (juce::InputStream& input);

// The body of the first chunk with this four-character ID in a RIFF or RF64 WAVE file, or
// nothing when there is none or the file's chunk list is damaged before it.
std::optional<juce::MemoryBlock> readRiffChunk (const juce::File& file, const char* chunkId);

using Comments = std::vector<std::pair<juce::String, juce::String>>;

// Calls visit (id, body) for each entry of a LIST chunk's body whose type is listType ("INFO",
// "adtl"), each padded to an even length, up to the first that runs past the list.
void forEachListEntry (const juce::MemoryBlock& list,
                       const char* listType,
                       const std::function<void (const char* id, const juce::MemoryBlock& body)>& visit);

// The LIST/INFO fields (four-character ID, text) in a WAVE file's LIST chunks.
Comments readRiffInfo (const std::vector<juce::MemoryBlock>& lists);

// The Vorbis comments of a FLAC file (NAME, value), or nothing when it has none or cannot be read.
std::optional<Comments> readFlacComments (const juce::File& file);

} // namespace quenvar::render::containers

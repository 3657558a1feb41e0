#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

// Direct access to the parts of WAV and FLAC files that JUCE's readers leave out.
namespace quenvar::render::containers
{
// The largest chunk or comment block read into memory; bigger ones are skipped as damaged.
inline constexpr juce::int64 maximumMetadataBytes = 4 * 1024 * 1024;

// Text stored in a chunk, up to the first NUL if there is one; empty unless it is valid UTF-8.
juce::String textOf (const void* data, size_t size);
juce::String textOf (const juce::MemoryBlock& bytes);

// The bodies of every chunk with this four-character ID in a RIFF or RF64 WAVE file, in order,
// up to the first damaged one.
std::vector<juce::MemoryBlock> readRiffChunks (const juce::File& file, const char* chunkId);

// The body of the first chunk with this four-character ID in a RIFF or RF64 WAVE file, or
// nothing when there is none or the file's chunk list is damaged before it.
std::optional<juce::MemoryBlock> readRiffChunk (const juce::File& file, const char* chunkId);

using Comments = std::vector<std::pair<juce::String, juce::String>>;

// The LIST/INFO fields (four-character ID, text) of a RIFF or RF64 WAVE file.
Comments readRiffInfo (const juce::File& file);

struct ChunkHeader
{
    juce::String id;
    juce::int64 position = 0;    // of the ID, from the start of the file
    bool runsPastTheEnd = false; // its size reaches past the end of the file or of the RIFF size
};

// The chunks of a RIFF or RF64 WAVE file in order, up to and including the first that runs past
// the end; none for a file of another kind.
std::vector<ChunkHeader> chunkHeaders (const juce::File& file);

// The Vorbis comments of a FLAC file (NAME, value), or nothing when it has none or cannot be read.
std::optional<Comments> readFlacComments (const juce::File& file);

} // namespace quenvar::render::containers

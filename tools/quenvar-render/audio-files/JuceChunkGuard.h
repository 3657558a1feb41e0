#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

// What JUCE 7's WAV and AIFF readers are given of an input. They parse each metadata chunk they
// know at the size and the counts it claims: a damaged one makes them allocate gigabytes, read
// past the chunk or past their own buffers, or build values that are undefined. Before they see
// a file, its chunks are walked as they will walk them, and each one they would parse is kept,
// hidden from them (read as a "JUNK" chunk, which they skip) or makes the file refused.
// docs/robustness-chunks.md lists the checks per chunk.
namespace quenvar::render
{
struct ChunkScreening
{
    bool isWaveOrAiff = false;             // a RIFF or RF64 WAVE file, or an AIFF or AIFC file
    std::vector<juce::int64> hiddenChunks;  // positions of the chunk IDs to hide, in order
    std::vector<juce::int64> damagedChunks; // of those, the ones hidden for what they hold, not for their kind
    juce::String refusal;                   // why the file cannot be read, after its name ("has a ..."), or empty

    // A WAV or AIFF walked through whose samples are in a coding JUCE does not decode and
    // libsndfile does (A-law, mu-law, ADPCM, GSM).
    bool codedForLibsndfile = false;

    // A WAV or AIFF walked through whose samples are 64-bit float, which JUCE does not decode and
    // FFmpeg's libraries do.
    bool codedForFfmpeg = false;
};

// Screens a RIFF or RF64 WAVE file or an AIFF or AIFC file from the input's position; any other
// input passes as it is. The input is left where it started.
ChunkScreening screenChunksForJuce (juce::InputStream& input);

// The input as it is, but for the chunk IDs at the given positions (in order), which read as "JUNK".
std::unique_ptr<juce::InputStream> withChunksHidden (std::unique_ptr<juce::InputStream> input,
                                                     std::vector<juce::int64> idPositions);

} // namespace quenvar::render

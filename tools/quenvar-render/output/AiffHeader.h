#pragma once

#include "base/AudioMetadata.h"
#include "output/PcmWriter.h"

#include <juce_core/juce_core.h>

namespace quenvar::render
{
// The chunks a file's metadata becomes in AIFF, each whole with its ID and size, to go between
// the common and the sound chunk: MARK (a marker for each cue point and region start, numbered
// afresh from 1, as AIFF takes no 0), then NAME, AUTH and ANNO for the title, artist and comment.
juce::MemoryBlock aiffChunksFor (const AudioMetadata& metadata);

// An AIFF file's header for dataBytes of samples with these chunks, of the same size whatever
// dataBytes is, so that it is written first for none and again over itself once the samples
// are in. The sizes are 32 bits: the caller keeps dataBytes within largestAiffDataBytes.
juce::MemoryBlock
aiffFileHeader (const PcmSampleLayout& layout, const juce::MemoryBlock& chunks, juce::uint64 dataBytes);

// The most samples' bytes a header of headerBytes leaves room for in the FORM chunk's size.
juce::uint64 largestAiffDataBytes (size_t headerBytes);

} // namespace quenvar::render

#pragma once

#include "base/AudioMetadata.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace quenvar::render
{
// What a WAV's own chunks carry (bext, LIST/INFO tags, cue points with their labels and regions,
// iXML), or an AIFF's (its markers). FFmpeg's WAV demuxer folds the bext fields into tags of its
// own (the description into the comment, the origination date into the date) and keeps no cue
// points, so these are read here. Nothing for another kind of input. A damaged chunk is ignored
// as a whole; the input is left where it started.
struct ChunkMetadata
{
    bool isWav = false;
    AudioMetadata metadata;
    std::optional<juce::int64> damagedChunkAt; // as ChunkBodies gives it
};

std::optional<ChunkMetadata> readChunkMetadata (juce::InputStream& input);

// An input's metadata from the tags its decoding library found and what the tool reads from the
// file itself: a WAV's chunks in place of the tags, an AIFF's markers beside them, and a FLAC
// file's Vorbis comments (bext fields and chapters among them) in their place. flacFile is none
// where the input is not a FLAC file that can be read again by name.
AudioMetadata inputMetadata (AudioMetadata libraryTags,
                             const std::optional<ChunkMetadata>& chunks,
                             const juce::File& flacFile,
                             double sampleRateHz);

} // namespace quenvar::render

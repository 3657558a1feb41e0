#pragma once

#include "base/AudioMetadata.h"
#include "output/PcmWriter.h"

#include <juce_core/juce_core.h>

namespace quenvar::render
{
// The chunks a file's metadata becomes, each whole with its ID and size: those that go between
// the format and the data (bext with its coding history; cue, LIST/adtl labels, LIST/INFO) and
// the iXML that follows the data.
struct WavChunks
{
    juce::MemoryBlock broadcast;
    juce::MemoryBlock markersAndTags;
    juce::MemoryBlock afterData;
    bool tagged = false; // anything but iXML to carry: the header then keeps room for a sampler chunk
};

WavChunks wavChunksFor (const AudioMetadata& metadata);

// The bytes of text's longest start of whole UTF-8 characters within maximumBytes, for fields
// and names of a fixed largest size.
size_t wholeCharacterBytes (const juce::String& text, size_t maximumBytes);

// A file's header for dataBytes of samples with these chunks, all of the same size whatever
// dataBytes is, so that it is written first for none and again over itself once the samples
// are in: RIFF with a JUNK chunk where RF64's ds64 goes, and RF64 (with an extensible format
// chunk) from 4 GiB on. trailingBytes is what follows the data and its pad byte.
juce::MemoryBlock wavFileHeader (const PcmSampleLayout& layout,
                                 const WavChunks& chunks,
                                 juce::uint64 dataBytes,
                                 juce::uint64 trailingBytes);

// The plain 44-byte header of a stream's WAV for dataBytes of samples, or with the largest
// sizes its fields hold ("until the end of the stream", as ffmpeg, sox and libsndfile read
// them) when dataBytes is negative.
juce::MemoryBlock wavStreamHeader (const PcmSampleLayout& layout, juce::int64 dataBytes);

// The size a stream's header can give for dataBytes of samples: -1 for an unknown length
// (dataBytes < 0) or one too large for its 32-bit fields.
juce::int64 declarableStreamDataBytes (juce::int64 dataBytes);

} // namespace quenvar::render

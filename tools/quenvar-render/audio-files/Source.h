#pragma once

#include "audio-files/Metadata.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace quenvar::render
{
// What a source knows about its audio before the first block.
struct StreamInfo
{
    static constexpr juce::int64 unknownLength = -1;

    double sampleRateHz = 0.0;
    int numChannels = 0;
    juce::int64 lengthInSamples = unknownLength; // unknownLength for a stream that only ends (a pipe)
    AudioMetadata metadata;                      // what the input carries beyond its samples

    bool lengthKnown() const
    {
        return lengthInSamples != unknownLength;
    }
};

// The reading stage: audio in blocks, from the start to the end, once.
class BlockSource
{
public:
    virtual ~BlockSource() = default;

    virtual const StreamInfo& info() const = 0;

    // Fills the block's channels from its start, as many samples as the block holds unless the
    // audio ends first, and returns how many it filled: 0 once the audio has ended. Throws
    // Failure when the audio cannot be read.
    virtual int read (juce::AudioBuffer<float>& block) = 0;
};

// Opens an audio file for reading in whichever format it is; throws Failure with a message
// that names the file when it cannot. The one place where the tool opens its inputs.
std::unique_ptr<BlockSource> openSource (const juce::File& input);

// The same for audio in a stream, the file naming it in messages (and for its metadata): the
// fuzzers read from memory through it.
std::unique_ptr<BlockSource> openSource (std::unique_ptr<juce::InputStream> input, const juce::File& file);

// Audio on standard input (a pipe, usually), of unknown length; throws Failure when it holds
// nothing that can be read without seeking.
std::unique_ptr<BlockSource> openStandardInputSource();

// The formats openSource reads, for messages: "WAV, AIFF, FLAC, ...".
juce::String readableFormatList();

} // namespace quenvar::render

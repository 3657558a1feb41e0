#pragma once

#include "base/AudioMetadata.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>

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

// Why an input of another count than one or two channels is refused, with the count its header
// gives, however large.
inline juce::String channelCountRefusal (const juce::String& inputName, juce::uint64 numChannels)
{
    return inputName + " has " + juce::String (numChannels) + " channels; the plug-in takes mono or stereo only";
}

// An input that holds less audio than its header declares, as a recorder that lost power or an
// interrupted copy leaves it: what there is gets rendered.
struct Truncation
{
    juce::int64 declaredSamples;
    juce::int64 foundSamples;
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

    // Set once the source knows its input to be truncated: from the start for a file whose size
    // tells, else when its audio ended early.
    virtual std::optional<Truncation> truncation() const
    {
        return std::nullopt;
    }
};
} // namespace quenvar::render

#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace quenvar::render
{
// The writing stage: takes the processed blocks in order and puts the finished file in place.
class BlockSink
{
public:
    // A sink destroyed without commit() leaves nothing under its target's name.
    virtual ~BlockSink() = default;

    // The processed audio in order, in runs of one or more whole blocks. Throws Failure when it
    // cannot be written.
    virtual void write (const juce::AudioBuffer<float>& blocks) = 0;

    // Finishes the file and moves it to its target; throws Failure when it cannot.
    virtual void commit() = 0;

    // How the file stores its samples, for the summary ("24-bit", "16-bit, TPDF dither"); empty
    // when there is nothing to say.
    virtual juce::String describe() const
    {
        return {};
    }
};

} // namespace quenvar::render

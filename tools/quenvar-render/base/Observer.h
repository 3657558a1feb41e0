#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace quenvar::render
{
// Watches the render block by block without changing the audio: the summary's totals, the
// meters and the plot, the progress bar.
class BlockObserver
{
public:
    virtual ~BlockObserver() = default;

    // Each block as read (input) and as processed for writing (output): the same channels and
    // length, in order. Called from one thread at a time, which need not be the message thread.
    virtual void observe (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output) = 0;

    // Once the output is in place: writes whatever files the observer keeps. Throws Failure.
    virtual void finish()
    {
    }

    // An observer that costs about as much as a stage of the render gets a thread of its own
    // when the stages overlap; the others share one.
    virtual bool watchesOnAThreadOfItsOwn() const
    {
        return false;
    }
};

} // namespace quenvar::render

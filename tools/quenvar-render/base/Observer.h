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

// Follows the gains a limiter gives the frames (one for all channels), pass by pass: a loudness
// target's search runs the limiter several times over the ride, and the last pass is the file
// written.
class LimiterObserver
{
public:
    virtual ~LimiterObserver() = default;

    // A pass starts; what an earlier one gave is forgotten.
    virtual void startPass() = 0;
    // The gains of the next frames of a pass, from its first.
    virtual void add (const float* gains, int numFrames) = 0;
    virtual void endPass() = 0;
};

} // namespace quenvar::render

#pragma once

#include "base/StreamInfo.h"
#include "base/Observer.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace quenvar::render
{
// The input as read, kept in a hidden temporary file as raw floats, frame after frame, so that
// the look-ahead ride can go over it backwards and then again forwards whatever it came from (a
// pipe included) with memory flat. The file goes with the spool, also after a failure.
class InputSpool : public BlockObserver
{
public:
    // The file is made beside `beside`, hidden. Throws Failure when it cannot be.
    InputSpool (const juce::File& beside, const StreamInfo& stream);

    // Appends the input; throws Failure when the disk takes no more.
    void observe (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output) override;

    // Ends the writing; the readers below need it ended.
    void finishWriting();

    // The spooled input from its start, or from its end backwards with each block's samples in
    // reverse order; the stream's description is the input's.
    std::unique_ptr<BlockSource> readForwards() const;
    std::unique_ptr<BlockSource> readBackwards() const;

    juce::int64 lengthInSamples() const
    {
        return samplesWritten;
    }

private:
    StreamInfo stream;
    juce::TemporaryFile file;
    std::unique_ptr<juce::FileOutputStream> writer; // closed before the file goes
    std::vector<float> interleaved;
    juce::int64 samplesWritten = 0;
};

} // namespace quenvar::render

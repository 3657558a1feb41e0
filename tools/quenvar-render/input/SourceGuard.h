#pragma once

#include "base/StreamInfo.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace quenvar::render
{
// How far a reader has got into its input, so that a source's guard can tell whether the reader
// still gets anywhere. Seeking back and reading again does not count.
class ReadProgress
{
public:
    virtual ~ReadProgress() = default;

    // The end of the furthest read since forgetReads().
    virtual juce::int64 furthestRead() const = 0;

    // Decoders read ahead and seek around while they open; only what follows counts.
    virtual void forgetReads() = 0;
};

// An input stream that remembers how far into it its reader has read.
class ReadProgressStream : public juce::InputStream, public ReadProgress
{
public:
    explicit ReadProgressStream (std::unique_ptr<juce::InputStream> streamToWatch);

    juce::int64 furthestRead() const override
    {
        return furthest;
    }

    void forgetReads() override
    {
        furthest = 0;
    }

    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    int read (void* destination, int maxBytesToRead) override;
    juce::int64 getPosition() override;
    bool setPosition (juce::int64 newPosition) override;

private:
    std::unique_ptr<juce::InputStream> stream;
    juce::int64 furthest = 0;
};

// What every source that openSource makes passes through, whichever reader decodes it: the
// stream's description must be usable, each block's count must fit the block and the declared
// length, and audio may come only while the reader still gets further into its input. A reader
// that keeps delivering audio without getting anywhere (a damaged length, a decoder that has
// stopped or seeks about at the end) ends in an error instead of hours of silence. Throws
// Failure, naming the input.
class GuardedSource : public BlockSource
{
public:
    // samplesHeldAhead: how much audio the reader may still deliver from what it has already
    // read (its decoder's buffers); 0 for a reader that reads the file as it goes.
    GuardedSource (std::unique_ptr<BlockSource> sourceToGuard,
                   ReadProgress& input,
                   juce::int64 samplesHeldAhead,
                   const juce::String& inputName);

    const StreamInfo& info() const override;
    int read (juce::AudioBuffer<float>& block) override;
    std::optional<Truncation> truncation() const override;

private:
    [[noreturn]] void fail (const juce::String& problem) const;

    std::unique_ptr<BlockSource> source;
    const ReadProgress& input;
    juce::int64 allowedSamplesWithoutInput;
    juce::String name;
    juce::int64 position = 0;
    juce::int64 furthestAtLastProgress = 0;
    juce::int64 samplesWithoutInput = 0;
};

} // namespace quenvar::render

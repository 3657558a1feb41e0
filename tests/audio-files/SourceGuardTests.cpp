// The guard that every input of quenvar-render passes, on sources that misbehave in ways a
// damaged file makes a reader misbehave.
#include "base/Failure.h"
#include "audio-files/SourceGuard.h"

#include <gtest/gtest.h>

#include <functional>

using quenvar::render::BlockSource;
using quenvar::render::GuardedSource;
using quenvar::render::ReadProgressStream;
using quenvar::render::StreamInfo;

namespace
{
// Samples per channel in the block that readAll hands to the guard, and also the default count of
// a scripted block, so a default Block claims a full read without touching the stream.
constexpr int blockSize = 512;
// How far a source may go on giving samples while its stream reaches no new bytes. With blocks of
// 512 that is eight blocks, which is why a source that reads nothing is expected to fail after
// sample 4096.
constexpr juce::int64 samplesHeldAhead = 4096;

// A source over a stream of 64 KiB that reads the bytes its script tells it to before each block
// and returns the count the script gives.
class ScriptedSource : public BlockSource
{
public:
    struct Block
    {
        juce::int64 readFrom = -1; // where to read 64 bytes first; -1 reads nothing
        int count = blockSize;
    };

    // The stream is kept by reference, so it must outlive this source; the script is called with
    // the index of each block, counting from 0.
    ScriptedSource (ReadProgressStream& streamToRead, StreamInfo info, std::function<Block (int)> blockScript)
        : stream (streamToRead), streamInfo (info), script (std::move (blockScript))
    {
    }

    const StreamInfo& info() const override
    {
        return streamInfo;
    }

    // Leaves the buffer as it is: the guard is tested on counts and stream progress, not on sample
    // values. The stream is read before the count is returned, so the guard can see the new
    // position when it judges the block.
    int read (juce::AudioBuffer<float>&) override
    {
        const auto block = script (blockIndex++);

        if (block.readFrom >= 0)
        {
            char bytes[64];
            stream.setPosition (block.readFrom);
            stream.read (bytes, sizeof (bytes));
        }

        return block.count;
    }

private:
    ReadProgressStream& stream;
    StreamInfo streamInfo;
    std::function<Block (int)> script;
    int blockIndex = 0;
};

// An empty failure means that no Failure was thrown. A block that makes the guard throw is not in
// samplesRead, since the exception skips the addition.
struct Outcome
{
    juce::int64 samplesRead = 0;
    juce::String failure;
};

// Reads until the source ends, the guard stops it or 100,000 blocks have passed.
Outcome readAll (StreamInfo info, std::function<ScriptedSource::Block (int)> script)
{
    // Static because the memory stream refers to these bytes instead of copying them, and every
    // call can share them.
    static const juce::MemoryBlock fileBytes (65536, true);
    auto stream = std::make_unique<ReadProgressStream> (
        std::make_unique<juce::MemoryInputStream> (fileBytes.getData(), fileBytes.getSize(), false));
    Outcome outcome;

    try
    {
        // The scripted source and the guard get the same stream, which is how the guard learns
        // what the source really read. Construction is inside the try, so a Failure thrown there
        // is recorded like one from a read.
        GuardedSource source (std::make_unique<ScriptedSource> (*stream, info, std::move (script)),
                              *stream,
                              samplesHeldAhead,
                              "/audio/in.flac");
        juce::AudioBuffer<float> block (info.numChannels, blockSize);

        // The bound ends the test even if the guard never stops an endless source; failure then
        // stays empty and the caller's checks report it.
        for (int i = 0; i < 100000; ++i)
        {
            const auto count = source.read (block);
            outcome.samplesRead += count;

            if (count == 0)
                break;
        }
    }
    catch (const quenvar::render::Failure& failure)
    {
        outcome.failure = failure.message;
    }

    return outcome;
}

StreamInfo stereoAt (double sampleRateHz, juce::int64 lengthInSamples)
{
    StreamInfo info;
    info.sampleRateHz = sampleRateHz;
    info.numChannels = 2;
    info.lengthInSamples = lengthInSamples;
    return info;
}

// Successive blocks read successive 64-byte pieces: block 0 reads bytes 0 to 63, block 1 bytes 64
// to 127. Each therefore reaches new bytes, up to block 1023 in the 64 KiB stream.
ScriptedSource::Block forwardBlock (int index)
{
    return { 64 * static_cast<juce::int64> (index), blockSize };
}
} // namespace

TEST (SourceGuard, PassesASourceThatReadsOnUntilItsDeclaredEnd)
{
    const auto outcome = readAll (stereoAt (48000.0, 100 * blockSize),
                                  [] (int index) -> ScriptedSource::Block {
                                      return index < 100 ? forwardBlock (index) : ScriptedSource::Block { -1, 0 };
                                  });
    EXPECT_EQ (outcome.failure, "");
    EXPECT_EQ (outcome.samplesRead, 100 * blockSize);
}

// Each must end in a Failure that names the file, however long the source would go on.
TEST (SourceGuard, StopsSourcesThatGetNowhereOrBreakTheirWord)
{
    struct Case
    {
        const char* what;
        StreamInfo info;
        std::function<ScriptedSource::Block (int)> script;
        const char* message;
    };
    // Where ten forward blocks come first, they give 10 * 512 = 5120 samples, and the 4096 allowed
    // without new bytes bring the stop to sample 9216. The source declaring 1000 samples passes
    // its length in the second block, at 1024.
    const Case cases[] = {
        { "a length that never ends, nothing read",
          stereoAt (48000.0, StreamInfo::unknownLength),
          [] (int) { return ScriptedSource::Block {}; },
          "holds no audio after sample 4096" },
        { "a declared length far beyond what is read",
          stereoAt (48000.0, juce::int64 { 1 } << 40),
          [] (int index) { return index < 10 ? forwardBlock (index) : ScriptedSource::Block {}; },
          "holds no audio after sample 9216 of the 1099511627776 it declares" },
        { "seeking back and reading the same bytes again for ever",
          stereoAt (48000.0, StreamInfo::unknownLength),
          [] (int index) {
              return index < 10 ? forwardBlock (index) : ScriptedSource::Block { 0, blockSize };
          },
          "holds no audio after sample 9216" },
        { "more samples than the block holds",
          stereoAt (48000.0, 1000000),
          [] (int index) {
              return ScriptedSource::Block { 64 * juce::int64 { index }, blockSize + 1 };
          },
          "gave 513 samples for a block of 512" },
        { "a negative count",
          stereoAt (48000.0, 1000000),
          [] (int) {
              return ScriptedSource::Block { 0, -1 };
          },
          "gave -1 samples" },
        { "more samples than declared",
          stereoAt (48000.0, 1000),
          forwardBlock,
          "gives more audio than the 1000 samples it declares" },
        { "no sample rate", stereoAt (0.0, 1000), forwardBlock, "declares a sample rate of 0 Hz" },
        { "a sample rate that is not a number",
          stereoAt (std::nan (""), 1000),
          forwardBlock,
          "declares a sample rate of" },
        { "a sample rate far above any file's",
          stereoAt (4.0e9, 1000),
          forwardBlock,
          "declares a sample rate of 4000000000 Hz" },
        { "a negative length", stereoAt (48000.0, -5), forwardBlock, "declares a negative length" },
    };

    for (const auto& c : cases)
    {
        const auto outcome = readAll (c.info, c.script);
        // The space after the path makes sure the whole file name is there, and an empty failure,
        // from a source that was not stopped, does not match either.
        EXPECT_TRUE (outcome.failure.startsWith ("/audio/in.flac ")) << c.what << ": " << outcome.failure;
        EXPECT_TRUE (outcome.failure.contains (c.message)) << c.what << ": " << outcome.failure;
    }
}

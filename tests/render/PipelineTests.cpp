// The threads that carry quenvar-render's blocks from the reader through the plug-in to the
// writer and the observers, with stand-ins for the stages.
#include "output/BackgroundFileStream.h"
#include "base/Failure.h"
#include "render/Pipeline.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <thread>

namespace
{
using namespace quenvar::render;

// Sample i of channel c is i + c / 4, so that every sample says where it came from.
class CountingSource : public BlockSource
{
public:
    // Without failAt the source never fails. A failAt at or past the length never fires either,
    // because no read reaches beyond the last sample.
    CountingSource (int numChannels, juce::int64 length, std::optional<juce::int64> failAt = {}) : failAtSample (failAt)
    {
        stream.sampleRateHz = 48000.0;
        stream.numChannels = numChannels;
        stream.lengthInSamples = length;
    }

    const StreamInfo& info() const override
    {
        return stream;
    }

    int read (juce::AudioBuffer<float>& block) override
    {
        // The last read returns only what remains, and every read after it returns 0, which marks
        // the end.
        const auto length =
            static_cast<int> (std::min<juce::int64> (block.getNumSamples(), stream.lengthInSamples - position));

        // position + length is one past the block's last sample, so the read that would hold
        // sample failAt throws before filling anything. With reads of 512 and failAt 200000, the
        // read starting at 199680 ends before 200192 and throws, naming 199680.
        if (failAtSample && *failAtSample < position + length)
            throw Failure { "cannot read at sample " + juce::String (position) };

        // Whole numbers plus quarters are exact in a float below 2^22, well above the longest
        // input here (2880000 samples), so the checks can compare with != and need no tolerance.
        // Samples past length stay untouched.
        for (int channel = 0; channel < block.getNumChannels(); ++channel)
            for (int i = 0; i < length; ++i)
                block.setSample (channel, i, static_cast<float> (position + i) + 0.25f * static_cast<float> (channel));

        position += length;
        return std::max (0, length);
    }

private:
    StreamInfo stream;
    std::optional<juce::int64> failAtSample;
    juce::int64 position = 0;
};

// Negates every sample, latency samples late as a look-ahead limiter gives them, and remembers
// the length of every block it was given and the threads it ran on.
struct NegatingProcessor : public BlockProcessor
{
    // The ring needs latency + 1 slots: the sample just written and the latency samples before it.
    // It has two channels, the most any test uses.
    explicit NegatingProcessor (int latencyInSamples = 0) : latency (latencyInSamples), delayed (2, latency + 1)
    {
        // A new AudioBuffer's contents are undefined. Clearing it makes the first latency output
        // samples silence.
        delayed.clear();
    }

    void process (juce::AudioBuffer<float>& block) override
    {
        threads.insert (std::this_thread::get_id());
        blockLengths.push_back (block.getNumSamples());

        for (int channel = 0; channel < block.getNumChannels(); ++channel)
            for (int i = 0; i < block.getNumSamples(); ++i)
            {
                // Writing comes before reading, and the slot after the one just written holds the
                // oldest sample. With latency 2 the ring has 3 slots: sample 5 goes into slot 2,
                // and slot 0 gives back sample 3. With latency 0 the only slot returns the sample
                // just written.
                delayed.setSample (channel, (position + i) % (latency + 1), block.getSample (channel, i));
                block.setSample (channel, i, -delayed.getSample (channel, (position + i + 1) % (latency + 1)));
            }

        // Moves on only after all channels are done, since each channel of a block must start from
        // the same ring position.
        position += block.getNumSamples();
    }

    int latencySamples() const override
    {
        return latency;
    }

    // Must stay declared before delayed, whose initialiser reads it for the ring's length.
    int latency;
    juce::AudioBuffer<float> delayed;
    int position = 0;
    std::vector<int> blockLengths;
    // No lock guards these records; the tests read them only after runPipeline has returned.
    std::set<std::thread::id> threads;
};

// Expects the samples of CountingSource in the input, and in the output negated once for every
// NegatingProcessor they went through.
struct RecordingObserver : public BlockObserver
{
    // outputSign is -1 after one negating processor and +1 after two, whose negations cancel out.
    explicit RecordingObserver (float outputSign, bool onAThreadOfItsOwn = false)
        : sign (outputSign), alone (onAThreadOfItsOwn)
    {
    }

    // Only a request: without overlapping stages the test expects this observer on the same thread
    // as the others.
    bool watchesOnAThreadOfItsOwn() const override
    {
        return alone;
    }

    // Compares input and output at the same index, so it passes only if the pipeline has already
    // taken the processors' lag out of the output. A late output would give the value of an
    // earlier sample and count as a mismatch.
    void observe (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output) override
    {
        threads.insert (std::this_thread::get_id());
        blockLengths.push_back (input.getNumSamples());

        for (int channel = 0; channel < input.getNumChannels(); ++channel)
            for (int i = 0; i < input.getNumSamples(); ++i)
            {
                const auto expected = static_cast<float> (samplesSeen + i) + 0.25f * static_cast<float> (channel);
                mismatches +=
                    input.getSample (channel, i) != expected || output.getSample (channel, i) != sign * expected ? 1
                                                                                                                 : 0;
            }

        // Advances after the channel loops, as the expected value of every channel counts from the
        // block's first sample.
        samplesSeen += input.getNumSamples();
    }

    float sign;
    bool alone;
    std::set<std::thread::id> threads;
    std::vector<int> blockLengths;
    juce::int64 samplesSeen = 0;
    int mismatches = 0;
};

// Keeps only the last channel, whose offset of 0.25 in stereo tells it apart from the first
// channel.
struct RecordingSink : public BlockSink
{
    explicit RecordingSink (std::optional<juce::int64> failAt = {}) : failAtSample (failAt)
    {
    }

    void write (const juce::AudioBuffer<float>& blocks) override
    {
        // Throws before storing any of the block that would hold sample failAt, so samples never
        // grows past failAt.
        if (failAtSample && *failAtSample < static_cast<juce::int64> (samples.size()) + blocks.getNumSamples())
            throw Failure { "the disk is full" };

        for (int i = 0; i < blocks.getNumSamples(); ++i)
            samples.push_back (blocks.getSample (blocks.getNumChannels() - 1, i));
    }

    void commit() override
    {
    }

    std::optional<juce::int64> failAtSample;
    std::vector<float> samples; // the last channel
};
} // namespace

// Runs 8 inputs through 7 pairs of lags, with and without threads, and checks what each stage saw:
// block lengths, sample values and thread ids. The processors may see extra silence after the end,
// but observers and sink must get exactly the input's length.
TEST (RenderPipeline, CarriesEveryBlockInOrderWithTheBoundariesOfOneBlockAtATimeAndALateOutputLinedUp)
{
    struct Case
    {
        int numChannels;
        juce::int64 length;
        int blockSize;
    };
    // The lengths cover an empty input, one shorter than a block, one of exactly a block, and
    // several with a short last block. 8192 * 6 + 1 samples in blocks of 512 make 96 full blocks
    // and one of a single sample; 70000 in blocks of 65536 leave 4464.
    const Case cases[] = {
        { 2, 0, 512 },     { 1, 100, 512 }, { 2, 512, 512 },     { 2, 100000, 512 }, { 1, 8192 * 6 + 1, 512 },
        { 2, 30001, 300 }, { 1, 5000, 1 },  { 2, 70000, 65536 },
    };

    // The lags of the first processor and of a later one (none where it is -1).
    const std::pair<int, int> latencies[] = { { 0, -1 }, { 1, -1 },  { 511, -1 },  { 9000, -1 },
                                              { 0, 0 },  { 0, 159 }, { 300, 9000 } };

    for (const auto& c : cases)
        for (const auto overlapStages : { true, false })
            for (const auto& [latency, laterLatency] : latencies)
            {
                SCOPED_TRACE (testing::Message()
                              << c.numChannels << " channels, " << c.length << " samples, blocks of " << c.blockSize
                              << (overlapStages ? ", on threads" : ", on one thread") << ", output " << latency
                              << " samples late, then " << laterLatency << " (-1: no later processor)");
                // Every run needs new stages, because each keeps its position and its records from
                // block to block.
                CountingSource source (c.numChannels, c.length);
                NegatingProcessor processor (latency);
                std::optional<NegatingProcessor> later;

                if (laterLatency >= 0)
                    later.emplace (laterLatency);

                const auto sign = later.has_value() ? 1.0f : -1.0f;
                // The observer that asks for a thread of its own comes first, before the two that share one.
                RecordingObserver alone (sign, true), first (sign), second (sign);
                RecordingSink sink;

                // The returned count is the input's length, without the silence added to push out
                // a late processor's remaining samples.
                EXPECT_EQ (runPipeline ({ source,
                                          processor,
                                          later.has_value() ? &*later : nullptr,
                                          { &alone, &first, &second },
                                          sink,
                                          c.blockSize,
                                          overlapStages }),
                           c.length);

                // The lengths of one block at a time: 100000 samples in blocks of 512 give 195
                // full blocks and a last one of 160. For an empty input the list stays empty.
                std::vector<int> expectedLengths;

                for (juce::int64 start = 0; start < c.length; start += c.blockSize)
                    expectedLengths.push_back (
                        static_cast<int> (std::min<juce::int64> (c.blockSize, c.length - start)));

                // A late processor is given silence in whole blocks after the end for the rest.
                ASSERT_GE (processor.blockLengths.size(), expectedLengths.size());
                // Compares only the leading blocks, as silence may follow them. The size check
                // above keeps std::equal from reading past the processor's list.
                EXPECT_TRUE (
                    std::equal (expectedLengths.begin(), expectedLengths.end(), processor.blockLengths.begin()));

                // The later processor gets the same blocks, the silence after the end included;
                // the first stays on the calling thread, the later has one of its own.
                if (later.has_value())
                {
                    EXPECT_EQ (later->blockLengths, processor.blockLengths);

                    // An empty input need not give the processors any block, so their thread sets
                    // may be empty and there is no id to look at.
                    if (c.length > 0)
                    {
                        EXPECT_EQ (processor.threads, std::set { std::this_thread::get_id() });
                        ASSERT_EQ (later->threads.size(), 1u);
                        // One comparison covers both modes: the ids must differ when stages
                        // overlap and match when they do not.
                        EXPECT_EQ (*later->threads.begin() != std::this_thread::get_id(), overlapStages);
                    }
                }
                // Unlike the processors, observers must match the whole list: no block of the
                // silence after the end may reach them.
                EXPECT_EQ (first.blockLengths, expectedLengths);
                EXPECT_EQ (second.blockLengths, expectedLengths);
                EXPECT_EQ (alone.blockLengths, expectedLengths);
                EXPECT_EQ (first.mismatches, 0);
                EXPECT_EQ (alone.mismatches, 0);
                EXPECT_EQ (second.samplesSeen, c.length);

                // Each observer sees every block on one thread: on threads, the two that share one
                // share it, and the one alone has another.
                if (c.length > 0)
                {
                    ASSERT_EQ (alone.threads.size(), 1u);
                    ASSERT_EQ (first.threads.size(), 1u);
                    EXPECT_EQ (first.threads, second.threads);
                    EXPECT_EQ (*alone.threads.begin() != *first.threads.begin(), overlapStages);
                }

                // With lags of 300 and 9000 the output comes 9300 samples late, yet the sink must
                // hold neither that leading silence nor a shortened end.
                ASSERT_EQ (static_cast<juce::int64> (sink.samples.size()), c.length);
                auto sinkMismatches = 0;

                // Sample 10 of a stereo input should arrive as -10.25 after one processor and
                // 10.25 after two. Counting mismatches gives one failure per run instead of one
                // per sample.
                for (size_t i = 0; i < sink.samples.size(); ++i)
                    sinkMismatches += sink.samples[i] != sign * (static_cast<float> (i) +
                                                                 0.25f * static_cast<float> (c.numChannels - 1))
                                          ? 1
                                          : 0;

                EXPECT_EQ (sinkMismatches, 0);
            }
}

// Lets one stage at a time throw and expects that same Failure from runPipeline on the calling
// thread, whichever thread the stage ran on.
TEST (RenderPipeline, AFailingStageStopsTheOthersAndItsFailureComesOut)
{
    // A later processor that fails once it has been given failAt samples.
    struct FailingProcessor : public NegatingProcessor
    {
        explicit FailingProcessor (std::optional<juce::int64> failAtSample)
            : NegatingProcessor (159), failAt (failAtSample)
        {
        }

        void process (juce::AudioBuffer<float>& block) override
        {
            // position is the base class's count of samples already processed. With blocks of 512
            // and failAt 300000, the block starting at 299520 throws, before the base class
            // touches it.
            if (failAt && *failAt < position + block.getNumSamples())
                throw Failure { "the limiter failed" };

            NegatingProcessor::process (block);
        }

        std::optional<juce::int64> failAt;
    };

    // message is matched as a prefix, since the source's failure goes on with a position that
    // depends on how much each read asks for.
    struct Case
    {
        const char* what;
        std::optional<juce::int64> readFailsAt;
        std::optional<juce::int64> writeFailsAt;
        std::optional<juce::int64> laterFailsAt;
        const char* message;
    };
    const Case cases[] = {
        { "the source", 200000, {}, {}, "cannot read at sample" },
        { "the source at once", 0, {}, {}, "cannot read at sample 0" },
        { "the sink", {}, 100000, {}, "the disk is full" },
        { "the later processor", {}, {}, 300000, "the limiter failed" },
    };

    for (const auto& c : cases)
        for (const auto overlapStages : { true, false })
            for (const auto withLater : { false, true })
            {
                // Without the later processor nothing would fail in this case, and the run would
                // end at ADD_FAILURE.
                if (c.laterFailsAt && ! withLater)
                    continue;

                SCOPED_TRACE (testing::Message() << c.what << (overlapStages ? ", on threads" : ", on one thread")
                                                 << (withLater ? ", with a later processor" : ""));
                // 2880000 samples lie far beyond the latest failure point, 300000, which leaves
                // room to see that the pipeline stopped early.
                CountingSource source (2, 48000 * 60, c.readFailsAt);
                NegatingProcessor processor;
                FailingProcessor later (c.laterFailsAt);
                RecordingSink sink (c.writeFailsAt);

                try
                {
                    runPipeline ({ source, processor, withLater ? &later : nullptr, {}, sink, 512, overlapStages });
                    // Reached only if runPipeline returns normally. It records the failure without
                    // throwing, so the check after the catch still runs.
                    ADD_FAILURE() << "no failure came out";
                }
                catch (const Failure& failure)
                {
                    EXPECT_TRUE (failure.message.startsWith (c.message)) << failure.message;
                }

                EXPECT_LT (static_cast<juce::int64> (sink.samples.size()), 48000 * 60) << "it stopped early";
            }
}

TEST (RenderPipeline, TheBackgroundFileStreamWritesWhatItWasGivenWhereItWasToldTo)
{
    // Only picks an unused name. All four rounds write to this path and compare the whole file, so
    // a stream that appended to the previous round's bytes would fail.
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("quenvar-background-stream", ".bin", false);

    // Pieces of every size around the stream's own, then a header rewritten at the start, as
    // the audio writers do when they finish.
    for (const size_t pieceBytes : { size_t { 1 }, size_t { 1000 }, size_t { 1 << 18 }, size_t { 3 << 17 } })
    {
        SCOPED_TRACE (pieceBytes);
        std::vector<char> expected;
        // Seeding with the piece size gives the same bytes on every run, so a failure can be
        // repeated.
        juce::Random random (static_cast<juce::int64> (pieceBytes));

        {
            // The stream lives in its own scope so that it is destroyed before the file is read
            // back. Nothing here flushes it, so the destructor has to leave the file complete.
            BackgroundFileStream stream (file);
            ASSERT_TRUE (stream.openedOk());
            juce::MemoryBlock piece (pieceBytes);

            // Writes whole pieces until at least 3000000 bytes are out: pieces of 3 << 17 (393216)
            // bytes take eight rounds and end at 3145728.
            for (size_t written = 0; written < 3 * 1000 * 1000; written += pieceBytes)
            {
                // The same memory is refilled for each piece, so write() must be finished with it,
                // or have copied it, by the time it returns.
                random.fillBitsRandomly (piece.getData(), piece.getSize());
                ASSERT_TRUE (stream.write (piece.getData(), piece.getSize()));
                expected.insert (expected.end(),
                                 static_cast<const char*> (piece.getData()),
                                 static_cast<const char*> (piece.getData()) + piece.getSize());
            }

            EXPECT_EQ (stream.getPosition(), static_cast<juce::int64> (expected.size()));
            // Going back must replace bytes 4 to 7 only, neither cutting the file short nor moving
            // what follows. The memcpy makes the same change in expected.
            ASSERT_TRUE (stream.setPosition (4));
            ASSERT_TRUE (stream.write ("RIFF", 4));
            std::memcpy (expected.data() + 4, "RIFF", 4);
        }

        juce::MemoryBlock written;
        ASSERT_TRUE (file.loadFileAsData (written));
        EXPECT_TRUE (written == juce::MemoryBlock (expected.data(), expected.size()))
            << written.getSize() << " bytes written of " << expected.size();
    }

    file.deleteFile();
}

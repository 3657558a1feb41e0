#include "render/Pipeline.h"

#include "base/Interrupt.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace quenvar::render
{
namespace
{
    // Blocks travel between the threads in chunks of whole blocks, so that a hand-over costs
    // little next to the work on it; the chunks circulate, so memory stays flat (about 3 MB in
    // all for stereo). Measured in processor time, four times fewer hand-overs than with chunks of
    // 8192 save a sixth of a render's; longer chunks save no more.
    constexpr int samplesPerChunk = 32768;
    constexpr int chunksInFlight = 6;

    struct Chunk
    {
        juce::AudioBuffer<float> input;
        juce::AudioBuffer<float> output;
        std::atomic<int> usersLeft { 0 }; // the writer and the observers' threads, once processed
    };

    // A hand-over point between two threads. pop() returns nullptr once the queue is closed and
    // empty, or at once after abort().
    class ChunkQueue
    {
    public:
        void push (Chunk* chunk)
        {
            bool wake = false;

            {
                const std::lock_guard lock (mutex);
                chunks.push_back (chunk);
                wake = popperWaiting;
            }

            // Only a thread already waiting needs the (costly) wake-up.
            if (wake)
                ready.notify_one();
        }

        Chunk* pop()
        {
            std::unique_lock lock (mutex);
            popperWaiting = true;
            ready.wait (lock, [this] { return aborted || closed || ! chunks.empty(); });
            popperWaiting = false;

            if (aborted || chunks.empty())
                return nullptr;

            auto* chunk = chunks.front();
            chunks.pop_front();
            return chunk;
        }

        void close()
        {
            {
                const std::lock_guard lock (mutex);
                closed = true;
            }
            ready.notify_all();
        }

        void abort()
        {
            {
                const std::lock_guard lock (mutex);
                aborted = true;
            }
            ready.notify_all();
        }

    private:
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<Chunk*> chunks;
        bool popperWaiting = false; // each queue has one thread taking from it
        bool closed = false;
        bool aborted = false;
    };

    // Observers that watch on one thread, and the chunks waiting for them.
    struct Watcher
    {
        std::vector<BlockObserver*> observers;
        ChunkQueue chunks;
    };

    // Reads on one thread, processes on the calling one (the plug-in stays on the thread that
    // runs the render), and writes on a third while the observers watch on threads of their
    // own; or runs them all on the calling thread.
    class PipelineRun
    {
    public:
        explicit PipelineRun (const PipelineStages& pipelineStages)
            : stages (pipelineStages),
              numChannels (stages.source.info().numChannels),
              chunkSamples (stages.blockSize * std::max (1, samplesPerChunk / stages.blockSize)),
              latency (stages.processor.latencySamples()),
              latencyLeftToDrop (latency)
        {
            Watcher* shared = nullptr;

            for (auto* observer : stages.observers)
            {
                if (observer->watchesOnAThreadOfItsOwn())
                    watchers.emplace_back().observers.push_back (observer);
                else
                    (shared != nullptr ? *shared : *(shared = &watchers.emplace_back())).observers.push_back (observer);
            }

            for (auto& chunk : chunks)
            {
                chunk.input.setSize (numChannels, chunkSamples);
                chunk.output.setSize (numChannels, chunkSamples);
                empty.push (&chunk);
            }
        }

        juce::int64 run()
        {
            std::vector<std::thread> threads;
            threads.emplace_back ([this] { guarded ([this] { readAll(); }); });
            threads.emplace_back ([this] { guarded ([this] { writeAll(); }); });

            for (auto& watcher : watchers)
                threads.emplace_back ([this, &watcher] { guarded ([this, &watcher] { observeAll (watcher); }); });

            guarded ([this] { processAll(); });

            for (auto& thread : threads)
                thread.join();

            if (failure != nullptr)
                std::rethrow_exception (failure);

            return samplesWritten;
        }

        // Runs every stage on the calling thread, one chunk after the other.
        juce::int64 runOnOneThread()
        {
            // A chunk may wait for the next ones' processing (see alignOutput).
            std::vector<Chunk*> free;

            for (auto& chunk : chunks)
                free.push_back (&chunk);

            const auto handOver = [this, &free] (Chunk* chunk)
            {
                observe (*chunk, stages.observers);
                write (*chunk);
                free.push_back (chunk);
            };

            for (;;)
            {
                auto* chunk = free.back();
                free.pop_back();

                if (! readInto (*chunk))
                    break;

                process (*chunk);
                alignOutput (chunk, handOver);
            }

            flushOutput (handOver);
            return samplesWritten;
        }

    private:
        template <typename Work>
        void guarded (Work&& work)
        {
            try
            {
                work();
            }
            catch (...)
            {
                {
                    const std::lock_guard lock (failureMutex);

                    if (failure == nullptr)
                        failure = std::current_exception();
                }

                for (auto* queue : { &empty, &read, &toWriter })
                    queue->abort();

                for (auto& watcher : watchers)
                    watcher.chunks.abort();
            }
        }

        // False once the source has ended.
        bool readInto (Chunk& chunk)
        {
            throwIfInterrupted();
            chunk.input.setSize (numChannels, chunkSamples, false, false, true);
            const auto length = stages.source.read (chunk.input);

            if (length == 0)
                return false;

            chunk.input.setSize (numChannels, length, true, false, true);
            chunk.output.makeCopyOf (chunk.input, true); // here, where the samples are still in cache
            return true;
        }

        void process (Chunk& chunk)
        {
            throwIfInterrupted();
            auto* const* channels = chunk.output.getArrayOfWritePointers();

            forEachBlock (chunk.output.getNumSamples(),
                          [this, channels] (int start, int length)
                          {
                              juce::AudioBuffer<float> block (channels, numChannels, start, length);
                              stages.processor.process (block);
                          });
        }

        // Several watchers look at a chunk at once, and the writer too: its pointers are taken
        // without marking it as written to, as getArrayOfWritePointers would, and the observers
        // only read.
        // A processor whose output lags by latency samples: each chunk's output is filled with the
        // processed samples latency later, which the following chunks bring, so that the output
        // lines up with the input and the chunks keep their lengths. handOver gets each chunk
        // once its output is complete, in order.
        template <typename HandOver>
        void alignOutput (Chunk* chunk, HandOver&& handOver)
        {
            // The chunks waiting and the one being read must fit the chunks in flight.
            jassert (latency <= (chunksInFlight - 2) * chunkSamples);

            if (latency == 0)
            {
                handOver (chunk);
                return;
            }

            waiting.push_back (chunk);
            takeProcessed (chunk->output, chunk->output.getNumSamples(), handOver);
        }

        // The processed samples still owed to the chunks waiting: the processor's response to
        // silence after the end.
        template <typename HandOver>
        void flushOutput (HandOver&& handOver)
        {
            if (latency == 0)
                return;

            juce::AudioBuffer<float> silence (numChannels, stages.blockSize);

            while (! waiting.empty())
            {
                silence.clear();
                stages.processor.process (silence);
                takeProcessed (silence, silence.getNumSamples(), handOver);
            }
        }

        template <typename HandOver>
        void takeProcessed (const juce::AudioBuffer<float>& processed, int numSamples, HandOver&& handOver)
        {
            auto from = static_cast<int> (std::min<juce::int64> (latencyLeftToDrop, numSamples));
            latencyLeftToDrop -= from;

            while (from < numSamples && ! waiting.empty())
            {
                auto& target = waiting.front()->output;
                const auto length = std::min (numSamples - from, target.getNumSamples() - waitingFilled);

                // The source may be the target's own chunk, further on: memmove allows the overlap.
                for (int channel = 0; channel < numChannels; ++channel)
                    std::memmove (target.getWritePointer (channel, waitingFilled),
                                  processed.getReadPointer (channel, from),
                                  sizeof (float) * static_cast<size_t> (length));

                from += length;
                waitingFilled += length;

                if (waitingFilled == target.getNumSamples())
                {
                    auto* complete = waiting.front();
                    waiting.pop_front();
                    waitingFilled = 0;
                    handOver (complete);
                }
            }
        }

        void observe (const Chunk& chunk, const std::vector<BlockObserver*>& observers) const
        {
            auto* const* inputChannels = const_cast<float* const*> (chunk.input.getArrayOfReadPointers());
            auto* const* outputChannels = const_cast<float* const*> (chunk.output.getArrayOfReadPointers());
            forEachBlock (chunk.output.getNumSamples(),
                          [&] (int start, int length)
                          {
                              const juce::AudioBuffer<float> input (inputChannels, numChannels, start, length);
                              const juce::AudioBuffer<float> output (outputChannels, numChannels, start, length);

                              for (auto* observer : observers)
                                  observer->observe (input, output);
                          });
        }

        void write (Chunk& chunk)
        {
            stages.sink.write (chunk.output);
            samplesWritten += chunk.output.getNumSamples();
        }

        void readAll()
        {
            while (auto* chunk = empty.pop())
            {
                if (! readInto (*chunk))
                    break;

                read.push (chunk);
            }

            read.close();
        }

        void processAll()
        {
            const auto handOver = [this] (Chunk* chunk)
            {
                chunk->usersLeft = 1 + static_cast<int> (watchers.size());
                toWriter.push (chunk);

                for (auto& watcher : watchers)
                    watcher.chunks.push (chunk);
            };

            while (auto* chunk = read.pop())
            {
                process (*chunk);
                alignOutput (chunk, handOver);
            }

            flushOutput (handOver);

            toWriter.close();

            for (auto& watcher : watchers)
                watcher.chunks.close();
        }

        void writeAll()
        {
            while (auto* chunk = toWriter.pop())
            {
                write (*chunk);
                release (chunk);
            }
        }

        void observeAll (Watcher& watcher)
        {
            while (auto* chunk = watcher.chunks.pop())
            {
                observe (*chunk, watcher.observers);
                release (chunk);
            }
        }

        void release (Chunk* chunk)
        {
            if (--chunk->usersLeft == 0)
                empty.push (chunk);
        }

        // The start and length of each of the stages' blocks in a chunk of numSamples.
        template <typename Action>
        void forEachBlock (int numSamples, Action&& action) const
        {
            for (int start = 0; start < numSamples; start += stages.blockSize)
                action (start, std::min (stages.blockSize, numSamples - start));
        }

        const PipelineStages& stages;
        const int numChannels;
        const int chunkSamples;
        const int latency;
        juce::int64 latencyLeftToDrop;
        std::deque<Chunk*> waiting; // processed, their output not yet complete
        int waitingFilled = 0;      // samples of the first one's output in place
        Chunk chunks[chunksInFlight];
        ChunkQueue empty, read, toWriter;
        std::deque<Watcher> watchers; // a deque keeps each where its thread found it
        juce::int64 samplesWritten = 0;
        std::mutex failureMutex;
        std::exception_ptr failure;
    };
} // namespace

juce::int64 runPipeline (const PipelineStages& stages)
{
    PipelineRun pipeline (stages);
    return stages.overlapStages ? pipeline.run() : pipeline.runOnOneThread();
}

} // namespace quenvar::render

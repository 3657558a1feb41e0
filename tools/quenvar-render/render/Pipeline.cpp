#include "render/Pipeline.h"

#include "base/Interrupt.h"

#include <atomic>
#include <condition_variable>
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

    // The processors work on a copy of the input in place. With a lag, a chunk's output, lined
    // up with its input, starts that many samples into what was processed in it and runs on
    // into the first samples processed after it, which are copied behind its own: the rest of
    // the processed samples never move.
    struct Chunk
    {
        juce::AudioBuffer<float> input;
        std::vector<float> outputSamples;   // channel after channel, room for the lag behind each
        std::vector<float*> outputChannels; // into outputSamples
        int length = 0;                     // the samples read into it, or of silence
        int tailFilled = 0;                 // of the samples processed after it that it takes
        std::atomic<int> usersLeft { 0 };   // the writer and the observers' threads, once processed
        bool silenceAfterTheEnd = false;    // processed silence, owed to the chunks still waiting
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
    // runs the render) and the later processor on another, and writes on one more while the
    // observers watch on threads of their own; or runs them all on the calling thread.
    class PipelineRun
    {
    public:
        explicit PipelineRun (const PipelineStages& pipelineStages)
            : stages (pipelineStages),
              numChannels (stages.source.info().numChannels),
              chunkSamples (stages.blockSize * std::max (1, samplesPerChunk / stages.blockSize)),
              latency (stages.processor.latencySamples() +
                       (stages.laterProcessor != nullptr ? stages.laterProcessor->latencySamples() : 0))
        {
            // The chunks waiting for their tails and the one being read must fit the chunks in flight.
            jassert (latency <= (chunksInFlight - 2) * chunkSamples);

            Watcher* shared = nullptr;

            for (auto* observer : stages.observers)
            {
                if (observer->watchesOnAThreadOfItsOwn())
                    watchers.emplace_back().observers.push_back (observer);
                else
                    (shared != nullptr ? *shared : *(shared = &watchers.emplace_back())).observers.push_back (observer);
            }

            const auto outputStride = static_cast<size_t> (chunkSamples + latency);

            for (auto& chunk : chunks)
            {
                chunk.input.setSize (numChannels, chunkSamples);
                chunk.outputSamples.assign (outputStride * static_cast<size_t> (numChannels), 0.0f);

                for (size_t channel = 0; channel < static_cast<size_t> (numChannels); ++channel)
                    chunk.outputChannels.push_back (chunk.outputSamples.data() + channel * outputStride);

                empty.push (&chunk);
            }
        }

        juce::int64 run()
        {
            std::vector<std::thread> threads;
            threads.emplace_back ([this] { guarded ([this] { readAll(); }); });
            threads.emplace_back ([this] { guarded ([this] { writeAll(); }); });

            if (stages.laterProcessor != nullptr)
                threads.emplace_back ([this] { guarded ([this] { processLaterAll(); }); });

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
            // A chunk may wait for the next ones' processing (see finish).
            std::vector<Chunk*> free;

            for (auto& chunk : chunks)
                free.push_back (&chunk);

            const auto recycle = [&free] (Chunk* chunk) { free.push_back (chunk); };
            const auto handOver = [this, &recycle] (Chunk* chunk)
            {
                observe (*chunk, stages.observers);
                write (*chunk);
                recycle (chunk);
            };
            const auto takeFree = [&free]
            {
                auto* chunk = free.back();
                free.pop_back();
                return chunk;
            };
            const auto processLater = [this, &handOver, &recycle] (Chunk* chunk) { finish (chunk, handOver, recycle); };

            for (;;)
            {
                auto* chunk = takeFree();

                if (! readInto (*chunk))
                {
                    recycle (chunk);
                    break;
                }

                processFirst (*chunk);
                processLater (chunk);
            }

            feedSilence (takeFree, processLater);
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

                for (auto* queue : { &empty, &read, &toLater, &toWriter })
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
            chunk.length = length;
            chunk.silenceAfterTheEnd = false;

            // Here, where the samples are still in cache.
            for (int channel = 0; channel < numChannels; ++channel)
                juce::FloatVectorOperations::copy (chunk.outputChannels[static_cast<size_t> (channel)],
                                                   chunk.input.getReadPointer (channel),
                                                   length);

            return true;
        }

        void processFirst (Chunk& chunk)
        {
            throwIfInterrupted();
            processBlocks (chunk, stages.processor);
            samplesProcessed += chunk.length;
        }

        // The output lined up with the chunk's input, once its tail is in.
        juce::AudioBuffer<float> outputOf (const Chunk& chunk, int start, int length) const
        {
            return { chunk.outputChannels.data(), numChannels, latency + start, length };
        }

        // The chunk's samples in place, a block at a time.
        void processBlocks (const Chunk& chunk, BlockProcessor& processor) const
        {
            forEachBlock (chunk.length,
                          [this, &chunk, &processor] (int start, int length)
                          {
                              juce::AudioBuffer<float> block (chunk.outputChannels.data(), numChannels, start, length);
                              processor.process (block);
                          });
        }

        // The later processor's part of a chunk the first has processed; handOver then gets the
        // chunks whose output is complete, and recycle a chunk of silence once it is taken.
        template <typename HandOver, typename Recycle>
        void finish (Chunk* chunk, HandOver&& handOver, Recycle&& recycle)
        {
            if (stages.laterProcessor != nullptr)
                processBlocks (*chunk, *stages.laterProcessor);

            if (latency == 0)
            {
                handOver (chunk);
                return;
            }

            fillTails (*chunk, handOver);

            if (chunk->silenceAfterTheEnd)
            {
                recycle (chunk);
                return;
            }

            chunk->tailFilled = 0;
            waiting.push_back (chunk);
        }

        // With a lag, the samples processed in a chunk complete the outputs of the chunks waiting
        // before it: each lacks the samples processed from here on, and takes as many as it
        // still needs from the start. handOver gets each chunk once its output is complete, in
        // order (an earlier one never lacks more than a later one).
        template <typename HandOver>
        void fillTails (const Chunk& processed, HandOver&& handOver)
        {
            for (auto* chunk : waiting)
            {
                const auto length = std::min (processed.length, latency - chunk->tailFilled);

                for (size_t channel = 0; channel < static_cast<size_t> (numChannels); ++channel)
                    juce::FloatVectorOperations::copy (chunk->outputChannels[channel] + chunk->length +
                                                           chunk->tailFilled,
                                                       processed.outputChannels[channel],
                                                       length);

                chunk->tailFilled += length;
            }

            while (! waiting.empty() && waiting.front()->tailFilled == latency)
            {
                auto* complete = waiting.front();
                waiting.pop_front();
                handOver (complete);
            }
        }

        // The processed samples still owed to the chunks waiting, as many as the lag: the
        // processors' response to silence after the end, in whole blocks, processed first here and
        // then passed on like the chunks before them. takeChunk gives a chunk to fill, or nullptr
        // once the render has stopped.
        template <typename TakeChunk, typename PassOn>
        void feedSilence (TakeChunk&& takeChunk, PassOn&& passOn)
        {
            if (latency == 0 || samplesProcessed == 0)
                return;

            const auto blocks = (latency + stages.blockSize - 1) / stages.blockSize;

            for (auto owed = static_cast<juce::int64> (blocks) * stages.blockSize; owed > 0;)
            {
                auto* chunk = takeChunk();

                if (chunk == nullptr)
                    return;

                chunk->length = static_cast<int> (std::min<juce::int64> (owed, chunkSamples));
                chunk->silenceAfterTheEnd = true;

                for (auto* channel : chunk->outputChannels)
                    juce::FloatVectorOperations::clear (channel, chunk->length);

                throwIfInterrupted();
                processBlocks (*chunk, stages.processor);
                passOn (chunk);
                owed -= chunk->length;
            }
        }

        // Several watchers look at a chunk at once, and the writer too: the input's pointers are
        // taken without marking it as written to, as getArrayOfWritePointers would, and the
        // observers only read.
        void observe (const Chunk& chunk, const std::vector<BlockObserver*>& observers) const
        {
            auto* const* inputChannels = const_cast<float* const*> (chunk.input.getArrayOfReadPointers());
            forEachBlock (chunk.length,
                          [&] (int start, int length)
                          {
                              const juce::AudioBuffer<float> input (inputChannels, numChannels, start, length);
                              const auto output = outputOf (chunk, start, length);

                              for (auto* observer : observers)
                                  observer->observe (input, output);
                          });
        }

        void write (const Chunk& chunk)
        {
            stages.sink.write (outputOf (chunk, 0, chunk.length));
            samplesWritten += chunk.length;
        }

        void readAll()
        {
            while (auto* chunk = empty.pop())
            {
                if (! readInto (*chunk))
                {
                    empty.push (chunk); // for the silence after the end
                    break;
                }

                read.push (chunk);
            }

            read.close();
        }

        void processAll()
        {
            const auto passOn = [this] (Chunk* chunk)
            {
                if (stages.laterProcessor != nullptr)
                    toLater.push (chunk);
                else
                    finishAndHandOver (chunk);
            };

            while (auto* chunk = read.pop())
            {
                processFirst (*chunk);
                passOn (chunk);
            }

            feedSilence ([this] { return empty.pop(); }, passOn);

            if (stages.laterProcessor != nullptr)
                toLater.close();
            else
                closeOutputs();
        }

        void processLaterAll()
        {
            while (auto* chunk = toLater.pop())
                finishAndHandOver (chunk);

            closeOutputs();
        }

        void finishAndHandOver (Chunk* chunk)
        {
            const auto handOver = [this] (Chunk* complete)
            {
                complete->usersLeft = 1 + static_cast<int> (watchers.size());
                toWriter.push (complete);

                for (auto& watcher : watchers)
                    watcher.chunks.push (complete);
            };

            finish (chunk, handOver, [this] (Chunk* silence) { empty.push (silence); });
        }

        void closeOutputs()
        {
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
        const int latency;                // of both processors
        juce::int64 samplesProcessed = 0; // by the first processor, of the source's
        std::deque<Chunk*> waiting;       // processed, their output's tails not yet complete
        Chunk chunks[chunksInFlight];
        ChunkQueue empty, read, toLater, toWriter;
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

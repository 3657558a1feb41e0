#pragma once

#include "base/Observer.h"
#include "render/PluginStage.h"
#include "base/BlockSink.h"
#include "base/StreamInfo.h"

#include <vector>

namespace quenvar::render
{
struct PipelineStages
{
    BlockSource& source;
    BlockProcessor& processor; // the plug-in's stage: it stays on the calling thread
    // Processes the processor's output where there is one (the limiter): on a thread of its own
    // when the stages overlap, so that the two take turns on different chunks.
    BlockProcessor* laterProcessor;
    std::vector<BlockObserver*> observers;
    BlockSink& sink;
    int blockSize; // every block but the last has this length

    // Reading, processing, writing and observing on threads of their own; off, all on the calling
    // thread, for when other renders keep the cores busy already.
    bool overlapStages = true;
};

// Takes what a pass that only measures writes, and keeps nothing.
class DiscardingSink : public BlockSink
{
public:
    void write (const juce::AudioBuffer<float>&) override
    {
    }

    void commit() override
    {
    }
};

// Streams the source's audio through the processor into the sink, showing each block to every
// observer, until the source ends. Processors whose output lags (latencySamples) are fed silence
// after the end, and their output is taken as many samples later, so observers and the sink see it
// lined up with the input, as long as the input. Throws Failure from a stage, and Interrupted between blocks
// once a signal asked to stop. Commits nothing: the caller commits the sink. Returns the
// number of samples per channel rendered.
juce::int64 runPipeline (const PipelineStages& stages);

} // namespace quenvar::render

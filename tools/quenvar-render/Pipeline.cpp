/*
 * Pulls blocks from the source, processes a copy, shows both to the observers and writes the
 * result, until a read returns 0.
 */
#include "Pipeline.h"

#include "Interrupt.h"

namespace quenvar::render
{
juce::int64 runPipeline (const PipelineStages& stages)
{
    const auto numChannels = stages.source.info().numChannels;
    juce::AudioBuffer<float> input (numChannels, stages.blockSize);
    juce::AudioBuffer<float> block (numChannels, stages.blockSize);
    juce::int64 samplesDone = 0;

    for (;;)
    {
        throwIfInterrupted();

        // The last round may have shortened the buffer, and its size tells the source how much to
        // read.
        input.setSize (numChannels, stages.blockSize, false, false, true);
        const auto length = stages.source.read (input);

        if (length == 0)
            return samplesDone;

        input.setSize (numChannels, length, true, false, true);
        block.makeCopyOf (input, true);
        stages.processor.process (block);

        for (auto* observer : stages.observers)
            observer->observe (input, block);

        stages.sink.write (block);
        samplesDone += length;
    }
}

} // namespace quenvar::render

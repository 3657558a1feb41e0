#pragma once

#include "output/StoredSamples.h"
#include "base/Observer.h"

#include <vector>

namespace quenvar::render
{
// Shows its observers each block's output as a lossless file stores it (StoredSamples), so that
// they measure the file as written while it is being written, instead of reading it back after.
class AsStored : public BlockObserver
{
public:
    AsStored (const SampleFormat& sampleFormat, int numChannels, std::vector<BlockObserver*> observersOfStored);

    void observe (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output) override;
    void finish() override;

private:
    StoredSamples stored;
    std::vector<BlockObserver*> observers;
};

} // namespace quenvar::render

/*
 * Converts each output block once and hands that one result, with the untouched input, to the
 * observers in their given order. They are held by plain pointer, so they must outlive this
 * object.
 */
#include "render/StoredOutput.h"

namespace quenvar::render
{
AsStored::AsStored (const SampleFormat& sampleFormat, int numChannels, std::vector<BlockObserver*> observersOfStored)
    : stored (sampleFormat, numChannels), observers (std::move (observersOfStored))
{
}

void AsStored::observe (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output)
{
    const auto& asStored = stored.of (output);

    for (auto* observer : observers)
        observer->observe (input, asStored);
}

void AsStored::finish()
{
    for (auto* observer : observers)
        observer->finish();
}

} // namespace quenvar::render

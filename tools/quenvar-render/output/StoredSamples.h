#pragma once

#include "output/OutputEncoding.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

namespace quenvar::render
{
// The samples of a lossless file as an OutputEncoding of the same sample format stores them, and
// as JUCE's readers give them back: rounded and dithered the same way from the same floats fed in
// the same order (the dither's generators are seeded alike). A meter of these reads the file as
// written without reading it again.
class StoredSamples
{
public:
    StoredSamples (const SampleFormat& sampleFormat, int numChannels);

    // The block as stored, valid until the next call; floats are stored as they are.
    const juce::AudioBuffer<float>& of (const juce::AudioBuffer<float>& block);

private:
    bool floatingPoint;
    int droppedBitsMask; // the low bits of a left-justified sample that the width does not keep
    std::unique_ptr<Quantiser> quantiser;
    std::vector<int> integers;
    juce::AudioBuffer<float> stored;
};

} // namespace quenvar::render

#pragma once

#include "base/Observer.h"

#include <vector>

namespace quenvar::render
{
// The gain a ride gave the audio, frame by frame, measured as the meters measure it: the
// output's energy over the input's. A frame without input keeps the gain of the frame before.
class RideTrack : public BlockObserver
{
public:
    // Frames of frameSamples; the first has firstFrameSamples, so that a track of the audio
    // played backwards, which starts at the end, lines up with one of it played forwards.
    RideTrack (int frameSamples, int firstFrameSamples);

    void observe (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output) override;

    // Closes the last frame, however short.
    void finish() override;

    // One gain a frame, in the order the audio came.
    const std::vector<float>& gainsDb() const
    {
        return gains;
    }

private:
    void closeFrame();

    int frameSamples;
    int samplesLeftInFrame;
    bool frameOpen = false;
    double inputSquares = 0.0;
    double outputSquares = 0.0;
    float lastGainDb = 0.0f;
    std::vector<float> gains;
};

} // namespace quenvar::render

#pragma once

#include "base/Observer.h"

#include <vector>

namespace quenvar::render
{
// The gain a ride gave the audio, frame by frame, measured from the audio: the output's energy
// over the input's (a frame without input keeps the gain of the frame before); and the input's
// level in each frame.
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

    const std::vector<float>& inputLevelsDb() const
    {
        return inputLevels;
    }

private:
    void closeFrame();

    int frameSamples;
    int samplesInFrame = 0;
    int samplesLeftInFrame;
    int numChannels = 1;
    double inputSquares = 0.0;
    double outputSquares = 0.0;
    float lastGainDb = 0.0f;
    std::vector<float> gains;
    std::vector<float> inputLevels;
};

} // namespace quenvar::render

#pragma once

#include "render/PluginStage.h"

#include <vector>

namespace quenvar::render
{
// Two rides of the plug-in over the same audio, frame by frame: one over it forwards, late at
// each change and settled at the end of a take, and one over it backwards, settled from a take's
// first syllable and late at its end; with the input's level in each frame.
struct TwoRides
{
    std::vector<float> forwardDb;
    std::vector<float> backwardDb;
    std::vector<float> inputLevelDb;
    double framesPerSecond;
};

// The look-ahead ride made of the two. Where they part (a change of take or talker), the gain
// goes from the forward ride to the backward one at the frame that leaves the output of the
// frames that speak nearest the middle of the target window, and in the middle of a pause
// where that could be anywhere in it. Between changes, where both have settled, it passes from
// the backward ride to the forward one. Every gain lies between the two rides' gains, or under
// both for a moment before a take that needs less, so none goes beyond either's range.
std::vector<float> combineRides (const TwoRides& rides, const RiderSettings& settings);

// Applies a gain a frame, in dB, moving in a straight line from each frame's middle to the next's.
class FrameGains : public BlockProcessor
{
public:
    FrameGains (const std::vector<float>& gainsDb, int frameSamples);

    void process (juce::AudioBuffer<float>& block) override;

private:
    std::vector<float> gains; // linear, a frame each
    int frameSamples;
    juce::int64 samplesDone = 0;
};

} // namespace quenvar::render

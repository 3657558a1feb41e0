#pragma once

#include "render/PluginStage.h"

#include <vector>

namespace quenvar::render
{
// The look-ahead ride, frame by frame, made of two rides of the plug-in: one over the audio
// forwards, which is late at each change and settled at the end of a take, and one over it
// backwards, settled from a take's first syllable and late at its end. Where the two part (a
// change of take or talker), the gain goes from the forward ride to the backward one at the
// change: where the input falls, as soon as the take before has ended; where it rises, as late as
// the next take's first syllable, so that the pause takes the move where there is one. Between
// changes, where both have settled, it passes from the backward ride to the forward one.
// Every gain lies between the two rides' gains, or under both for a moment before a louder
// take, so none goes beyond either's range.
std::vector<float> combineRides (const std::vector<float>& forwardDb,
                                 const std::vector<float>& backwardDb,
                                 double framesPerSecond);

// Applies a gain a frame, in dB, moving in a straight line from each frame's middle to the next's.
class FrameGains : public BlockProcessor
{
public:
    FrameGains (std::vector<float> gainsDb, int frameSamples);

    void process (juce::AudioBuffer<float>& block) override;

private:
    float gainAt (juce::int64 sample) const;

    std::vector<float> gains; // linear, a frame each
    int frameSamples;
    juce::int64 samplesDone = 0;
};

} // namespace quenvar::render

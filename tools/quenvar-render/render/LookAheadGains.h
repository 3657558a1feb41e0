#pragma once

#include "render/PluginStage.h"
#include "render/RideTrack.h"
#include "render/TakeTrims.h"

#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace quenvar::render
{
// The look-ahead ride made of two rides (TwoRides), a gain a frame in dB. Where they part (a
// change of take or talker), the gain goes from the forward ride to the backward one at the frame
// that leaves the output of the frames that speak nearest the middle of the target window, and at
// the end of a pause where that could be anywhere in it. Between changes, where both have
// settled, it passes from the backward ride to the forward one. Every gain is the two rides'
// gains weighed, or under both for a moment before a take that needs less, and trimmed towards
// the window's middle within the range (TakeTrims.h). It reads the rides three times to find the
// changes, and once more as the gains are taken, holding a few numbers a change and the frames
// within the trim's and the smoothing's reach.
class CombinedRides
{
public:
    CombinedRides (TwoRides& rides, const RiderSettings& settings);

    size_t frames() const
    {
        return rides.frames();
    }

    // The next frame's gain, from the first.
    float nextGainDb();

private:
    void combineUpTo (size_t end);
    void takeLowestUpTo (size_t end);
    std::pair<size_t, size_t> smoothingWindow (size_t frame) const;

    TwoRides& rides;
    size_t moveFrames;
    std::vector<Parting> partings;
    std::optional<TakeTrims> trimmed;

    // The combined gains, and the lowest of them around each frame, from the frames' indices
    // *From on.
    std::deque<float> combined, lowest;
    size_t combinedFrom = 0, lowestFrom = 0;
    size_t framesGiven = 0;
};

// Applies a gain a frame, in dB, moving in a straight line from each frame's middle to the next's.
class FrameGains : public BlockProcessor
{
public:
    FrameGains (std::unique_ptr<CombinedRides> gainsDb, int frameSamples);

    void process (juce::AudioBuffer<float>& block) override;

private:
    // Frames are asked for in order, each no more than one before the latest.
    float linearGainOf (size_t frame);

    std::unique_ptr<CombinedRides> gainsDb;
    int frameSamples;
    juce::int64 samplesDone = 0;
    size_t framesTaken = 0;
    float latestGain = 1.0f, gainBefore = 1.0f; // linear, of the last two frames taken
};

} // namespace quenvar::render

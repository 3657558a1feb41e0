#pragma once

#include "render/PluginStage.h"
#include "render/RideTrack.h"
#include "render/RideWeights.h"

#include <deque>
#include <vector>

namespace quenvar::render
{
// The two rides weighed into one gain a frame, and trimmed. The plug-in settles a take anywhere
// inside its target window, and its speech rises and falls with it; knowing what comes, the
// look-ahead ride brings the output's level over the seconds around each frame that speaks to
// the window's middle, by no more than the window's width and within the range. A frame where the
// input is held keeps the trim of the one before, so a pause keeps the level its speech left, and
// a file that never speaks is left as it came. The seconds heard stop at a take's ends (the
// partings' switches), so that no take's level pulls another's. Holds the frames heard.
class TakeTrims
{
public:
    // Reads the rides from where they stand, a few seconds ahead of the gains given.
    TakeTrims (TwoRides& rides, const std::vector<Parting>& partings, const RiderSettings& settings);

    // The next frame's gain, from the first.
    float nextGainDb();

private:
    struct Heard
    {
        float gainDb; // the rides weighed
        bool speaks;  // the input's own level at or above the hold threshold
    };

    void readUpTo (size_t end);
    double levelDb (size_t from, size_t to) const;

    TwoRides& rides;
    RiderSettings settings;
    RideWeights weights;
    std::vector<size_t> takeStarts; // the switches inside the file
    size_t radius;                  // frames heard on either side
    std::deque<Heard> heard;        // from the frame heardFrom
    std::deque<double> energySums;  // of the output before each frame heard
    size_t heardFrom = 0;
    size_t framesGiven = 0;
    size_t nextTake = 0; // of takeStarts
    float trimDb = 0.0f;
};

} // namespace quenvar::render

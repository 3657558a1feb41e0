#pragma once

#include "render/RideTrack.h"

#include <cstddef>
#include <vector>

namespace quenvar::render
{
// A run of frames where the two rides part by more than a few dB: a change of take or talker,
// with what was found about where to switch from the forward ride to the backward one.
struct Parting
{
    size_t from, to; // frames where the rides part
    double forwardCostAtFrom, backwardCostAtTo;
    size_t bestAt; // the frame that costs least
    double bestCost;
    size_t switchAt; // the first frame that takes the backward ride
};

// The weight of the forward ride in each frame, asked of each frame in turn from the first: 1
// before a parting's switch, 0 after it, and in a straight line between partings. The file starts
// on the backward ride and ends on the forward one.
class RideWeights
{
public:
    RideWeights (const std::vector<Parting>& partings, size_t frames);

    float forwardWeight (size_t frame);

private:
    const std::vector<Parting>& partings;
    size_t frames;
    size_t nextParting = 0;
    size_t stretchFrom = 0; // the stretch before the next parting
    float weightBefore = 0.0f;
};

// The gain of a frame taken from the forward ride by `weight` and from the backward one by the rest.
inline float weightedGainDb (const RideFrame& frame, float forwardWeight)
{
    return forwardWeight * frame.forwardDb + (1.0f - forwardWeight) * frame.backwardDb;
}

} // namespace quenvar::render

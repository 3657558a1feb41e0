#pragma once

#include "render/PluginStage.h"
#include "render/RideTrack.h"

#include <deque>

namespace quenvar::render
{
// Two rides' frames from the first, each with what either ride costs before it: how far it puts
// the frames that speak (their own level at or above the hold threshold), heard over about a
// syllable, from the middle of the target window, squared and summed from the first frame. Holds
// only a syllable's frames, however many there are.
class RideCosts
{
public:
    struct Frame
    {
        RideFrame rides;
        double forwardCostBefore;
        double backwardCostBefore;
    };

    // Reads the rides from their first frame.
    RideCosts (TwoRides& rides, const RiderSettings& settings);

    Frame next();

private:
    void readAhead();
    double energySumBefore (size_t frame) const;

    TwoRides& rides;
    RiderSettings settings;
    size_t radius;                 // frames on either side of the one heard
    std::deque<RideFrame> ahead;   // read, not yet given
    std::deque<double> energySums; // of the input's energy before each frame, from energySumsFrom
    size_t energySumsFrom = 0;
    size_t framesRead = 0;
    size_t framesGiven = 0;
    double forwardCost = 0.0;
    double backwardCost = 0.0;
};

} // namespace quenvar::render

/*
 * Reads two rides in step and adds up what each costs. Each next() reads just far enough ahead to
 * average the input's energy around one frame, taken as the difference of two running sums, then
 * drops the sums no later window needs.
 */
#include "render/RideCosts.h"

#include <cmath>

namespace quenvar::render
{
namespace
{
    // The input's level around each frame is heard over this on either side, so that a ride is
    // judged on what is heard rather than on a syllable's rise and fall.
    constexpr double aroundSeconds = 0.1;
} // namespace

RideCosts::RideCosts (TwoRides& ridesToRead, const RiderSettings& riderSettings)
    : rides (ridesToRead),
      settings (riderSettings),
      radius (static_cast<size_t> (std::lround (aroundSeconds * rides.framesPerSecond()))),
      energySums { 0.0 }
{
    rides.rewind();
}

void RideCosts::readAhead()
{
    const auto frame = rides.next();
    ahead.push_back (frame);
    energySums.push_back (energySums.back() + std::pow (10.0, frame.inputLevelDb / 10.0));
    ++framesRead;
}

double RideCosts::energySumBefore (size_t frame) const
{
    // Valid from energySumsFrom to framesRead inclusive; earlier sums are gone.
    return energySums[frame - energySumsFrom];
}

RideCosts::Frame RideCosts::next()
{
    const auto windowFrom = [this] (size_t frame) { return frame > radius ? frame - radius : 0; };
    const auto from = windowFrom (framesGiven);
    // The end is exclusive and cut at the last frame: with a radius of 10, frame 3 averages frames
    // 0 to 13.
    const auto to = std::min (rides.frames(), framesGiven + radius + 1);

    while (framesRead < to)
        readAhead();

    const auto levelAroundDb =
        10.0 * std::log10 ((energySumBefore (to) - energySumBefore (from)) / static_cast<double> (to - from) + 1.0e-12);
    // Copied before this frame's own cost is added. Needs a frame left, so at most rides.frames()
    // calls.
    const Frame frame { ahead.front(), forwardCost, backwardCost };
    ahead.pop_front();

    const auto middleDb = 0.5 * (settings.minDb + settings.maxDb);
    const auto costOf = [&] (float gainDb)
    {
        const auto errorDb = levelAroundDb + gainDb - middleDb;
        // Frames below the hold threshold cost nothing.
        return frame.rides.inputLevelDb >= settings.holdDb ? errorDb * errorDb : 0.0;
    };
    forwardCost = forwardCost + costOf (frame.rides.forwardDb);
    backwardCost = backwardCost + costOf (frame.rides.backwardDb);

    for (++framesGiven; energySumsFrom < windowFrom (framesGiven); ++energySumsFrom)
        energySums.pop_front();

    return frame;
}

} // namespace quenvar::render

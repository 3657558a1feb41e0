/*
 * Works out how much of the forward ride each frame takes, walking the partings once alongside the
 * frames. The walk never goes back, so partings must be in order and apart, and frames asked in
 * rising order.
 */
#include "render/RideWeights.h"

namespace quenvar::render
{
RideWeights::RideWeights (const std::vector<Parting>& partingsToWeigh, size_t framesInAll)
    : partings (partingsToWeigh), frames (framesInAll)
{
}

float RideWeights::forwardWeight (size_t frame)
{
    for (; nextParting < partings.size() && frame >= partings[nextParting].to; ++nextParting)
    {
        stretchFrom = partings[nextParting].to;
        weightBefore = partings[nextParting].switchAt < partings[nextParting].to ? 0.0f : 1.0f;
    }

    // With one parting from 10 to 20 that switches at 14, frame 5 gets 0.5, frames 10 to 13 get 1,
    // frames 14 to 19 get 0, and the climb to 1 starts again at 20.
    const auto* const parting = nextParting < partings.size() ? &partings[nextParting] : nullptr;

    if (parting != nullptr && frame >= parting->from)
        return frame < parting->switchAt ? 1.0f : 0.0f;

    const auto stretchTo = parting != nullptr ? parting->from : frames;
    // A switch at the parting's very first frame leaves no forward part, so the line before it
    // ends at 0.
    const auto weightAfter = parting == nullptr || parting->switchAt > parting->from ? 1.0f : 0.0f;
    const auto length = static_cast<float> (stretchTo - stretchFrom);
    return weightBefore + (weightAfter - weightBefore) * static_cast<float> (frame - stretchFrom) / length;
}

} // namespace quenvar::render

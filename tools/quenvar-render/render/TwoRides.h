#pragma once

#include <cstddef>

namespace quenvar::render
{
// One frame of two rides of the plug-in over the same audio: one over it forwards, late at each
// change and settled at the end of a take, and one over it backwards, settled from a take's first
// syllable and late at its end; with the input's level in the frame.
struct RideFrame
{
    float forwardDb;
    float backwardDb;
    float inputLevelDb;
};

// The frames of two such rides, read from the first as often as asked.
class TwoRides
{
public:
    virtual ~TwoRides() = default;

    virtual size_t frames() const = 0;
    virtual double framesPerSecond() const = 0;

    // Goes back to the first frame.
    virtual void rewind() = 0;

    // The next frame; a reader asks for no more than frames().
    virtual RideFrame next() = 0;
};

} // namespace quenvar::render

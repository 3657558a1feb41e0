#pragma once

#include "meters/Spool.h"

namespace quenvar::render
{
// What the limiter took off, block by block of the render, from the gains it gave the frames
// (one for all channels). Only the latest pass is kept: a loudness target's search runs the
// limiter several times over the ride, and the last pass is the file written.
class LimiterTrace
{
public:
    struct Block
    {
        float largestReductionDb = 0.0f; // zero or positive
        float endGainDb = 0.0f;          // at the block's last frame, zero or negative
    };

    explicit LimiterTrace (int blockSize);

    // Forgets an earlier pass.
    void startPass();
    // The gains of the next frames of a pass, from its first.
    void add (const float* gains, int numFrames);
    // Keeps the last block, cut short.
    void endPass();

    // Whether a limiter worked on the render at all.
    bool traced() const
    {
        return passes > 0;
    }

    Spool<Block>& blocks()
    {
        return spool;
    }

private:
    void keepBlock();

    int blockSize;
    int framesInBlock = 0;
    float lowestGain = 1.0f;
    float endGain = 1.0f;
    int passes = 0;
    Spool<Block> spool;
};

} // namespace quenvar::render

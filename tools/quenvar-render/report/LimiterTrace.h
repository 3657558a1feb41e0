#pragma once

#include "base/Observer.h"
#include "base/Spool.h"

namespace quenvar::render
{
// What the limiter took off, block by block of the render, from the gains it gave the frames.
// Only the latest pass is kept.
class LimiterTrace : public LimiterObserver
{
public:
    struct Block
    {
        float largestReductionDb = 0.0f; // zero or positive
        float endGainDb = 0.0f;          // at the block's last frame, zero or negative
    };

    explicit LimiterTrace (int blockSize);

    void startPass() override;
    void add (const float* gains, int numFrames) override;
    // Keeps the last block, cut short.
    void endPass() override;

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

#pragma once

#include "render/InputSpool.h"
#include "render/PluginStage.h"
#include "render/RideTrack.h"

#include <memory>
#include <optional>

namespace quenvar::render
{
// The look-ahead ride of a file (LookAheadGains.h says how it is made): the plug-in over the
// input forwards, with the input spooled beside it, and then set up afresh over the spool
// backwards. Its gains then go onto the spool read once more from its start.
class LookAheadRide
{
public:
    // Runs both passes. Throws Failure from a stage, Interrupted once a signal asked to stop.
    LookAheadRide (BlockSource& input,
                   PluginStage& plugin,
                   const RenderOptions& options,
                   const juce::File& spoolBeside,
                   bool overlapStages);

    // The input again, from its start.
    BlockSource& source()
    {
        return *spooledInput;
    }

    // The look-ahead gains, for the input from its start.
    BlockProcessor& ride()
    {
        return *gains;
    }

    // The plug-in's state at the end of the forward pass, where a DAW playing the file would
    // leave it.
    const juce::MemoryBlock& stateAtTheEnd() const
    {
        return forwardState;
    }

private:
    InputSpool spool;
    std::optional<RideTrack> forwardTrack, backwardTrack; // their frames spooled beside the input
    std::unique_ptr<TwoRides> rides;
    std::unique_ptr<BlockSource> spooledInput;
    std::unique_ptr<BlockProcessor> gains;
    juce::MemoryBlock forwardState;
};

} // namespace quenvar::render

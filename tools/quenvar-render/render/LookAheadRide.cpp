/*
 * Runs the plug-in over the input twice, forwards and then backwards, and turns the two tracks
 * into gains for a later pass. The constructor does it all, and its order matters: the forward
 * pass fills the spool, which must be finished before it is read back. The source and the gains it
 * leaves both begin at the first sample and are meant to be run together.
 */
#include "render/LookAheadRide.h"

#include "render/LookAheadGains.h"
#include "render/Pipeline.h"

namespace quenvar::render
{
namespace
{
    // The rides are measured and combined in frames of this length.
    constexpr double frameSeconds = 0.01;

    void ridePass (BlockSource& source,
                   PluginStage& plugin,
                   std::vector<BlockObserver*> observers,
                   RideTrack& track,
                   const RenderOptions& options,
                   bool overlapStages)
    {
        // The processed audio is dropped; the track gets what it needs by observing.
        DiscardingSink nothing;
        observers.push_back (&track);
        runPipeline ({ source, plugin, nullptr, observers, nothing, options.blockSize, overlapStages });
        track.finish();
    }
} // namespace

LookAheadRide::LookAheadRide (BlockSource& input,
                              PluginStage& plugin,
                              const RenderOptions& options,
                              const juce::File& spoolBeside,
                              bool overlapStages)
    : spool (spoolBeside, input.info())
{
    const auto& stream = input.info();
    const auto frameSamples = std::max (1, juce::roundToInt (frameSeconds * stream.sampleRateHz));

    forwardTrack.emplace (frameSamples, frameSamples, spoolBeside);
    ridePass (input, plugin, { &spool }, *forwardTrack, options, overlapStages);
    spool.finishWriting();
    // Taken before restart sets the plug-in up afresh for the backward pass.
    forwardState = plugin.state();

    // Backwards, the first frame is what the forward frames leave over at the end.
    const auto leftOver = static_cast<int> (spool.lengthInSamples() % frameSamples);
    // At 48 kHz a frame is 480 samples: an input of 1000 leaves 40 over, so the backward frames
    // still meet at 960 and 480, as the forward ones do.
    backwardTrack.emplace (frameSamples, leftOver > 0 ? leftOver : frameSamples, spoolBeside);
    plugin.restart (options, stream);
    const auto reversed = spool.readBackwards();
    ridePass (*reversed, plugin, {}, *backwardTrack, options, overlapStages);

    rides = std::make_unique<TwoRides> (*forwardTrack, *backwardTrack, 1.0 / frameSeconds);
    // CombinedRides keeps a reference to the rides and reads them on construction, so both tracks
    // must be finished by now.
    gains = std::make_unique<FrameGains> (std::make_unique<CombinedRides> (*rides, plugin.settings()), frameSamples);
    spooledInput = spool.readForwards();
}

} // namespace quenvar::render

#pragma once

#include "base/Failure.h"
#include "base/Interrupt.h"
#include "base/Observer.h"
#include "dsp/Normalisation.h"
#include "dsp/SignalFigures.h"
#include "render/PluginStage.h"
#include "render/RenderOptions.h"
#include "render/RenderPlan.h"

#include <functional>
#include <memory>
#include <optional>

namespace quenvar::render
{
// What a render can take over from the renders before it, and what it reports to.
struct RenderContext
{
    // The plug-in: loaded by the first render, set up afresh by each next one.
    std::unique_ptr<PluginStage> plugin;

    // Whether the render's stages run on threads of their own (see PipelineStages).
    bool overlapStages = true;

    // Prints a warning line (with its "quenvar-render: "); by default straight to standard error.
    std::function<void (const juce::String&)> printWarning;

    // Makes the observer that follows the render's progress; by default there is none.
    std::function<std::unique_ptr<BlockObserver> (const StreamInfo&)> makeProgress;
};

// What comes after the ride that a watcher of it sees, up to the file written.
struct AfterTheRide
{
    double normalisationGainDb = 0.0;
    bool limiterInWatchedOutput = true; // the limiter ran in the pass watched, so its output is the one seen
};

// Watches the ride for the rooms above (the meters, the plot): its blocks, the limiter's gains,
// and, before finish(), what came after the ride.
class RideWatch : public BlockObserver
{
public:
    // None where the limiter's gains are not wanted.
    virtual LimiterObserver* limiterObserver() = 0;
    // Where it differs from the default.
    virtual void noteAfterTheRide (const AfterTheRide& stages) = 0;
};

// Made by the caller once the stream and the ride are known, and kept alive by it until the run
// returns: the ride's settings, and the ride as the metadata names it.
using MakeRideWatch =
    std::function<RideWatch&(const StreamInfo& stream, const RiderSettings& settings, const juce::String& ride)>;

// What the render found and did, as the summary, the warnings and the report tell it.
struct RenderFigures
{
    SignalFigures input;
    SignalFigures output;                        // the file as written where it could be read back
    std::optional<SignalFigures> beforeEncoding; // the signal the format was given, where the file was read back
    bool lossy = false;
    juce::int64 clippedSamples = 0;
    std::optional<NormalisationSettings> normalisationSettings;
    std::optional<NormalisationResult> normalisation;
    std::optional<Truncation> inputTruncation;
    std::optional<LimiterFigures> limiter;
};

// A finished render, everything written but the report.
struct RenderOutcome
{
    StreamInfo stream; // as read
    RenderFigures figures;
    juce::String samplesWritten; // the sink's own description of them ("24-bit"); may be empty
    juce::int64 samplesPerChannel = 0;
    double lowestGainDb = 0.0;
    double highestGainDb = 0.0;
    RiderSettings riderSettings;
    PluginIdentity plugin;
    double startedAtMilliseconds = 0.0; // on juce::Time::getMillisecondCounterHiRes()
};

// The job for one file as planned: reads, processes and writes, then puts the output, what the
// observers keep and the state in place. makeWatch is called where the plan watches the ride.
// Throws Failure or Interrupted, leaving no partial file behind.
RenderOutcome runRender (const RenderPlan& plan,
                         const RenderOptions& options,
                         RenderContext& context,
                         const MakeRideWatch& makeWatch);

// Whether the audio, the report or the meters go to standard output (the summary then goes to
// standard error).
bool takesStandardOutput (const RenderOptions& options);

} // namespace quenvar::render

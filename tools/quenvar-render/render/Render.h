#pragma once

#include "base/Failure.h"
#include "base/Interrupt.h"
#include "base/Observer.h"
#include "render/RenderOptions.h"
#include "render/PluginStage.h"

#include <functional>
#include <memory>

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

// The job for one file: checks the files, reads, processes and writes, then puts the output and
// the meters, plot and state in place. Throws Failure or Interrupted, leaving no partial file
// behind. Returns the summary line (without a newline), or nothing with --quiet.
juce::String renderFile (const RenderOptions& options, RenderContext& context);

// Whether the audio, the report or the meters go to standard output (the summary then goes to
// standard error).
bool takesStandardOutput (const RenderOptions& options);

} // namespace quenvar::render

#pragma once

#include "render/Render.h"

namespace quenvar::render
{
// The job for one file: checks the files, reads, processes and writes, then puts the output and
// the meters, plot, state and report in place. Throws Failure or Interrupted, leaving no partial
// file behind. Returns the summary line (without a newline), or nothing with --quiet.
juce::String renderFile (const RenderOptions& options, RenderContext& context);

} // namespace quenvar::render

#pragma once

#include "Failure.h"
#include "Interrupt.h"
#include "Options.h"

namespace quenvar::render
{
// The job for one file: checks the files, reads, processes and writes, then puts the output and
// the meters, plot and state in place. Throws Failure or Interrupted, leaving no partial file
// behind. Returns the summary line (without a newline), or nothing with --quiet.
juce::String renderFile (const RenderOptions& options);

// Renders one file as the options say; reports errors on standard error and the summary on
// standard output. Returns the process's exit code.
int render (const RenderOptions& options);

} // namespace quenvar::render

#pragma once

#include "Options.h"

namespace quenvar::render
{
enum ExitCode
{
    exitSuccess = 0,
    exitFailure = 1,          // a file or the plug-in could not be used
    exitBadCommand = 2,       // the command line is wrong
    exitInterruptedBase = 128 // plus the signal's number
};

// Makes SIGINT and SIGTERM stop a render between two blocks, so that it can clean up.
void stopRenderingOnInterrupt();

// Renders as the options say; reports errors on standard error and the summary on standard
// output. Returns the process's exit code.
int render (const RenderOptions& options);

} // namespace quenvar::render

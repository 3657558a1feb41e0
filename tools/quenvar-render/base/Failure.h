#pragma once

#include <juce_core/juce_core.h>

namespace quenvar::render
{
enum ExitCode
{
    exitSuccess = 0,
    exitFailure = 1,          // a file or the plug-in could not be used
    exitBadCommand = 2,       // the command line is wrong
    exitInterruptedBase = 128 // plus the signal's number
};

// Thrown by any stage when a render cannot go on; the message is one line for standard error,
// without the "quenvar-render: " prefix.
struct Failure
{
    juce::String message;
    int exitCode = exitFailure;
};

// Thrown between two blocks once SIGINT or SIGTERM arrived (see Interrupt.h).
struct Interrupted
{
    int signalNumber;
};

} // namespace quenvar::render

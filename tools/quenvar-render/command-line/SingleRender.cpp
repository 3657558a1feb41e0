/*
 * Runs a single render from start to finish and turns its outcome into the process's exit code. An
 * output that is already there can end the run before any work starts. Otherwise renderFile does
 * the work, and the Failure or Interrupted it may throw becomes a message on standard error and a
 * code.
 */
#include "command-line/SingleRender.h"

#include "output/OutputTarget.h"
#include "base/PrintedNames.h"
#include "command-line/Progress.h"
#include "report/RenderFile.h"

#include <iostream>

namespace quenvar::render
{
int render (const RenderOptions& options, bool skipExisting)
{
    // Standard output has no earlier file to keep, so the skip doesn't apply to it.
    if (skipExisting && ! options.outputIsStandardOutput && holdsWrittenFile (options.output))
    {
        if (! options.quiet)
            std::cout << printedName (options.output) << ": exists; skipped (--skip-existing)" << std::endl;

        return exitSuccess;
    }

    try
    {
        RenderContext context;
        // Capturing options by reference is sound here: the context is local and goes away before
        // the caller's options do.
        context.makeProgress = [&options] (const StreamInfo& stream)
        { return makeProgressObserver (stream, options.quiet); };

        // Standard output may be the audio itself, or the report.
        if (const auto summary = renderFile (options, context); summary.isNotEmpty())
            (takesStandardOutput (options) ? std::cerr : std::cout) << summary << std::endl;

        return exitSuccess;
    }
    catch (const Failure& failure)
    {
        std::cerr << "quenvar-render: " << failure.message << std::endl;
        return failure.exitCode;
    }
    catch (const Interrupted& interrupted)
    {
        std::cerr << "quenvar-render: interrupted; "
                  << (options.outputIsStandardOutput ? juce::String ("standard output got only a part")
                                                     : printedName (options.output) + " was not written")
                  << std::endl;
        return exitInterruptedBase + interrupted.signalNumber;
    }
}

} // namespace quenvar::render

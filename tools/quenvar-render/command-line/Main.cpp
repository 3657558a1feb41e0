// quenvar-render: levels audio files through the Quenvar VST3 plug-in, hosted as a DAW hosts it.
#include "base/Failure.h"
#include "base/Interrupt.h"
#include "command-line/Analyse.h"
#include "command-line/Batch.h"
#include "command-line/ExampleSignal.h"
#include "command-line/Options.h"
#include "command-line/PluginChoice.h"
#include "command-line/SingleRender.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <iostream>

int main (int argc, char* argv[])
{
    using namespace quenvar::render;

    // Every write is checked: a reader that goes away early (a pipe, a socket, the end of a
    // connection a library holds) ends in an error the tool reports and its temporary files
    // removed, rather than SIGPIPE killing the process where it stands, without a word.
    std::signal (SIGPIPE, SIG_IGN);

    // VST3 plug-ins are created and prepared on the message thread: this one.
    juce::ScopedJuceInitialiser_GUI juceRuntime;

    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    const auto commandLine = parseCommandLine (arguments, juce::File::getCurrentWorkingDirectory());

    if (commandLine.error.isNotEmpty())
    {
        std::cerr << "quenvar-render: " << commandLine.error << " (see quenvar-render --help)" << std::endl;
        return exitBadCommand;
    }

    switch (commandLine.mode)
    {
        case CommandLine::Mode::help:
            std::cout << usage();
            return exitSuccess;

        case CommandLine::Mode::generateExample:
            if (auto result = writeExampleSignal (commandLine.exampleFile); result.failed())
            {
                std::cerr << "quenvar-render: " << result.getErrorMessage() << std::endl;
                return exitFailure;
            }
            return exitSuccess;

        case CommandLine::Mode::analyse:
        {
            const auto& options = commandLine.render;
            stopRenderingOnInterrupt();
            return analyseFiles (commandLine.batch,
                                 options,
                                 { options.loudnessTargetLufs,
                                   options.truePeakLimitDbtp,
                                   commandLine.toleranceLu.value_or (defaultToleranceLu) },
                                 juce::File::getCurrentWorkingDirectory());
        }

        case CommandLine::Mode::version:
        {
            juce::String error;
            std::cout << versionText (commandLine.render.plugin, error);

            if (error.isNotEmpty())
            {
                std::cerr << "quenvar-render: " << error << std::endl;
                return exitFailure;
            }
            return exitSuccess;
        }

        case CommandLine::Mode::render:
        case CommandLine::Mode::batch:
        {
            const auto plugin = choosePlugin (commandLine.render.plugin);

            if (plugin.error.isNotEmpty())
            {
                std::cerr << "quenvar-render: " << plugin.error << std::endl;
                return exitFailure;
            }

            auto options = commandLine.render;
            options.plugin = plugin.bundle;
            stopRenderingOnInterrupt();

            if (commandLine.mode == CommandLine::Mode::batch)
                return renderBatch (commandLine.batch, options, juce::File::getCurrentWorkingDirectory());

            return render (options, commandLine.batch.skipExisting);
        }
    }

    return exitFailure;
}

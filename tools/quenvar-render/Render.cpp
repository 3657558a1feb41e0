/*
 * Renders one audio file from start to end and turns failures into messages and exit codes.
 * renderFile() checks the paths and format first, then opens the source, prepares the plug-in and
 * creates the sink, so that a bad command fails before anything is written. The blocks then run
 * through the pipeline, and only after it ends is the output put in place, followed by the
 * observers' results and the plug-in's state. render() wraps this for a single file with a context
 * of its own.
 */
#include "Render.h"

#include "Meters.h"
#include "OutputFormats.h"
#include "Pipeline.h"
#include "PluginStage.h"
#include "Progress.h"

#include <filesystem>
#include <iostream>

namespace quenvar::render
{
namespace
{
    // Comparing paths catches equal names; asking the file system also catches links and other
    // spellings of one file.
    bool sameFile (const juce::File& a, const juce::File& b)
    {
        if (a == b)
            return true;

        std::error_code error;
        // With an error code this does not throw: a file that does not exist yet, as an output
        // often does not, counts as different.
        return std::filesystem::equivalent (a.getFullPathName().toStdString(),
                                            b.getFullPathName().toStdString(),
                                            error);
    }

    // Returns the problem as text, or an empty string when the file may be written. An existing
    // file other than the input is no problem here.
    juce::String checkWritablePlace (const juce::File& file, const juce::File& input, const char* what)
    {
        if (sameFile (file, input))
            return juce::String (what) + " " + file.getFullPathName() +
                   " is the input itself; refusing to overwrite it";

        if (file.isDirectory())
            return juce::String (what) + " " + file.getFullPathName() + " is a folder";

        if (! file.getParentDirectory().isDirectory())
            return "the folder " + file.getParentDirectory().getFullPathName() + " (for the " + what +
                   ") does not exist";

        return {};
    }

    juce::String checkFiles (const RenderOptions& options)
    {
        if (options.input.isDirectory())
            return "the input " + options.input.getFullPathName() + " is a folder, not an audio file";

        if (! options.input.existsAsFile())
            return "the input " + options.input.getFullPathName() + " does not exist";

        // Opens the input just to learn whether it can be read; the temporary stream closes it
        // again at once.
        if (! juce::FileInputStream (options.input).openedOk())
            return "cannot read the input " + options.input.getFullPathName();

        // Everything the run writes. The start state is left out because it is only read, so it
        // may be the same file as the saved state.
        const std::pair<const juce::File*, const char*> written[] = {
            { &options.output, "output" },
            { &options.meters, "meters file" },
            { &options.plot, "plot" },
            { &options.saveState, "state file" },
        };

        for (const auto& [file, what] : written)
        {
            if (*file == juce::File())
                continue;

            if (auto problem = checkWritablePlace (*file, options.input, what); problem.isNotEmpty())
                return problem;

            // The pointers tell an entry from itself, while sameFile() compares the files behind
            // two different entries.
            for (const auto& [other, otherWhat] : written)
                if (other != file && *other != juce::File() && sameFile (*file, *other))
                    return juce::String ("the ") + what + " and the " + otherWhat + " are the same file";
        }

        if (options.startState != juce::File() && ! options.startState.existsAsFile())
            return "the state file " + options.startState.getFullPathName() + " does not exist";

        return {};
    }

    // The format --format names, or else the one of the output's extension.
    const OutputFormat& chooseOutputFormat (const RenderOptions& options)
    {
        // A name given with --format wins over the extension, so the output may then end in
        // anything.
        const auto* format = options.formatName.isNotEmpty() ? findOutputFormatByName (options.formatName)
                                                             : findOutputFormatForFile (options.output);

        if (format == nullptr)
            throw Failure { "cannot write " + options.output.getFileExtension().quoted() +
                                " files; the output's extension must be " + outputExtensionList(),
                            exitBadCommand };

        if (options.floatOutput && ! format->writesFloat)
            throw Failure { "--float writes 32-bit float WAV; the output must end in .wav", exitBadCommand };

        return *format;
    }

    juce::String signedDb (double valueDb)
    {
        return (valueDb >= 0.0 ? "+" : "") + juce::String (valueDb, 1) + " dB";
    }

    // Feeds the progress bar from the pipeline. The destructor clears the line, so this also
    // happens when an exception ends the run, before render() prints its message.
    class ProgressObserver : public BlockObserver
    {
    public:
        ProgressObserver (const StreamInfo& stream, bool quiet)
            : sampleRateHz (stream.sampleRateHz),
              bar (stream.lengthKnown() ? static_cast<double> (stream.lengthInSamples) / sampleRateHz : 0.0, quiet)
        {
        }

        ~ProgressObserver() override
        {
            bar.finish();
        }

        void observe (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>&) override
        {
            samplesDone += input.getNumSamples();
            bar.update (static_cast<double> (samplesDone) / sampleRateHz);
        }

    private:
        double sampleRateHz;
        ProgressBar bar;
        juce::int64 samplesDone = 0;
    };

    juce::String summaryLine (const RenderOptions& options,
                              const StreamInfo& stream,
                              const RenderTotals& totals,
                              double elapsedSeconds)
    {
        const auto durationSeconds = static_cast<double> (totals.samplesPerChannel()) / stream.sampleRateHz;
        // The lower bound avoids a division by zero. 60 s of audio rendered in 0.5 s gives 120x.
        const auto realTimeFactor = durationSeconds / std::max (elapsedSeconds, 1.0e-6);

        return options.output.getFileName() + ": " + juce::String (durationSeconds, 1) + " s, level " +
               juce::String (totals.inputLevelDb(), 1) + " dB -> " + juce::String (totals.outputLevelDb(), 1) +
               " dB RMS, gain " + signedDb (totals.lowestGainDb()) + " to " + signedDb (totals.highestGainDb()) +
               ", rendered in " + juce::String (elapsedSeconds, 2) + " s (" +
               juce::String (juce::roundToInt (realTimeFactor)) + "x real time)";
    }
} // namespace

juce::String renderFile (const RenderOptions& options, RenderContext& context)
{
    if (auto problem = checkFiles (options); problem.isNotEmpty())
        throw Failure { problem };

    const auto& format = chooseOutputFormat (options);
    const auto source = openSource (options.input);
    const auto& stream = source->info();

    // Checked before the sink exists, because FormatWriterSink has room for two channel pointers
    // and a closing null.
    if (stream.numChannels < 1 || stream.numChannels > 2)
        throw Failure { options.input.getFullPathName() + " has " + juce::String (stream.numChannels) +
                        " channels; the plug-in takes mono or stereo only" };

    // The context outlives this call, so a caller that passes it again restarts the plug-in
    // already there instead of creating another.
    if (context.plugin == nullptr)
        context.plugin = std::make_unique<PluginStage> (options, stream);
    else
        context.plugin->restart (options, stream);

    auto& plugin = *context.plugin;
    // The sink writes to a temporary file until commit(), so a throw before that leaves an
    // existing output as it was.
    const auto sink = format.makeSink (options.output, stream, options);

    RenderTotals totals;
    std::vector<BlockObserver*> observers { &totals };
    std::unique_ptr<MeterOutputs> meterOutputs;

    // One object serves both files, so it is made when either is asked for.
    if (options.meters != juce::File() || options.plot != juce::File())
    {
        meterOutputs = std::make_unique<MeterOutputs> (stream,
                                                       options.blockSize,
                                                       plugin.settings(),
                                                       options.meters,
                                                       options.plot,
                                                       options.input.getFileName() + "  |  " +
                                                           describeSettings (plugin.settings()));
        observers.push_back (meterOutputs.get());
    }

    // Started after the source, plug-in and sink are set up, so the speed in the summary leaves
    // out that work.
    const auto startTime = juce::Time::getMillisecondCounterHiRes();

    {
        // The bar is cleared once the blocks are done.
        const auto progress = context.makeProgress != nullptr
                                  ? context.makeProgress (stream)
                                  : std::make_unique<ProgressObserver> (stream, options.quiet);
        // A copy, because the progress observer dies at the end of this scope while the loop over
        // observers further down still runs.
        auto watching = observers;
        watching.push_back (progress.get());
        runPipeline ({ *source, plugin, watching, *sink, options.blockSize, context.overlapStages });
    }

    // Comes before the meters and state are finished, so those follow only once the audio is in
    // place.
    sink->commit();

    for (auto* observer : observers)
        observer->finish();

    if (options.saveState != juce::File())
        plugin.saveState (options.saveState);

    if (options.quiet)
        return {};

    return summaryLine (options, stream, totals, (juce::Time::getMillisecondCounterHiRes() - startTime) * 0.001);
}

int render (const RenderOptions& options)
{
    try
    {
        RenderContext context;

        if (const auto summary = renderFile (options, context); summary.isNotEmpty())
            std::cout << summary << std::endl;

        return exitSuccess;
    }
    catch (const Failure& failure)
    {
        std::cerr << "quenvar-render: " << failure.message << std::endl;
        return failure.exitCode;
    }
    catch (const Interrupted& interrupted)
    {
        // Goes to standard error like the failures, which keeps standard output for the summary
        // line.
        std::cerr << "quenvar-render: interrupted; " << options.output.getFullPathName() << " was not written"
                  << std::endl;
        return exitInterruptedBase + interrupted.signalNumber;
    }
}

} // namespace quenvar::render

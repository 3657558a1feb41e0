#include "render/Render.h"

#include "loudness/LoudnessReport.h"
#include "render/LimitedStage.h"
#include "render/LoudnessStages.h"
#include "meters/Meters.h"
#include "audio-files/OutputFormats.h"
#include "render/Pipeline.h"
#include "render/PluginStage.h"
#include "command-line/Progress.h"

#include <cmath>
#include <filesystem>
#include <functional>
#include <iostream>

namespace quenvar::render
{
namespace
{
    bool sameFile (const juce::File& a, const juce::File& b)
    {
        if (a == b)
            return true;

        std::error_code error;
        return std::filesystem::equivalent (a.getFullPathName().toStdString(),
                                            b.getFullPathName().toStdString(),
                                            error);
    }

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

    juce::String checkInputFile (const juce::File& input)
    {
        if (input.isDirectory())
            return "the input " + input.getFullPathName() + " is a folder, not an audio file";

        if (! input.existsAsFile())
            return "the input " + input.getFullPathName() + " does not exist";

        if (! juce::FileInputStream (input).openedOk())
            return "cannot read the input " + input.getFullPathName();

        return {};
    }

    juce::String checkFiles (const RenderOptions& options)
    {
        if (! options.inputIsStandardInput)
            if (auto problem = checkInputFile (options.input); problem.isNotEmpty())
                return problem;

        const std::pair<const juce::File*, const char*> written[] = {
            { &options.output, "output" },        { &options.meters, "meters file" }, { &options.plot, "plot" },
            { &options.saveState, "state file" }, { &options.report, "report" },
        };

        for (const auto& [file, what] : written)
        {
            if (*file == juce::File())
                continue;

            if (auto problem = checkWritablePlace (*file, options.input, what); problem.isNotEmpty())
                return problem;

            for (const auto& [other, otherWhat] : written)
                if (other != file && *other != juce::File() && sameFile (*file, *other))
                    return juce::String ("the ") + what + " and the " + otherWhat + " are the same file";
        }

        if (options.startState != juce::File() && ! options.startState.existsAsFile())
            return "the state file " + options.startState.getFullPathName() + " does not exist";

        return {};
    }

    // The format --format names, or else the one of the output's extension (WAV on standard output).
    const OutputFormat& chooseOutputFormat (const RenderOptions& options)
    {
        const auto* format = options.formatName.isNotEmpty()  ? findOutputFormatByName (options.formatName)
                             : options.outputIsStandardOutput ? findOutputFormatByName ("wav")
                                                              : findOutputFormatForFile (options.output);

        if (format == nullptr)
            throw Failure { "cannot write " + options.output.getFileExtension().quoted() +
                                " files; the output's extension must be " + outputExtensionList(),
                            exitBadCommand };

        if (auto problem = checkSampleFormat (*format, options); problem.isNotEmpty())
            throw Failure { problem, exitBadCommand };

        if (options.bitrateKbps > 0 && juce::String (format->name) != "mp3" && juce::String (format->name) != "opus")
            throw Failure { "--bitrate applies to mp3 and opus output, not to " + juce::String (format->name),
                            exitBadCommand };

        return *format;
    }

    // The output as messages name it.
    juce::String outputName (const RenderOptions& options)
    {
        return options.outputIsStandardOutput ? juce::String ("standard output") : options.output.getFileName();
    }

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

    std::unique_ptr<BlockObserver>
    makeProgress (const RenderContext& context, const StreamInfo& stream, const RenderOptions& options)
    {
        if (context.makeProgress != nullptr)
            return context.makeProgress (stream);

        return std::make_unique<ProgressObserver> (stream, options.quiet);
    }

    juce::String signedDb (double valueDb, int decimals, const char* unit)
    {
        if (! std::isfinite (valueDb))
            return "-inf " + juce::String (unit);

        return (valueDb >= 0.0 ? "+" : "") + juce::String (valueDb, decimals) + " " + unit;
    }

    juce::String lufsText (const std::optional<double>& loudnessLufs)
    {
        return loudnessLufs.has_value() ? juce::String (*loudnessLufs, 1) : juce::String ("-inf");
    }

    // What the render found and did, as the summary, the warnings and the report tell it.
    struct RenderFigures
    {
        SignalFigures input;
        SignalFigures output;
        juce::int64 clippedSamples = 0;
        std::optional<NormalisationSettings> normalisationSettings;
        std::optional<NormalisationResult> normalisation;
        std::optional<LimiterFigures> limiter;
    };

    double limiterCeilingDbtp (const RenderOptions& options)
    {
        return options.truePeakLimitDbtp.value_or (defaultTruePeakLimitDbtp);
    }

    // Runs the pipeline, with the limiter after its processing unless the limiter is off.
    void runThroughLimiter (const RenderOptions& options,
                            const PipelineStages& stages,
                            const StreamInfo& stream,
                            RenderFigures& figures)
    {
        if (! options.limiter)
        {
            runPipeline (stages);
            return;
        }

        LimitedStage limited (stages.processor, stream, limiterCeilingDbtp (options));
        runPipeline ({ stages.source, limited, stages.observers, stages.sink, stages.blockSize, stages.overlapStages });
        figures.limiter = LimiterFigures { limiterCeilingDbtp (options), limited.statistics() };
    }

    juce::String describeLimiter (const LimiterFigures& limiter)
    {
        const auto ceiling = "limiter at " + signedDb (limiter.ceilingDbtp, 1, "dBTP");

        if (limiter.statistics.largestReductionDb == 0.0)
            return ceiling + " untouched";

        return ceiling + ": up to " + juce::String (limiter.statistics.largestReductionDb, 1) + " dB, " +
               juce::String (limiter.statistics.percentLimited(), 1) + " % of the time";
    }

    juce::String describeNormalisation (const NormalisationSettings& settings, const NormalisationResult& result)
    {
        const auto gain = "normalised by " + signedDb (result.gainDb, 1, "dB");

        if (result.targetMet)
            return gain + " to " + juce::String (settings.targetLufs, 1) + " LUFS";

        if (! result.missedByLu.has_value())
            return "no normalisation: the output is silent";

        return gain + ", target " + juce::String (settings.targetLufs, 1) + " LUFS missed by " +
               juce::String (*result.missedByLu, 1) + " LU" +
               (result.boundedByTruePeakLimit
                    ? " (true-peak limit " + juce::String (settings.truePeakLimitDbtp, 1) + " dBTP)"
                    : juce::String());
    }

    juce::String summaryLine (const RenderOptions& options,
                              const StreamInfo& stream,
                              const BlockSink& sink,
                              const RenderTotals& totals,
                              const RenderFigures& figures,
                              double elapsedSeconds)
    {
        const auto samples = sink.describe();
        const auto durationSeconds = static_cast<double> (totals.samplesPerChannel()) / stream.sampleRateHz;
        const auto realTimeFactor = durationSeconds / std::max (elapsedSeconds, 1.0e-6);

        auto line = outputName (options) + ": " + juce::String (durationSeconds, 1) + " s, " +
                    (samples.isEmpty() ? juce::String() : samples + ", ") + "level " +
                    juce::String (figures.input.rmsDb, 1) + " dB -> " + juce::String (figures.output.rmsDb, 1) +
                    " dB RMS, loudness " + lufsText (figures.input.loudness.integratedLufs) + " -> " +
                    lufsText (figures.output.loudness.integratedLufs) + " LUFS, true peak " +
                    signedDb (figures.output.loudness.truePeakDbtp, 1, "dBTP") + ", gain " +
                    signedDb (totals.lowestGainDb(), 1, "dB") + " to " + signedDb (totals.highestGainDb(), 1, "dB");

        if (figures.normalisation.has_value())
            line << ", " << describeNormalisation (*figures.normalisationSettings, *figures.normalisation);

        if (figures.limiter.has_value())
            line << ", " << describeLimiter (*figures.limiter);

        if (figures.clippedSamples > 0)
            line << ", " << juce::String (figures.clippedSamples) << " samples clipped";

        return line + ", rendered in " + juce::String (elapsedSeconds, 2) + " s (" +
               juce::String (juce::roundToInt (realTimeFactor)) + "x real time)";
    }

    // One line on standard error, written at once.
    void warnAbout (const RenderOptions& options, const RenderContext& context, const RenderFigures& figures)
    {
        // One line on standard error, written at once (or as the context prints its lines).
        const auto warn = [&context] (const juce::String& message)
        {
            const auto line = "quenvar-render: " + message;

            if (context.printWarning != nullptr)
                context.printWarning (line);
            else
                std::cerr << (line + "\n").toStdString() << std::flush;
        };

        const auto output = outputName (options);

        if (figures.clippedSamples > 0)
            warn (output + ": " + juce::String (figures.clippedSamples) +
                  " samples beyond full scale were clipped by the output format (true peak " +
                  signedDb (figures.output.loudness.truePeakDbtp, 1, "dBTP") +
                  "); to keep them, write --float, lower --range or --max, or leave the true-peak limiter on "
                  "(no --no-limiter)");

        if (! figures.normalisation.has_value() || figures.normalisation->targetMet)
            return;

        const auto& settings = *figures.normalisationSettings;
        const auto& result = *figures.normalisation;
        const auto target = juce::String (settings.targetLufs, 1) + " LUFS";

        if (! result.missedByLu.has_value())
            warn (output + ": the output is silent (no integrated loudness), so the loudness target " + target +
                  " was not applied");
        else
            warn (output + ": the loudness target " + target + " was missed by " +
                  juce::String (*result.missedByLu, 1) + " LU: the output reached " +
                  lufsText (figures.output.loudness.integratedLufs) + " LUFS with a gain of " +
                  signedDb (result.gainDb, 1, "dB") +
                  (result.boundedByTruePeakLimit ? ", as far as the true-peak limit of " +
                                                       juce::String (settings.truePeakLimitDbtp, 1) + " dBTP allows"
                                                 : juce::String()));
    }

    void writeReportFile (const RenderOptions& options,
                          const RenderFigures& figures,
                          const RenderTotals& totals,
                          const MeterOutputs& meters,
                          const PluginStage& plugin)
    {
        LoudnessReport report;
        report.inputFile = options.input;
        report.outputFile = options.output;
        report.input = figures.input;
        report.output = figures.output;
        report.clippedSamples = figures.clippedSamples;
        report.gain = { totals.lowestGainDb(),
                        totals.highestGainDb(),
                        meters.percentHolding(),
                        meters.percentInTargetWindow() };
        report.riderSettings = plugin.settings();
        report.plugin = plugin.identity();
        report.blockSize = options.blockSize;
        report.floatOutput = options.floatOutput;
        report.normalisationSettings = figures.normalisationSettings;
        report.normalisation = figures.normalisation;
        report.limiter = figures.limiter;

        if (const auto written = writeReport (report, options.report); written.failed())
            throw Failure { written.getErrorMessage() };
    }

    // The second pass of a normalisation: the ridden audio from its float file, through the gain
    // into a sink of the output's format. The output side of figures is what this pass wrote.
    // Where the gating moved the loudness off the target, the pass runs once more, into a new
    // sink, with the gain corrected.
    void normalise (const RenderOptions& options,
                    const RenderContext& context,
                    const juce::File& riddenFile,
                    std::unique_ptr<BlockSink>& sink,
                    const std::function<std::unique_ptr<BlockSink>()>& makeSink,
                    RenderFigures& figures,
                    double riddenRmsDb)
    {
        // Standard output cannot take back what a first attempt wrote to it.
        const auto attempts = options.outputIsStandardOutput ? 1 : 2;
        const NormalisationSettings settings { *options.loudnessTargetLufs,
                                               options.truePeakLimitDbtp.value_or (defaultTruePeakLimitDbtp) };
        const auto ridden = figures.output.loudness;
        double correctionDb = 0.0;

        for (int attempt = 1;; ++attempt)
        {
            auto result = planNormalisation (ridden, settings, correctionDb);
            const auto source = openSource (riddenFile);
            StaticGain gain (result.gainDb);
            LoudnessObserver loudness (source->info(), false);
            ClippingCounter clipping;

            {
                const auto progress = makeProgress (context, source->info(), options);
                std::vector<BlockObserver*> observers { &loudness, progress.get() };

                if (! options.floatOutput)
                    observers.push_back (&clipping);

                runThroughLimiter (options,
                                   { *source, gain, observers, *sink, options.blockSize, context.overlapStages },
                                   source->info(),
                                   figures);
            }

            figures.output = { loudness.outputFigures(), riddenRmsDb + result.gainDb };
            figures.clippedSamples = clipping.clippedSamples();
            noteReachedLoudness (result, settings, figures.output.loudness.integratedLufs);
            figures.normalisationSettings = settings;
            figures.normalisation = result;

            if (result.targetMet || result.boundedByTruePeakLimit || ! result.missedByLu.has_value() ||
                attempt == attempts)
                return;

            correctionDb += *result.missedByLu;
            sink = makeSink();
        }
    }
} // namespace

juce::String renderFile (const RenderOptions& options, RenderContext& context)
{
    if (auto problem = checkFiles (options); problem.isNotEmpty())
        throw Failure { problem };

    const auto& format = chooseOutputFormat (options);
    const auto source = options.inputIsStandardInput ? openStandardInputSource() : openSource (options.input);
    const auto& stream = source->info();
    const auto inputName =
        options.inputIsStandardInput ? juce::String ("standard input") : options.input.getFullPathName();

    if (stream.numChannels < 1 || stream.numChannels > 2)
        throw Failure { inputName + " has " + juce::String (stream.numChannels) +
                        " channels; the plug-in takes mono or stereo only" };

    if (const auto problem = checkOutputFits (format, stream, options); problem.isNotEmpty())
        throw Failure { problem };

    if (context.plugin == nullptr)
        context.plugin = std::make_unique<PluginStage> (options, stream);
    else
        context.plugin->restart (options, stream);

    auto& plugin = *context.plugin;

    // The output carries the input's metadata (with this levelling recorded) through whichever
    // sink writes it, the normalisation pass's included.
    auto outputStream = stream;

    if (options.keepMetadata)
        outputStream.metadata.levelledWith = describeSettings (plugin.settings());
    else
        outputStream.metadata = {};

    const auto makeSink = [&] { return makeOutputSink (format, outputStream, options); };
    auto sink = makeSink();

    // A loudness target needs the whole ride measured before its gain: the ride goes into a
    // hidden float file beside the output first, so that memory stays flat.
    const auto normalising = options.loudnessTargetLufs.has_value();
    std::unique_ptr<juce::TemporaryFile> riddenFile;
    std::unique_ptr<BlockSink> riddenSink;

    if (normalising)
    {
        // Standard output has no folder of its own: the temporary folder then.
        const auto beside =
            options.outputIsStandardOutput
                ? juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("quenvar.wav")
                : options.output.withFileExtension ("wav");
        riddenFile = std::make_unique<juce::TemporaryFile> (beside, juce::TemporaryFile::useHiddenFile);
        auto floatOptions = options;
        floatOptions.floatOutput = true;
        auto riddenStream = stream;
        riddenStream.metadata = {}; // the output takes it from the input, not from this file
        riddenSink = findOutputFormatByName ("wav")->makeSink (riddenFile->getFile(), riddenStream, floatOptions);
    }

    RenderTotals totals;
    // Only the report shows the input's true peak; the summary and warnings need the output's.
    LoudnessObserver loudness (stream, true, options.report != juce::File());
    ClippingCounter clipping;
    std::vector<BlockObserver*> observers { &totals, &loudness };
    std::unique_ptr<MeterOutputs> meterOutputs;

    if (! normalising && ! options.floatOutput)
        observers.push_back (&clipping);

    if (options.meters != juce::File() || options.plot != juce::File() || options.report != juce::File())
    {
        meterOutputs = std::make_unique<MeterOutputs> (
            stream,
            options.blockSize,
            plugin.settings(),
            options.meters,
            options.plot,
            (options.inputIsStandardInput ? juce::String ("standard input") : options.input.getFileName()) + "  |  " +
                describeSettings (plugin.settings()));
        observers.push_back (meterOutputs.get());
    }

    const auto startTime = juce::Time::getMillisecondCounterHiRes();
    RenderFigures figures;

    {
        const auto progress = makeProgress (context, stream, options); // a bar is cleared after the blocks
        auto watching = observers;
        watching.push_back (progress.get());
        const PipelineStages stages { *source,           plugin,
                                      watching,          normalising ? *riddenSink : *sink,
                                      options.blockSize, context.overlapStages };

        // A normalisation limits in its second pass, after its gain.
        if (normalising)
            runPipeline (stages);
        else
            runThroughLimiter (options, stages, stream, figures);
    }

    figures.input = { loudness.inputFigures(), totals.inputLevelDb() };
    figures.output = { loudness.outputFigures(), totals.outputLevelDb() };
    figures.clippedSamples = clipping.clippedSamples();

    if (normalising)
    {
        riddenSink->commit();
        normalise (options, context, riddenFile->getFile(), sink, makeSink, figures, totals.outputLevelDb());
    }

    sink->commit();

    for (auto* observer : observers)
        observer->finish();

    if (options.saveState != juce::File())
        plugin.saveState (options.saveState);

    if (options.report != juce::File())
        writeReportFile (options, figures, totals, *meterOutputs, plugin);

    warnAbout (options, context, figures);

    if (options.quiet)
        return {};

    return summaryLine (options,
                        stream,
                        *sink,
                        totals,
                        figures,
                        (juce::Time::getMillisecondCounterHiRes() - startTime) * 0.001);
}

int render (const RenderOptions& options)
{
    try
    {
        RenderContext context;

        // Standard output may be the audio itself.
        if (const auto summary = renderFile (options, context); summary.isNotEmpty())
            (options.outputIsStandardOutput ? std::cerr : std::cout) << summary << std::endl;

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
                                                     : options.output.getFullPathName() + " was not written")
                  << std::endl;
        return exitInterruptedBase + interrupted.signalNumber;
    }
}

} // namespace quenvar::render

#include "render/Render.h"

#include "loudness/LoudnessReport.h"
#include "render/Delivery.h"
#include "render/LimiterStage.h"
#include "render/LoudnessStages.h"
#include "render/LookAheadRide.h"
#include "meters/Meters.h"
#include "audio-files/OutputFormats.h"
#include "base/OutputTarget.h"
#include "base/PrintedNames.h"
#include "input/Source.h"
#include "audio-files/SpooledOutput.h"
#include "render/Pipeline.h"
#include "render/PluginStage.h"
#include "render/StoredOutput.h"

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
            return juce::String (what) + " " + printedName (file) + " is the input itself; refusing to overwrite it";

        if (file.isDirectory())
            return juce::String (what) + " " + printedName (file) + " is a folder";

        if (! file.getParentDirectory().isDirectory())
            return "the folder " + printedName (file.getParentDirectory()) + " (for the " + what + ") does not exist";

        findOutputTarget (file); // a block device, a loop of links
        return {};
    }

    juce::String checkInputFile (const juce::File& input)
    {
        if (input.isDirectory())
            return "the input " + printedName (input) + " is a folder, not an audio file";

        if (! input.existsAsFile())
            return "the input " + printedName (input) + " does not exist";

        if (! juce::FileInputStream (input).openedOk())
            return "cannot read the input " + printedName (input);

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

            if (options.outputIsStandardOutput && *file == standardOutputName())
                return juce::String ("the audio goes to standard output; the ") + what + " cannot go there too";

            if (auto problem = checkWritablePlace (*file, options.input, what); problem.isNotEmpty())
                return problem;

            for (const auto& [other, otherWhat] : written)
                if (other != file && *other != juce::File() && sameFile (*file, *other))
                    return juce::String ("the ") + what + " and the " + otherWhat + " are the same file";
        }

        if (options.startState != juce::File() && ! options.startState.existsAsFile())
            return "the state file " + printedName (options.startState) + " does not exist";

        return {};
    }

    // The output's settings, as the options give them, for the formats' sinks; into the spool's
    // file where there is one.
    OutputSettings outputSettingsOf (const RenderOptions& options, const SpooledOutput* spool = nullptr)
    {
        OutputSettings settings { options.output,        options.outputIsStandardOutput,
                                  options.bitsPerSample, options.floatOutput,
                                  options.dither,        options.bitrateKbps,
                                  options.blockSize };
        settings.codecName = options.codecName;

        if (spool != nullptr)
        {
            settings.file = spool->file();
            settings.toStandardOutput = false;
        }

        return settings;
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

        const auto settings = outputSettingsOf (options);

        if (auto problem = checkCodec (*format, settings); problem.isNotEmpty())
            throw Failure { problem, exitBadCommand };

        if (auto problem = checkSampleFormat (*format, settings); problem.isNotEmpty())
            throw Failure { problem, exitBadCommand };

        if (auto problem = checkBitrate (*format, settings); problem.isNotEmpty())
            throw Failure { problem, exitBadCommand };

        return *format;
    }

    // A streamed output (standard output, a pipe, a device) cannot take back what it was given,
    // nor have a file beside it.
    bool outputStreams (const RenderOptions& options)
    {
        return options.outputIsStandardOutput || findOutputTarget (options.output).streams();
    }

    // A place for a hidden temporary file: beside the output, or in the temporary folder when the
    // output streams.
    juce::File temporaryPlace (const RenderOptions& options, const char* extension)
    {
        return outputStreams (options) ? juce::File::getSpecialLocation (juce::File::tempDirectory)
                                             .getChildFile (juce::String ("quenvar.") + extension)
                                       : options.output.withFileExtension (extension);
    }

    bool looksAhead (const RenderOptions& options)
    {
        return options.lookAhead.value_or (false);
    }

    // The ride's settings as the metadata and the plot name them.
    juce::String describeRide (const RenderOptions& options, const PluginStage& plugin)
    {
        return describeSettings (plugin.settings()) + (looksAhead (options) ? ", looking ahead" : "");
    }

    juce::String inputName (const RenderOptions& options)
    {
        return options.inputIsStandardInput ? juce::String ("standard input") : printedName (options.input);
    }

    // The output as messages name it.
    juce::String outputName (const RenderOptions& options)
    {
        return options.outputIsStandardOutput ? juce::String ("standard output") : printedName (options.output);
    }

    // A lossy output to a stream, with a target to meet, goes through a file first: a pipe cannot be
    // read back, nor encoded again where the codec moved the loudness or the true peak.
    std::unique_ptr<SpooledOutput>
    spoolFor (const RenderOptions& options, const OutputFormat& format, const OutputTarget& target)
    {
        if (! options.loudnessTargetLufs.has_value() || ! isLossy (format, outputSettingsOf (options)) ||
            ! outputStreams (options))
            return nullptr;

        return std::make_unique<SpooledOutput> (target, format.extensions.front());
    }

    // The context's progress observer for a stream, if it has one.
    std::unique_ptr<BlockObserver> makeProgress (const RenderContext& context, const StreamInfo& stream)
    {
        return context.makeProgress != nullptr ? context.makeProgress (stream) : nullptr;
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
        SignalFigures output;                        // the file as written where it could be read back
        std::optional<SignalFigures> beforeEncoding; // the signal the format was given, where the file was read back
        bool lossy = false;
        juce::int64 clippedSamples = 0;
        std::optional<NormalisationSettings> normalisationSettings;
        std::optional<NormalisationResult> normalisation;
        std::optional<Truncation> inputTruncation;
        std::optional<LimiterFigures> limiter;
    };

    juce::String describeLimiter (const LimiterFigures& limiter)
    {
        const auto ceiling = "limiter at " + signedDb (limiter.ceilingDbtp, 1, "dBTP");

        if (limiter.statistics.largestReductionDb == 0.0)
            return ceiling + " untouched";

        return ceiling + ": up to " + juce::String (limiter.statistics.largestReductionDb, 1) + " dB, " +
               juce::String (limiter.statistics.percentLimited(), 1) + " % of the time";
    }

    juce::String secondsOf (juce::int64 samples, double sampleRateHz)
    {
        return juce::String (static_cast<double> (samples) / sampleRateHz, 2) + " s";
    }

    juce::String describeNormalisation (const NormalisationSettings& settings, const NormalisationResult& result)
    {
        const auto gain = "normalised by " + signedDb (result.gainDb, 1, "dB");
        const auto codecFix = result.ceilingLoweredByDb > 0.0 ? "overshoot (the ceiling lowered by " +
                                                                    juce::String (result.ceilingLoweredByDb, 2) + " dB)"
                                                              : juce::String ("loudness shift");
        const auto encodedAgain =
            result.encodings > 1 ? ", encoded " + juce::String (result.encodings) + " times for the codec's " + codecFix
                                 : juce::String();

        if (result.targetMet)
            return gain + " to " + juce::String (settings.targetLufs, 1) + " LUFS" + encodedAgain;

        if (! result.missedByLu.has_value())
            return "no normalisation: the output is silent";

        const auto limit = juce::String (settings.truePeakLimitDbtp, 1) + " dBTP";
        return gain + ", target " + juce::String (settings.targetLufs, 1) + " LUFS missed by " +
               juce::String (*result.missedByLu, 1) + " LU" +
               (result.boundedByTruePeakLimit ? " (true-peak limit " + limit + ")"
                : result.heldBackByLimiter    ? " (the limiter at " + limit + " holds it there)"
                                              : juce::String()) +
               encodedAgain;
    }

    // The true peak of the output, and where a codec moved it, the one it was given.
    juce::String truePeakText (const RenderFigures& figures)
    {
        auto text = signedDb (figures.output.loudness.truePeakDbtp, 1, "dBTP");

        if (figures.lossy && figures.beforeEncoding.has_value())
            text << " (" << signedDb (figures.beforeEncoding->loudness.truePeakDbtp, 1, "dBTP") << " before encoding)";

        return text;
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

        auto line =
            outputName (options) + ": " + juce::String (durationSeconds, 1) + " s, " +
            (samples.isEmpty() ? juce::String() : samples + ", ") + "level " + juce::String (figures.input.rmsDb, 1) +
            " dB -> " + juce::String (figures.output.rmsDb, 1) + " dB RMS, loudness " +
            lufsText (figures.input.loudness.integratedLufs) + " -> " +
            lufsText (figures.output.loudness.integratedLufs) + " LUFS, true peak " + truePeakText (figures) +
            (figures.lossy && ! figures.beforeEncoding.has_value()
                 ? juce::String (" before encoding (") +
                       (options.outputIsStandardOutput ? "standard output" : "a stream") + " cannot be read back)"
                 : juce::String()) +
            (looksAhead (options) ? ", look-ahead ride" : "") + ", gain " +
            signedDb (totals.lowestGainDb(), 1, "dB") + " to " + signedDb (totals.highestGainDb(), 1, "dB");

        if (figures.normalisation.has_value())
            line << ", " << describeNormalisation (*figures.normalisationSettings, *figures.normalisation);

        if (figures.limiter.has_value())
            line << ", " << describeLimiter (*figures.limiter);

        if (figures.clippedSamples > 0)
            line << ", " << juce::String (figures.clippedSamples) << " samples clipped";

        if (figures.inputTruncation.has_value())
            line << ", input truncated";

        if (totals.samplesPerChannel() == 0)
            return line + ", rendered in " + juce::String (elapsedSeconds, 2) + " s";

        return line + ", rendered in " + juce::String (elapsedSeconds, 2) + " s (" +
               juce::String (juce::roundToInt (realTimeFactor)) + "x real time)";
    }

    // One line on standard error, written at once.
    void warnAbout (const RenderOptions& options,
                    const RenderContext& context,
                    const RenderFigures& figures,
                    double sampleRateHz)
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

        if (const auto& cut = figures.inputTruncation)
            warn (inputName (options) + " is truncated: its header declares " + juce::String (cut->declaredSamples) +
                  " samples (" + secondsOf (cut->declaredSamples, sampleRateHz) + ") and it holds " +
                  juce::String (cut->foundSamples) + " (" + secondsOf (cut->foundSamples, sampleRateHz) +
                  "); rendered what there is");

        if (figures.clippedSamples > 0)
            warn (output + ": " + juce::String (figures.clippedSamples) +
                  " samples beyond full scale were clipped by the output format (true peak " +
                  signedDb (figures.beforeEncoding.value_or (figures.output).loudness.truePeakDbtp, 1, "dBTP") +
                  "); to keep them, write --float, lower --range or --max, or leave the true-peak limiter on "
                  "(no --no-limiter)");

        if (! figures.normalisation.has_value())
            return;

        const auto& settings = *figures.normalisationSettings;
        const auto& result = *figures.normalisation;
        const auto target = juce::String (settings.targetLufs, 1) + " LUFS";
        const auto limit = juce::String (settings.truePeakLimitDbtp, 1) + " dBTP";

        if (figures.output.loudness.truePeakDbtp > settings.truePeakLimitDbtp)
            warn (output + ": the written file's true peak " +
                  signedDb (figures.output.loudness.truePeakDbtp, 1, "dBTP") + " passes the limit of " + limit +
                  (result.encodings > 1 ? " after " + juce::String (result.encodings) + " encodings" : juce::String()));

        if (result.targetMet)
            return;

        if (! result.missedByLu.has_value())
            warn (output + ": the output is silent (no integrated loudness), so the loudness target " + target +
                  " was not applied");
        else
            warn (output + ": the loudness target " + target + " was missed by " +
                  juce::String (*result.missedByLu, 1) + " LU: the output reached " +
                  lufsText (figures.output.loudness.integratedLufs) + " LUFS with a gain of " +
                  signedDb (result.gainDb, 1, "dB") +
                  (result.boundedByTruePeakLimit ? ", as far as the true-peak limit of " + limit + " allows"
                   : result.heldBackByLimiter    ? ": the limiter at " + limit + " takes off what more gain would add"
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
        report.lookAhead = looksAhead (options);
        report.plugin = plugin.identity();
        report.blockSize = options.blockSize;
        report.floatOutput = options.floatOutput;
        report.normalisationSettings = figures.normalisationSettings;
        report.normalisation = figures.normalisation;
        report.limiter = figures.limiter;
        report.inputTruncation = figures.inputTruncation;
        report.outputReadBack = figures.beforeEncoding.has_value();

        // Beside the file's own figures where storing it changed them more than rounding does.
        if (figures.beforeEncoding.has_value() && (figures.lossy || figures.clippedSamples > 0))
            report.beforeEncoding = figures.beforeEncoding;

        if (const auto written = writeReport (report, options.report); written.failed())
            throw Failure { written.getErrorMessage() };
    }

} // namespace

bool takesStandardOutput (const RenderOptions& options)
{
    return options.outputIsStandardOutput || options.report == standardOutputName() ||
           options.meters == standardOutputName();
}

juce::String renderFile (const RenderOptions& options, RenderContext& context)
{
    if (auto problem = checkFiles (options); problem.isNotEmpty())
        throw Failure { problem };

    const auto& format = chooseOutputFormat (options);

    // Before any audio is read: a loudness target would otherwise find out only after the ride.
    const auto outputTarget = findOutputTarget (options.outputIsStandardOutput ? standardOutputName() : options.output);

    if (const auto problem = checkStreamable (format, outputTarget); problem.isNotEmpty())
        throw Failure { problem, exitBadCommand };

    const auto spool = spoolFor (options, format, outputTarget);
    const auto outputSettings = outputSettingsOf (options, spool.get());
    const auto source = options.inputIsStandardInput ? openStandardInputSource() : openSource (options.input);
    const auto& stream = source->info();
    if (stream.numChannels < 1 || stream.numChannels > 2)
        throw Failure { channelCountRefusal (inputName (options), static_cast<juce::uint64> (stream.numChannels)) };

    if (const auto problem = checkOutputFits (format, stream, outputSettings); problem.isNotEmpty())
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
        outputStream.metadata.levelledWith = describeRide (options, plugin);
    else
        outputStream.metadata = {};

    // A loudness target needs the whole ride measured before its gain: the ride goes into a
    // hidden float file beside the output first, so that memory stays flat. The output's sink
    // is then made by the delivery: one made here as well would put a second header into a
    // stream.
    const auto normalising = options.loudnessTargetLufs.has_value();
    const auto makeSink = [&] (std::optional<double> normalisationGainDb)
    {
        auto written = outputStream;

        if (normalisationGainDb.has_value() && written.metadata.levelledWith.isNotEmpty())
            written.metadata.levelledWith << ", then normalised by " << signedDb (*normalisationGainDb, 2, "dB")
                                          << " (target " << juce::String (*options.loudnessTargetLufs, 1) << " LUFS)";

        return makeOutputSink (format, written, outputSettings);
    };
    auto sink = normalising ? std::unique_ptr<BlockSink>() : makeSink (std::nullopt);
    std::unique_ptr<juce::TemporaryFile> riddenFile;
    std::unique_ptr<BlockSink> riddenSink;

    if (normalising)
    {
        riddenFile =
            std::make_unique<juce::TemporaryFile> (temporaryPlace (options, "wav"), juce::TemporaryFile::useHiddenFile);
        auto floatSettings = outputSettings;
        floatSettings.floatOutput = true;
        auto riddenStream = stream;
        riddenStream.metadata = {}; // the output takes it from the input, not from this file
        riddenSink = findOutputFormatByName ("wav")->makeSink (riddenFile->getFile(), riddenStream, floatSettings);
    }

    RenderTotals totals;
    // Only the report shows the input's true peak; the summary and warnings need the output's.
    LoudnessObserver loudness (stream, true, options.report != juce::File());
    OutputLevel outputLevel; // of the floats, or of the samples as stored where those are measured
    ClippingCounter clipping;
    std::vector<BlockObserver*> observers { &totals, &loudness, &outputLevel };
    std::unique_ptr<MeterOutputs> meterOutputs;

    const auto lossy = isLossy (format, outputSettings);
    const auto writtenFile = spool != nullptr          ? spool->file()
                             : outputStreams (options) ? juce::File() // none to read back
                                                       : options.output;

    // A lossless file holds what it was given, rounded and dithered, wherever nothing passed full
    // scale (the limiter keeps to a ceiling of 0 dBTP at most; floats are never clipped): its
    // figures as written are then measured in line on the samples as stored, and the file is not
    // read back. Clipping would change them more than rounding; the figures before it are then
    // kept beside the file's own, read back.
    const auto measuredAsStored =
        ! normalising && writtenFile != juce::File() && ! lossy && (options.floatOutput || options.limiter);
    std::optional<AsStored> asStored;

    if (measuredAsStored)
    {
        asStored.emplace (sampleFormatOf (outputSettings),
                          stream.numChannels,
                          std::vector<BlockObserver*> { &loudness, &outputLevel });
        observers = { &totals, &*asStored };
    }

    if (! normalising && ! options.floatOutput)
        observers.push_back (&clipping);

    if (options.meters != juce::File() || options.plot != juce::File() || options.report != juce::File())
    {
        meterOutputs = std::make_unique<MeterOutputs> (
            stream,
            plugin.settings(),
            options.blockSize,
            options.meters,
            options.plot,
            (options.inputIsStandardInput ? juce::String ("standard input") : options.input.getFileName()) + "  |  " +
                describeRide (options, plugin));
        observers.push_back (meterOutputs.get());
    }

    const auto startTime = juce::Time::getMillisecondCounterHiRes();
    std::optional<LookAheadRide> lookAhead;

    if (looksAhead (options))
        lookAhead.emplace (*source, plugin, options, temporaryPlace (options, "spool"), context.overlapStages);

    RenderFigures figures;
    const auto limiterCeilingDbtp = options.truePeakLimitDbtp.value_or (defaultTruePeakLimitDbtp);
    auto* const limiterTrace = meterOutputs != nullptr ? meterOutputs->limiterTrace() : nullptr;

    {
        const auto progress = makeProgress (context, stream); // a bar is cleared after the blocks
        auto watching = observers;

        if (progress != nullptr)
            watching.push_back (progress.get());

        // The limiter after the plug-in; a normalisation has it after its gain instead (deliver).
        std::optional<LimiterStage> limiter;

        if (options.limiter && ! normalising)
            limiter.emplace (stream, limiterCeilingDbtp, figures.limiter, limiterTrace);

        runPipeline ({ lookAhead.has_value() ? lookAhead->source() : *source,
                       lookAhead.has_value() ? lookAhead->ride() : plugin,
                       limiter.has_value() ? &*limiter : nullptr,
                       watching,
                       normalising ? *riddenSink : *sink,
                       options.blockSize,
                       context.overlapStages });
    }

    figures.input = { loudness.inputFigures(), totals.inputLevelDb() };
    figures.output = { loudness.outputFigures(), outputLevel.outputLevelDb() };
    figures.clippedSamples = clipping.clippedSamples();
    figures.inputTruncation = source->truncation();
    figures.lossy = lossy;

    if (normalising)
    {
        riddenSink->commit();
        DeliveryJob job { riddenFile->getFile(),
                          figures.output.loudness,
                          { *options.loudnessTargetLufs, limiterCeilingDbtp, options.limiter },
                          {},
                          [&makeSink] (double gainDb) { return makeSink (gainDb); },
                          writtenFile,
                          figures.lossy,
                          ! options.floatOutput,
                          options.blockSize,
                          context.overlapStages,
                          context.makeProgress };
        if (options.limiter)
            job.makeLimiter = [&figures, limiterTrace] (double ceilingDbtp, const StreamInfo& ridden)
            { return std::make_unique<LimiterStage> (ridden, ceilingDbtp, figures.limiter, limiterTrace); };

        auto delivered = deliver (job);
        sink = std::move (delivered.sink);

        if (spool != nullptr)
            spool->copyIntoStream();

        figures.output = delivered.written.value_or (delivered.beforeEncoding);
        figures.beforeEncoding = delivered.beforeEncoding;
        figures.clippedSamples = delivered.clippedSamples;
        figures.normalisationSettings = job.settings;
        figures.normalisation = delivered.normalisation;

        if (meterOutputs != nullptr)
            meterOutputs->noteAfterTheRide ({ delivered.normalisation.gainDb, false });
    }
    else
    {
        sink->commit();
        figures.beforeEncoding = figures.output;

        if (writtenFile != juce::File() && ! measuredAsStored)
            figures.output = measureWrittenFile (writtenFile, options.blockSize, context.overlapStages);
    }

    if (writtenFile == juce::File())
        figures.beforeEncoding.reset();

    for (auto* observer : observers)
        observer->finish();

    if (options.saveState != juce::File())
        writeState (lookAhead.has_value() ? lookAhead->stateAtTheEnd() : plugin.state(), options.saveState);

    if (options.report != juce::File())
        writeReportFile (options, figures, totals, *meterOutputs, plugin);

    warnAbout (options, context, figures, stream.sampleRateHz);

    if (options.quiet)
        return {};

    return summaryLine (options,
                        stream,
                        *sink,
                        totals,
                        figures,
                        (juce::Time::getMillisecondCounterHiRes() - startTime) * 0.001);
}

} // namespace quenvar::render

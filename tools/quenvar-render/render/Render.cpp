/*
 * Carries out one render from its plan: opens the input, sets up the plug-in, streams the audio
 * through the pipeline and gathers the figures. Without a loudness target the ride goes straight
 * to the output's sink, which is then committed. With one, it goes to a hidden float file first,
 * and the delivery makes the output from that at the gain the measurement calls for. The steps
 * share the run's members and each reads what earlier ones filled in, so their order is fixed. The
 * plug-in belongs to the context and is set up again for the next render through it.
 */
#include "render/Render.h"

#include "output/OutputFormats.h"
#include "input/Source.h"
#include "output/SpooledOutput.h"
#include "output/OutputTarget.h"
#include "base/PrintedFigures.h"
#include "render/Delivery.h"
#include "render/LimiterStage.h"
#include "render/LookAheadRide.h"
#include "render/LoudnessStages.h"
#include "render/Pipeline.h"
#include "render/PluginStage.h"
#include "render/RenderTotals.h"
#include "render/StoredOutput.h"

namespace quenvar::render
{
namespace
{
    // The output's settings, into the spool's file where there is one.
    OutputSettings intoSpool (OutputSettings settings, const SpooledOutput* spool)
    {
        // With a spool the sink must write to a file even if the output is a stream; the spool's
        // contents are copied into the stream later.
        if (spool != nullptr)
        {
            settings.file = spool->file();
            settings.toStandardOutput = false;
        }

        return settings;
    }

    // A place for a hidden temporary file: beside the output, or in the temporary folder when the
    // output streams.
    juce::File temporaryPlace (const RenderOptions& options, const RenderPlan& plan, const char* extension)
    {
        // Beside the output the extension is replaced: "take.flac" with "wav" gives "take.wav",
        // which for the ridden file is only the name that juce::TemporaryFile derives its own
        // from.
        return plan.streams ? juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getChildFile (juce::String ("quenvar.") + extension)
                            : options.output.withFileExtension (extension);
    }

    // The ride's settings as the metadata and the plot name them.
    juce::String describeRide (const RenderOptions& options, const PluginStage& plugin)
    {
        return describeSettings (plugin.settings()) + (looksAhead (options) ? ", looking ahead" : "");
    }

    // The context's progress observer for a stream, if it has one.
    std::unique_ptr<BlockObserver> makeProgress (const RenderContext& context, const StreamInfo& stream)
    {
        // Null when the context has no callback, and the callback may return null too, so the
        // caller checks before adding it to the observers.
        return context.makeProgress != nullptr ? context.makeProgress (stream) : nullptr;
    }

    // One render as its plan has it, step by step in the order the steps are taken.
    class RenderRun
    {
    public:
        // Keeps references only: the plan, the options and the context must outlive the run.
        RenderRun (const RenderPlan& renderPlan, const RenderOptions& renderOptions, RenderContext& renderContext)
            : plan (renderPlan), options (renderOptions), context (renderContext)
        {
        }

        RenderOutcome run (const MakeRideWatch& makeWatch)
        {
            // Gives the later steps the source, the plug-in set up for this stream, and the
            // stream's description.
            openInput();
            makeSinks();
            chooseObservers (makeWatch);
            // Taken after the plug-in is loaded and before any look-ahead is constructed, so time
            // measured from here leaves out the former and includes the latter.
            outcome.startedAtMilliseconds = juce::Time::getMillisecondCounterHiRes();

            // Needs the source and the plug-in from openInput, and must exist before ride, which
            // takes both its source and its processor from here.
            if (plan.looksAhead)
                lookAhead.emplace (*source,
                                   plugin(),
                                   options,
                                   temporaryPlace (options, plan, "spool"),
                                   context.overlapStages);

            ride();

            if (plan.normalises)
                deliverAtTarget();
            else
                keepTheRide();

            // Both branches above fill beforeEncoding; with no file to read back there is no
            // second measurement to set against it.
            if (writtenFile == juce::File())
                figures().beforeEncoding.reset();

            finish();
            // A member is not moved by a plain return, so the move is spelled out. It leaves
            // outcome spent: run is for one call per object.
            return std::move (outcome);
        }

    private:
        // Valid only once openInput has filled the context's plug-in.
        PluginStage& plugin()
        {
            return *context.plugin;
        }

        RenderFigures& figures()
        {
            return outcome.figures;
        }

        void openInput()
        {
            // The spool first: it opens the stream, so that a terminal is refused before any audio is read.
            if (plan.spoolsOutput)
                spool = std::make_unique<SpooledOutput> (plan.outputTarget, plan.format->extensions.front());

            // Copied only now that the spool exists, since the settings take its file.
            outputSettings = intoSpool (plan.outputSettings, spool.get());
            source = options.inputIsStandardInput ? openStandardInputSource() : openSource (options.input);
            const auto& stream = source->info();

            // Mono and stereo only. This and the format check come before the plug-in is loaded
            // and before a sink is made.
            if (stream.numChannels < 1 || stream.numChannels > 2)
                throw Failure { channelCountRefusal (inputName (options),
                                                     static_cast<juce::uint64> (stream.numChannels)) };

            if (const auto problem = checkOutputFits (*plan.format, stream, outputSettings); problem.isNotEmpty())
                throw Failure { problem };

            // The first render through a context loads the bundle; later ones reuse that instance,
            // which restart returns to its fresh state.
            if (context.plugin == nullptr)
                context.plugin = std::make_unique<PluginStage> (options, stream);
            else
                context.plugin->restart (options, stream);

            outcome.stream = stream;
            // The output carries the input's metadata (with this levelling recorded) through
            // whichever sink writes it, the normalisation pass's included.
            outputStream = stream;

            // The description reads the plug-in's settings, so it has to follow the set-up above.
            if (options.keepMetadata)
                outputStream.metadata.levelledWith = describeRide (options, plugin());
            else
                outputStream.metadata = {};
        }

        // The output's sink, for a pass at a normalisation gain where there is one.
        std::unique_ptr<BlockSink> makeOutputSinkAt (std::optional<double> normalisationGainDb) const
        {
            // A copy, so that the normalisation text is added to the plain ride description and
            // never to an earlier call's result.
            auto written = outputStream;

            // An empty levelledWith means the metadata was dropped, and then nothing is added. A
            // gain is passed only when there is a loudness target, which is dereferenced here.
            if (normalisationGainDb.has_value() && written.metadata.levelledWith.isNotEmpty())
                written.metadata.levelledWith << ", then normalised by " << signedDb (*normalisationGainDb, 2, "dB")
                                              << " (target " << juce::String (*options.loudnessTargetLufs, 1)
                                              << " LUFS)";

            return makeOutputSink (*plan.format, written, outputSettings);
        }

        // A loudness target needs the whole ride measured before its gain: the ride goes into a
        // hidden float file beside the output first, so that memory stays flat. The output's sink
        // is then made by the delivery: one made here as well would put a second header into a
        // stream.
        void makeSinks()
        {
            if (! plan.normalises)
            {
                sink = makeOutputSinkAt (std::nullopt);
                return;
            }

            riddenFile = std::make_unique<juce::TemporaryFile> (temporaryPlace (options, plan, "wav"),
                                                                juce::TemporaryFile::useHiddenFile);
            auto floatSettings = outputSettings;
            // Float keeps samples beyond full scale until the gain is applied: 1.2 taken down by 3
            // dB becomes about 0.85, where an integer file would have clipped it at 1.0.
            floatSettings.floatOutput = true;
            auto riddenStream = outcome.stream;
            riddenStream.metadata = {}; // the output takes it from the input, not from this file
            riddenSink = makeFileSink (*findOutputFormatByName ("wav"), riddenFile->getFile(), riddenStream, floatSettings);
        }

        void chooseObservers (const MakeRideWatch& makeWatch)
        {
            const auto& stream = outcome.stream;
            loudness.emplace (stream, true, plan.measuresInputTruePeak);
            // These point into this object, so the observers they name must stay in place until
            // finish has gone through the list.
            observers = { &totals, &*loudness, &outputLevel };
            writtenFile = plan.writtenFile == WrittenFile::spool    ? spool->file()
                          : plan.writtenFile == WrittenFile::output ? options.output
                                                                    : juce::File(); // none to read back

            // Loudness and output level now hang behind asStored, so they measure the samples as
            // the output stores them. The list is replaced, not extended, or both would see each
            // block twice; the totals still take the blocks directly.
            if (plan.measuredAsStored)
            {
                asStored.emplace (sampleFormatOf (outputSettings),
                                  stream.numChannels,
                                  std::vector<BlockObserver*> { &*loudness, &outputLevel });
                observers = { &totals, &*asStored };
            }

            if (plan.countsClipping)
                observers.push_back (&clipping);

            if (plan.watchesTheRide)
            {
                // The watch belongs to whoever made it and has to last until finish; only its
                // address is kept.
                watch = &makeWatch (stream, plugin().settings(), describeRide (options, plugin()));
                observers.push_back (watch);
            }
        }

        LimiterObserver* limiterObserver() const
        {
            return watch != nullptr ? watch->limiterObserver() : nullptr;
        }

        double limiterCeilingDbtp() const
        {
            // One ceiling for both places a limiter can stand: after the plug-in, or after the
            // normalisation gain.
            return options.truePeakLimitDbtp.value_or (defaultTruePeakLimitDbtp);
        }

        void ride()
        {
            const auto progress = makeProgress (context, outcome.stream); // a bar is cleared after the blocks
            // A copy, because the progress observer dies at the end of this method while finish
            // still walks the member list.
            auto watching = observers;

            if (progress != nullptr)
                watching.push_back (progress.get());

            // The limiter after the plug-in; a normalisation has it after its gain instead (deliver).
            std::optional<LimiterStage> limiter;

            if (plan.limitsTheRide)
                limiter.emplace (outcome.stream, limiterCeilingDbtp(), figures().limiter, limiterObserver());

            // Look-ahead replaces source and processor together. Of the two sinks only the one
            // makeSinks made for this plan is set, so the choice here must follow the same
            // condition.
            runPipeline ({ lookAhead.has_value() ? lookAhead->source() : *source,
                           lookAhead.has_value() ? lookAhead->ride() : plugin(),
                           limiter.has_value() ? &*limiter : nullptr,
                           watching,
                           plan.normalises ? *riddenSink : *sink,
                           options.blockSize,
                           context.overlapStages });

            // Read once the pass has ended. The input figures stand from here on, while the
            // output's may be replaced by the delivery or by reading the written file back.
            figures().input = { loudness->inputFigures(), totals.inputLevelDb() };
            figures().output = { loudness->outputFigures(), outputLevel.outputLevelDb() };
            figures().clippedSamples = clipping.clippedSamples();
            figures().inputTruncation = source->truncation();
            figures().lossy = plan.lossy;
        }

        void deliverAtTarget()
        {
            // The delivery reads this file back, so it has to be complete first.
            riddenSink->commit();
            // The loudness measured over the ride goes in, and the output's sink is made through
            // the callback once the gain is known, so that its metadata can name that gain.
            DeliveryJob job { riddenFile->getFile(),
                              figures().output.loudness,
                              { *options.loudnessTargetLufs, limiterCeilingDbtp(), options.limiter },
                              {},
                              [this] (double gainDb) { return makeOutputSinkAt (gainDb); },
                              writtenFile,
                              figures().lossy,
                              ! options.floatOutput,
                              options.blockSize,
                              context.overlapStages,
                              context.makeProgress };
            // Left empty when the limiter is off. The callbacks capture this object, which is fine
            // as the job does not outlive the method.
            if (options.limiter)
                job.makeLimiter = [this, trace = limiterObserver()] (double ceilingDbtp, const StreamInfo& ridden)
                { return std::make_unique<LimiterStage> (ridden, ceilingDbtp, figures().limiter, trace); };

            auto delivered = deliver (job);
            // Kept for finish, which asks the sink to describe what was written.
            sink = std::move (delivered.sink);

            if (spool != nullptr)
                spool->copyIntoStream();

            // Figures read back from the written file take precedence; without them those from
            // before encoding stand for the output.
            figures().output = delivered.written.value_or (delivered.beforeEncoding);
            figures().beforeEncoding = delivered.beforeEncoding;
            figures().clippedSamples = delivered.clippedSamples;
            figures().normalisationSettings = job.settings;
            figures().normalisation = delivered.normalisation;

            // The watch saw the blocks of the ride, before this gain, so it is told separately,
            // and before finish closes the observers.
            if (watch != nullptr)
                watch->noteAfterTheRide ({ delivered.normalisation.gainDb, false });
        }

        void keepTheRide()
        {
            sink->commit();
            // Saved before the line below can replace the output figures with those of the encoded
            // file.
            figures().beforeEncoding = figures().output;

            // Needs the commit above. Skipped when the ride was already measured as stored, since
            // reading the file back would measure those samples again.
            if (writtenFile != juce::File() && ! plan.measuredAsStored)
                figures().output = measureWrittenFile (writtenFile, options.blockSize, context.overlapStages);
        }

        void finish()
        {
            // After the delivery, so that a watch has its normalisation gain by the time it
            // finishes.
            for (auto* observer : observers)
                observer->finish();

            // The state at the end of the ride, not the one the render began with.
            if (options.saveState != juce::File())
                writeState (lookAhead.has_value() ? lookAhead->stateAtTheEnd() : plugin().state(), options.saveState);

            outcome.samplesWritten = sink->describe();
            outcome.samplesPerChannel = totals.samplesPerChannel();
            outcome.lowestGainDb = totals.lowestGainDb();
            outcome.highestGainDb = totals.highestGainDb();
            outcome.riderSettings = plugin().settings();
            outcome.plugin = plugin().identity();
        }

        const RenderPlan& plan;
        const RenderOptions& options;
        RenderContext& context;
        RenderOutcome outcome;

        std::unique_ptr<SpooledOutput> spool;
        OutputSettings outputSettings;
        std::unique_ptr<BlockSource> source;
        StreamInfo outputStream;
        std::unique_ptr<BlockSink> sink;
        // Declared before riddenSink and so destroyed after it: the sink lets go of the file
        // before it is deleted.
        std::unique_ptr<juce::TemporaryFile> riddenFile;
        std::unique_ptr<BlockSink> riddenSink;
        juce::File writtenFile;

        RenderTotals totals;
        std::optional<LoudnessObserver> loudness;
        OutputLevel outputLevel; // of the floats, or of the samples as stored where those are measured
        ClippingCounter clipping;
        std::optional<AsStored> asStored;
        // Not owned; null when the plan does not watch the ride.
        RideWatch* watch = nullptr;
        std::vector<BlockObserver*> observers;
        // Declared last and so destroyed first, while the source it was given still exists.
        std::optional<LookAheadRide> lookAhead;
    };

} // namespace

// Each render gets a run of its own; what carries over to the next is in the context. A Failure
// thrown on the way unwinds the run, which deletes its hidden ridden file.
RenderOutcome
runRender (const RenderPlan& plan, const RenderOptions& options, RenderContext& context, const MakeRideWatch& makeWatch)
{
    return RenderRun (plan, options, context).run (makeWatch);
}

// Any one of the audio, the report or the meters is enough: a report sent there counts even when
// the audio goes to a file.
bool takesStandardOutput (const RenderOptions& options)
{
    return options.outputIsStandardOutput || options.report == standardOutputName() ||
           options.meters == standardOutputName();
}

} // namespace quenvar::render

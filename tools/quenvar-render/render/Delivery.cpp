#include "render/Delivery.h"

#include "input/Source.h"
#include "render/LoudnessStages.h"
#include "render/Pipeline.h"
#include "render/RenderTotals.h"

#include <algorithm>
#include <cmath>

namespace quenvar::render
{
namespace
{
    // How much a codec raises the true peak of what it was given varies from one encoding of the
    // same speech to the next by up to about 0.15 dB (Opus's rise on speech, between 0.25 and
    // 0.4 dB at -1 dBTP). The ceiling comes down by the largest rise seen and this much more, so
    // that the next encoding lands under the limit and not on it.
    constexpr double codecRiseMarginDb = 0.15;

    // Encodings of a lossy file, the first one included.
    constexpr int mostEncodings = 3;

    // Leaves the blocks as they are, for a pass that only measures.
    class Unchanged : public BlockProcessor
    {
    public:
        void process (juce::AudioBuffer<float>&) override
        {
        }
    };

    // What one pass over the ridden file sent into its sink.
    struct Pass
    {
        SignalFigures figures;
        juce::int64 clippedSamples = 0;
    };

    Pass runPass (const DeliveryJob& job, double gainDb, double ceilingDbtp, BlockSink& sink)
    {
        const auto source = openSource (job.riddenFile);
        StaticGain gain (gainDb);
        const auto limiter = job.makeLimiter != nullptr ? job.makeLimiter (ceilingDbtp, source->info()) : nullptr;
        LoudnessObserver loudness (source->info(), false);
        OutputLevel level;
        ClippingCounter clipping;
        const auto progress = job.makeProgress != nullptr ? job.makeProgress (source->info()) : nullptr;
        std::vector<BlockObserver*> observers { &loudness, &level };

        if (job.countClipping)
            observers.push_back (&clipping);

        if (progress != nullptr)
            observers.push_back (progress.get());

        runPipeline ({ *source, gain, limiter.get(), observers, sink, job.blockSize, job.overlapStages });
        return { { loudness.outputFigures(), level.outputLevelDb() }, clipping.clippedSamples() };
    }
} // namespace

SignalFigures measureWrittenFile (const juce::File& file, int blockSize, bool overlapStages)
{
    const auto source = openSource (file);
    Unchanged unchanged;
    DiscardingSink nowhere;
    LoudnessObserver loudness (source->info(), false);
    OutputLevel level;
    runPipeline ({ *source, unchanged, nullptr, { &loudness, &level }, nowhere, blockSize, overlapStages });
    return { loudness.outputFigures(), level.outputLevelDb() };
}

Delivered deliver (const DeliveryJob& job)
{
    Delivered delivered;
    const auto writeWhileSearching = job.writtenFile != juce::File() && ! job.lossy;
    auto passSettings = job.settings;
    std::optional<double> startGainDb;
    auto totalPasses = 0;
    auto largestCodecRiseDb = 0.0;

    for (int encoding = 1;; ++encoding)
    {
        std::unique_ptr<BlockSink> sink;
        Pass last;

        // Each pass writes the sink it may end in, or, where only the last is written, nothing.
        const auto runInto = [&] (double gainDb, std::unique_ptr<BlockSink> into)
        {
            sink = std::move (into);
            last = runPass (job, gainDb, passSettings.truePeakLimitDbtp, *sink);
        };
        const auto newSink = [&] (double gainDb) -> std::unique_ptr<BlockSink>
        { return writeWhileSearching ? job.makeSink (gainDb) : std::make_unique<DiscardingSink>(); };

        auto search = searchGain (
            job.ridden,
            passSettings,
            [&] (double gainDb)
            {
                runInto (gainDb, newSink (gainDb));
                return last.figures.loudness.integratedLufs;
            },
            startGainDb);
        totalPasses += search.result.passes;

        if (! writeWhileSearching || ! search.lastPassHadThatGain)
        {
            runInto (search.result.gainDb, job.makeSink (search.result.gainDb));
            ++totalPasses;
        }

        sink->commit();
        delivered.sink = std::move (sink);
        delivered.beforeEncoding = last.figures;
        delivered.clippedSamples = last.clippedSamples;
        delivered.normalisation = search.result;
        delivered.normalisation.passes = totalPasses;
        delivered.normalisation.encodings = encoding;
        delivered.normalisation.ceilingLoweredByDb = job.settings.truePeakLimitDbtp - passSettings.truePeakLimitDbtp;

        if (job.writtenFile == juce::File())
            return delivered;

        delivered.written = measureWrittenFile (job.writtenFile, job.blockSize, job.overlapStages);
        const auto& written = delivered.written->loudness;
        auto& result = delivered.normalisation;
        noteReachedLoudness (result, job.settings, written.integratedLufs);

        if (result.targetMet)
            result.boundedByTruePeakLimit = result.heldBackByLimiter = false;

        if (! job.lossy || ! written.integratedLufs.has_value() || ! last.figures.loudness.integratedLufs.has_value() ||
            encoding == mostEncodings)
            return delivered;

        const auto overshootDb = written.truePeakDbtp - job.settings.truePeakLimitDbtp;
        const auto shiftLu = *written.integratedLufs - *last.figures.loudness.integratedLufs;
        largestCodecRiseDb = std::max (largestCodecRiseDb, written.truePeakDbtp - last.figures.loudness.truePeakDbtp);

        if (overshootDb <= 0.0 && (result.targetMet || result.boundedByTruePeakLimit || result.heldBackByLimiter))
            return delivered;

        // At least by the overshoot itself, for a signal that reached the codec over the ceiling.
        if (overshootDb > 0.0)
            passSettings.truePeakLimitDbtp = std::min (passSettings.truePeakLimitDbtp - overshootDb,
                                                       job.settings.truePeakLimitDbtp - largestCodecRiseDb) -
                                             codecRiseMarginDb;

        // The codec moves the loudness by about the same whatever the gain: aim off by that.
        passSettings.targetLufs = job.settings.targetLufs - shiftLu;
        startGainDb = search.result.gainDb - shiftLu;
    }
}

} // namespace quenvar::render

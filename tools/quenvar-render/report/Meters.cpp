#include "report/Meters.h"

#include "base/Failure.h"
#include "base/MessageThread.h"
#include "report/Plot.h"

#include <charconv>
#include <cmath>
#include <optional>

namespace quenvar::render
{
BlockMeter::BlockMeter (double sampleRate, const RiderSettings& riderSettings, bool measuresOutput)
    : sampleRateHz (sampleRate), settings (riderSettings)
{
    detector.prepare (sampleRateHz);

    if (measuresOutput)
        outputDetector.emplace().prepare (sampleRateHz);
}

// The output is the input moved by the gain, so its hold threshold is moved by the gain too: the
// twin holds where the input's detector holds, and the two levels lag alike.
double BlockMeter::outputLevelDb (const juce::AudioBuffer<float>& output, double gainDb)
{
    if (! outputDetector.has_value())
        return -100.0;

    auto outputSettings = settings;
    outputSettings.holdDb += static_cast<float> (gainDb);
    return outputDetector
        ->measure (output.getArrayOfReadPointers(), output.getNumChannels(), output.getNumSamples(), outputSettings, 0.0)
        .inputLevelDb;
}

BlockMeters BlockMeter::measure (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output)
{
    const auto numSamples = input.getNumSamples();
    const auto gainDb = endGain.measure (input, output);

    // The plug-in measures with denormals flushed to zero; so does its twin here.
    const juce::ScopedNoDenormals noDenormals;
    const auto detected =
        detector.measure (input.getArrayOfReadPointers(), input.getNumChannels(), numSamples, settings, gainDb);

    const BlockMeters meters { static_cast<double> (samplesDone) / sampleRateHz,
                               detected.inputLevelDb,
                               detected.inputLevelDb + gainDb,
                               gainDb,
                               detected.holding,
                               outputLevelDb (output, gainDb) };
    samplesDone += numSamples;
    return meters;
}

MeterCsv::MeterCsv (const juce::File& target) : file (target)
{
    file.stream()
        << "time_s,input_db,output_db,gain_db,holding,normalisation_gain_db,limiter_reduction_db,written_db,"
           "output_audio_db\n";
}

MeterCsv::~MeterCsv() = default;

void MeterCsv::write (const BlockMeters& row)
{
    // One row per block: formatted in place, in the text printf's fixed notation gives.
    char text[128];
    auto* end = text + sizeof (text);
    auto* position = text;

    auto put = [&] (double value, int decimalPlaces, char separator)
    {
        position = std::to_chars (position, end, value, std::chars_format::fixed, decimalPlaces).ptr;
        *position++ = separator;
    };

    put (row.timeSeconds, 4, ',');
    put (row.inputLevelDb, 2, ',');
    put (row.outputLevelDb, 2, ',');
    put (row.gainDb, 3, ',');
    *position++ = row.holding ? '1' : '0';
    *position++ = ',';
    put (row.normalisationGainDb, 3, ',');
    put (row.limiterReductionDb, 3, ',');
    put (row.writtenLevelDb, 2, ',');
    put (row.outputAudioLevelDb, 2, '\n');
    file.stream().write (text, static_cast<size_t> (position - text));
}

void MeterCsv::commit()
{
    file.commit();
}

MeterOutputs::MeterOutputs (const StreamInfo& stream,
                            const RiderSettings& settings,
                            int blockSize,
                            const juce::File& metersFile,
                            const juce::File& plotTarget,
                            const juce::String& plotTitle)
    : meter (stream.sampleRateHz, settings, metersFile != juce::File() || plotTarget != juce::File()),
      lowEdgeDb (std::min (settings.minDb, settings.maxDb)),
      highEdgeDb (std::max (settings.minDb, settings.maxDb)),
      plotFile (plotTarget),
      trace (blockSize)
{
    if (metersFile != juce::File())
        csv = std::make_unique<MeterCsv> (metersFile);

    if (plotFile != juce::File())
        plot = std::make_unique<LevelPlot> (stream.lengthInSamples, stream.sampleRateHz, settings, plotTitle);

    if (csv != nullptr || plot != nullptr)
        rows = std::make_unique<Spool<BlockMeters>>();
}

MeterOutputs::~MeterOutputs() = default;

void MeterOutputs::observe (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output)
{
    const auto meters = meter.measure (input, output);
    const auto numSamples = input.getNumSamples();
    samplesSeen += numSamples;
    samplesHolding += meters.holding ? numSamples : 0;
    samplesInWindow += meters.outputLevelDb >= lowEdgeDb && meters.outputLevelDb <= highEdgeDb ? numSamples : 0;

    if (rows != nullptr)
        rows->add (meters);
}

// Each block's meters of the ride, with what came after it. Where the output watched had passed
// the limiter already, its gain at the block's end is taken out of the ride's, as the limiter's
// own columns show it.
void MeterOutputs::writeRows()
{
    Spool<BlockMeters>::Reader ride (*rows);
    Spool<LimiterTrace::Block>::Reader limited (trace.blocks());

    while (auto row = ride.next())
    {
        const auto limiter = limited.next().value_or (LimiterTrace::Block {});
        const auto limiterWatchedDb = afterTheRide.limiterInWatchedOutput ? limiter.endGainDb : 0.0;
        row->gainDb -= limiterWatchedDb;
        row->outputLevelDb -= limiterWatchedDb;
        row->outputAudioLevelDb -= limiterWatchedDb;
        row->normalisationGainDb = afterTheRide.normalisationGainDb;
        row->limiterReductionDb = limiter.largestReductionDb;
        row->writtenLevelDb = row->outputLevelDb + afterTheRide.normalisationGainDb + limiter.endGainDb;

        if (csv != nullptr)
            csv->write (*row);

        if (plot != nullptr)
            plot->add (*row);
    }
}

void MeterOutputs::finish()
{
    if (rows == nullptr)
        return;

    writeRows();

    if (csv != nullptr)
        csv->commit();

    if (plot == nullptr)
        return;

    plot->noteLimiter (trace.traced());

    // JUCE draws on the message thread only: drawing on two workers at once corrupts its caches.
    onMessageThread (
        [this]
        {
            if (auto result = plot->writePng (plotFile); result.failed())
                throw Failure { result.getErrorMessage() };
        });
}

double MeterOutputs::percentHolding() const
{
    return 100.0 * static_cast<double> (samplesHolding) / static_cast<double> (std::max<juce::int64> (1, samplesSeen));
}

double MeterOutputs::percentInTargetWindow() const
{
    return 100.0 * static_cast<double> (samplesInWindow) / static_cast<double> (std::max<juce::int64> (1, samplesSeen));
}

} // namespace quenvar::render

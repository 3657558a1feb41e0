#include "Meters.h"

#include <cmath>

namespace quenvar::render
{
namespace
{
    // Quieter blocks carry no measurable gain: the last measured gain stands.
    constexpr double quietestMeasurableMeanSquare = 1.0e-20;

    double sumOfSquares (const juce::AudioBuffer<float>& buffer, int numSamples)
    {
        double sum = 0.0;

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        {
            const auto* samples = buffer.getReadPointer (channel);

            for (int i = 0; i < numSamples; ++i)
                sum += static_cast<double> (samples[i]) * static_cast<double> (samples[i]);
        }

        return sum;
    }

    double levelDb (double sum, double count)
    {
        return 10.0 * std::log10 (sum / std::max (1.0, count) + 1.0e-12);
    }
} // namespace

BlockMeter::BlockMeter (double sampleRate, int numChannels, int maximumBlockSize, const RiderSettings& riderSettings)
    : sampleRateHz (sampleRate), settings (riderSettings), scratch (numChannels, maximumBlockSize)
{
    detector.prepare (sampleRateHz);
}

BlockMeters BlockMeter::measure (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output,
                                 int numSamples)
{
    const auto inputSum = sumOfSquares (input, numSamples);
    const auto measurable = inputSum / (numSamples * input.getNumChannels()) > quietestMeasurableMeanSquare;

    if (measurable)
        gainDb = 10.0 * std::log10 (sumOfSquares (output, numSamples) / inputSum);

    for (int channel = 0; channel < input.getNumChannels(); ++channel)
        scratch.copyFrom (channel, 0, input, channel, 0, numSamples);

    const auto detected =
        detector.process (scratch.getArrayOfWritePointers(), scratch.getNumChannels(), numSamples, settings, gainDb);

    const BlockMeters meters { static_cast<double> (samplesDone) / sampleRateHz, detected.inputLevelDb,
                              detected.inputLevelDb + gainDb, gainDb, detected.holding };
    samplesDone += numSamples;
    return meters;
}

void RenderTotals::add (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, int numSamples,
                        const BlockMeters& meters)
{
    inputSumOfSquares += sumOfSquares (input, numSamples);
    outputSumOfSquares += sumOfSquares (output, numSamples);
    sampleCount += static_cast<double> (numSamples) * input.getNumChannels();
    lowestGainDb = anyBlock ? std::min (lowestGainDb, meters.gainDb) : meters.gainDb;
    highestGainDb = anyBlock ? std::max (highestGainDb, meters.gainDb) : meters.gainDb;
    anyBlock = true;
}

double RenderTotals::inputLevelDb() const
{
    return levelDb (inputSumOfSquares, sampleCount);
}

double RenderTotals::outputLevelDb() const
{
    return levelDb (outputSumOfSquares, sampleCount);
}

MeterCsv::MeterCsv (const juce::File& targetFile)
    : target (targetFile), temporary (targetFile, juce::TemporaryFile::useHiddenFile),
      stream (temporary.getFile().createOutputStream())
{
    if (openedOk())
        *stream << "time_s,input_db,output_db,gain_db,holding\n";
}

MeterCsv::~MeterCsv() = default;

bool MeterCsv::openedOk() const
{
    return stream != nullptr && stream->openedOk();
}

void MeterCsv::write (const BlockMeters& row)
{
    *stream << juce::String (row.timeSeconds, 4) << ',' << juce::String (row.inputLevelDb, 2) << ','
            << juce::String (row.outputLevelDb, 2) << ',' << juce::String (row.gainDb, 3) << ','
            << (row.holding ? "1" : "0") << '\n';
}

juce::Result MeterCsv::commit()
{
    stream->flush();
    const auto written = stream->getStatus();
    stream.reset();

    if (written.failed() || ! temporary.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("cannot write " + target.getFullPathName());

    return juce::Result::ok();
}

} // namespace quenvar::render

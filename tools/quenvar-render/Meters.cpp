/*
 * Derives levels and gain from the audio going into and out of the plug-in, block by block, and
 * turns them into a CSV and whole-file totals. BlockMeter yields one BlockMeters per block, which
 * RenderTotals folds into running sums and extremes and MeterCsv writes as a row. BlockMeter
 * carries its sample position, last gain and detector from block to block, so blocks must arrive
 * in order and without gaps. The CSV reaches its target only through commit.
 */
#include "Meters.h"

#include <cmath>
#include <optional>

namespace quenvar::render
{
namespace
{
    // Quieter samples carry no measurable gain; a block without louder ones keeps the last gain.
    constexpr float quietestMeasurableSample = 1.0e-5f;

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

    // The plug-in ramps its gain linearly within each 32-sample step and reaches the block's final
    // gain at the last sample, so the ratio of output to input there is the gain the block ended
    // with. Scanning back finds the latest sample loud enough to measure it precisely.
    std::optional<double>
    endGainDb (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, int numSamples)
    {
        // Time is the outer loop, so a loud enough sample in either channel at a later instant
        // wins over an earlier one. An input of 0.1 with an output of 0.2 gives 20 * log10 (2),
        // about 6.02 dB; absolute values keep a negative sample out of the logarithm.
        for (int i = numSamples - 1; i >= 0; --i)
            for (int channel = 0; channel < input.getNumChannels(); ++channel)
                if (const auto in = input.getSample (channel, i); std::abs (in) > quietestMeasurableSample)
                    return 20.0 * std::log10 (std::abs (static_cast<double> (output.getSample (channel, i)) / in));

        return std::nullopt;
    }

    // The count is held to at least 1, so totals without samples give a mean of zero instead of 0
    // / 0.
    double levelDb (double sum, double count)
    {
        return quenvar::levelDb (sum / std::max (1.0, count));
    }
} // namespace

BlockMeter::BlockMeter (double sampleRate, int numChannels, int maximumBlockSize, const RiderSettings& riderSettings)
    : sampleRateHz (sampleRate), settings (riderSettings), scratch (numChannels, maximumBlockSize)
{
    detector.prepare (sampleRateHz);
}

BlockMeters
BlockMeter::measure (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, int numSamples)
{
    // Must come before the detector call, which is handed this gain. Until a first measurable
    // sample arrives, the gain stays at its initial 0 dB.
    gainDb = endGainDb (input, output, numSamples).value_or (gainDb);

    // The detector takes writable pointers, so it works on a copy and the caller's input stays
    // intact. The block must fit the channels and maximum size given to the constructor.
    for (int channel = 0; channel < input.getNumChannels(); ++channel)
        scratch.copyFrom (channel, 0, input, channel, 0, numSamples);

    // The plug-in measures with denormals flushed to zero; so does its twin here.
    const juce::ScopedNoDenormals noDenormals;
    const auto detected =
        detector.process (scratch.getArrayOfWritePointers(), scratch.getNumChannels(), numSamples, settings, gainDb);

    // Uses the count before this block is added, so the time marks the block's start: at 48 kHz
    // with 512-sample blocks the second row is at 512 / 48000, about 0.0107 s.
    const BlockMeters meters { static_cast<double> (samplesDone) / sampleRateHz,
                               detected.inputLevelDb,
                               detected.inputLevelDb + gainDb,
                               gainDb,
                               detected.holding };
    samplesDone += numSamples;
    return meters;
}

void RenderTotals::add (const juce::AudioBuffer<float>& input,
                        const juce::AudioBuffer<float>& output,
                        int numSamples,
                        const BlockMeters& meters)
{
    inputSumOfSquares += sumOfSquares (input, numSamples);
    outputSumOfSquares += sumOfSquares (output, numSamples);
    // Counts samples across channels, as the sums do: 512 stereo frames add 1024. The same count
    // divides both sums, so the output must have the input's channel count.
    sampleCount += static_cast<double> (numSamples) * input.getNumChannels();
    // The first block replaces the initial zeros; otherwise a file held at -3 dB throughout would
    // report a highest gain of 0 dB.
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
    : target (targetFile),
      temporary (targetFile, juce::TemporaryFile::useHiddenFile),
      stream (temporary.getFile().createOutputStream())
{
    if (openedOk())
        *stream << "time_s,input_db,output_db,gain_db,holding\n";
}

// Members are destroyed in reverse order, so the stream closes before the temporary file is
// deleted, which is how an uncommitted CSV disappears.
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
    // The status is read after the flush, so that a failure to write the last buffered rows
    // counts, and before the stream is gone. The stream is then closed so the file can be moved
    // over the target. No row can be written after this.
    stream->flush();
    const auto written = stream->getStatus();
    stream.reset();

    if (written.failed() || ! temporary.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("cannot write " + target.getFullPathName());

    return juce::Result::ok();
}

} // namespace quenvar::render

/*
 * Measures the loudness of many audio files and optionally checks each against a delivery target,
 * without rendering. planAnalysis turns the command line into a list of BatchFile entries and
 * throws BatchRefusal before any file is opened. runBatch then calls analyseFile on worker
 * threads: it opens the source, drives it through measure block by block, writes the JSON report
 * if one is set, and returns the printed line with the verdict. The work on one file shares
 * nothing mutable with the others, so the threads meet only inside runBatch.
 */
#include "command-line/Analyse.h"

#include "input/Source.h"
#include "base/Interrupt.h"
#include "base/PrintedNames.h"
#include "command-line/Batch.h"
#include "command-line/BatchNames.h"
#include "command-line/BatchReports.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <map>

namespace quenvar::render
{
namespace
{
    // Frames per read for each channel, so memory use does not grow with the length of the file.
    constexpr int blockSize = 8192;

    // "-3.2 dBTP", "+0.4 dB", "-inf dBFS".
    juce::String figureText (double value, const char* unit, bool signedValue = false)
    {
        if (! std::isfinite (value))
            return "-inf " + juce::String (unit);

        // A minus sign comes with the number itself, so only the plus has to be added: 0.42 with
        // signedValue gives "+0.4 dB".
        return (signedValue && value > 0.0 ? "+" : "") + juce::String (value, 1) + " " + unit;
    }

    // How far a figure lies past its bound, with the decimals it takes not to read as zero: a
    // true peak of -0.99 dBTP is over -1.0 dBTP by 0.01 dB, not by 0.0.
    juce::String excessText (double excess, const char* unit, bool signedValue = false)
    {
        constexpr int mostDecimals = 4;
        const auto showsAsZero = [excess] (int decimals)
        { return ! juce::String (excess, decimals).containsAnyOf ("123456789"); };
        int decimals = 1;

        // Adds decimals until a non-zero digit shows: 0.003 reads as 0.0, then 0.00, then 0.003,
        // and stops at three.
        while (decimals < mostDecimals && showsAsZero (decimals))
            ++decimals;

        // Still zero at four decimals, so the text gives a bound instead: 0.00002 becomes "less
        // than 0.0001 dB", without a sign.
        if (showsAsZero (decimals))
            return "less than " + juce::String (std::pow (10.0, -mostDecimals), mostDecimals) + " " + unit;

        return (signedValue && excess > 0.0 ? "+" : "") + juce::String (excess, decimals) + " " + unit;
    }

    // The whole signal through the meter; the mean square of every sample of every channel.
    SignalFigures measure (BlockSource& source, LoudnessMeter& meter, BlockObserver* progress)
    {
        const auto& stream = source.info();
        // One buffer serves all reads. The last read may fill only part of it, so the code below
        // goes by length and not by the buffer's size.
        juce::AudioBuffer<float> block (stream.numChannels, blockSize);
        double sumOfSquares = 0.0;
        double samples = 0.0;

        for (int length; (length = source.read (block)) > 0;)
        {
            throwIfInterrupted();
            meter.add (block, length);

            for (int channel = 0; channel < stream.numChannels; ++channel)
            {
                const auto* channelSamples = block.getReadPointer (channel);

                // Summed in double, since adding millions of small squares in float would lose the
                // later ones to rounding.
                for (int i = 0; i < length; ++i)
                    sumOfSquares += static_cast<double> (channelSamples[i]) * channelSamples[i];
            }

            // Counts samples over all channels, to match the sum: a full stereo block adds 16384.
            samples += static_cast<double> (length) * stream.numChannels;

            if (progress != nullptr)
            {
                // Wraps the block's own channel pointers without copying and cuts the view to the
                // frames just read. Nothing is rendered here, so the same audio stands for both
                // arguments of the observer.
                const juce::AudioBuffer<float> read (block.getArrayOfWritePointers(), stream.numChannels, length);
                progress->observe (read, read);
            }
        }

        // An empty or silent file gives minus infinity, which avoids dividing by zero and the
        // logarithm of zero. A constant 0.5 has a mean square of 0.25 and so an RMS of about -6.0
        // dB.
        const auto rmsDb = samples > 0.0 && sumOfSquares > 0.0 ? 10.0 * std::log10 (sumOfSquares / samples)
                                                               : -std::numeric_limits<double>::infinity();
        return { meter.figures(), rmsDb };
    }

    // Builds the tail of a file's line. Each clause brings its own leading "; ", so with neither
    // bound set the text is empty and the line ends after the RMS figure.
    juce::String describeCheck (const DeliveryCheck& check, const LoudnessFigures& figures)
    {
        juce::String text;

        if (check.targetLufs.has_value())
        {
            const auto target = juce::String (*check.targetLufs, 1) + " LUFS";

            // This has to come first: a file without an integrated loudness has no value for the
            // last branch to dereference.
            if (! figures.integratedLufs.has_value())
                text << "; misses " << target << ": silent";
            else if (check.loudnessMet (figures))
                text << "; meets " << target << " within " << juce::String (check.toleranceLu, 1) << " LU";
            else
                text << "; misses " << target << " by "
                     << excessText (*figures.integratedLufs - *check.targetLufs, "LU", true);
        }

        if (check.truePeakLimitDbtp.has_value())
        {
            const auto limit = juce::String (*check.truePeakLimitDbtp, 1) + " dBTP";

            if (check.truePeakMet (figures))
                text << "; true peak within " << limit;
            else
                text << "; true peak over " << limit << " by "
                     << excessText (figures.truePeakDbtp - *check.truePeakLimitDbtp, "dB");
        }

        return text;
    }

    // Runs on a worker thread. A Failure thrown here is caught by the batch's worker, which names
    // the file and goes on to the next.
    BatchOutcome analyseFile (const BatchFile& file, RenderContext& context, const DeliveryCheck& check)
    {
        const auto source = openSource (file.options.input);
        const auto& stream = source->info();
        const auto progress = context.makeProgress != nullptr ? context.makeProgress (stream) : nullptr;
        LoudnessMeter meter (stream.sampleRateHz, stream.numChannels);
        const auto figures = measure (*source, meter, progress.get());

        // The report is written only after the whole file has been measured, so a source that
        // throws midway leaves no new report.
        if (file.options.report != juce::File())
        {
            makeFoldersOf (file.options);

            if (const auto written =
                    writeReport (AnalysisReport { file.options.input, figures, check }, file.options.report);
                written.failed())
                throw Failure { written.getErrorMessage() };
        }

        const auto& loudness = figures.loudness;
        const auto line =
            file.name + ": " + juce::String (loudness.durationSeconds, 1) + " s, loudness " +
            (loudness.integratedLufs.has_value() ? juce::String (*loudness.integratedLufs, 1) : juce::String ("-inf")) +
            " LUFS, range " + figureText (loudness.loudnessRangeLu, "LU") + ", true peak " +
            figureText (loudness.truePeakDbtp, "dBTP", true) + ", sample peak " +
            figureText (loudness.samplePeakDbfs, "dBFS", true) + ", RMS " + figureText (figures.rmsDb, "dB") +
            describeCheck (check, loudness);
        // A file that misses the check still gets its line and its report; the false here is what
        // puts it among those not passed.
        return { line, check.met (loudness) };
    }

    std::vector<BatchFile>
    planAnalysis (const BatchOptions& batch, const RenderOptions& options, const juce::File& workingDirectory)
    {
        std::vector<BatchFile> files;
        std::map<juce::File, BatchInput> reported; // a report -> its input
        // The report folder is passed on as one to be written into, so the search for inputs does
        // not enter it.
        const auto folder = reportFolder (options.report);
        const auto inputs =
            listBatchInputs (batch,
                             workingDirectory,
                             folder != juce::File() ? std::vector<juce::File> { folder } : std::vector<juce::File> {});

        if (const auto refusal = reportRefusal (options.report, inputs.size()); refusal.isNotEmpty())
            throw BatchRefusal { refusal };

        for (const auto& input : inputs)
        {
            // Starts from default options, not from those of the command line: only the input and
            // the report are filled in.
            BatchFile file { printedName (input.file), {}, 0 };
            file.options.input = input.file;
            // At least one byte, so that an empty file still carries weight in the progress total.
            file.inputBytes = std::max<juce::int64> (1, file.options.input.getSize());
            file.options.report = reportOf (options.report, input);

            if (file.options.report != juce::File())
                if (const auto [earlier, added] = reported.emplace (file.options.report, input); ! added)
                    throw BatchRefusal { describeClash (earlier->second, input, "reported in", file.options.report) };

            files.push_back (std::move (file));
        }

        // Made only once all inputs have been checked, so a batch refused above leaves no new
        // folder behind.
        makeBatchFolder (folder, "report");
        return files;
    }
} // namespace

int analyseFiles (const BatchOptions& batch,
                  const RenderOptions& options,
                  const DeliveryCheck& check,
                  const juce::File& workingDirectory)
{
    std::vector<BatchFile> files;

    try
    {
        files = planAnalysis (batch, options, workingDirectory);
    }
    catch (const BatchRefusal& refusal)
    {
        std::cerr << "quenvar-render: " << refusal.message << "; nothing was analysed" << std::endl;
        return exitBadCommand;
    }

    // Taken now because files is moved from in the call below.
    const auto numFiles = files.size();
    juce::StringArray notPassed;
    const auto exitCode = runBatch (
        std::move (files),
        batch.jobs,
        options.quiet,
        [&check] (const BatchFile& file, RenderContext& context) { return analyseFile (file, context, check); },
        notPassed);

    // Only for the failure code: after an interruption the batch prints its own count instead.
    if (exitCode == exitFailure)
    {
        // Workers add names in the order they finish, so sorting makes the list the same from run
        // to run.
        notPassed.sort (false);
        std::cerr << "quenvar-render: "
                  << (check.targetLufs.has_value() || check.truePeakLimitDbtp.has_value() ? "not passing the check"
                                                                                          : "not analysed")
                  << " (" << notPassed.size() << " of " << numFiles << "): " << notPassed.joinIntoString (", ")
                  << std::endl;
    }

    return exitCode;
}

} // namespace quenvar::render

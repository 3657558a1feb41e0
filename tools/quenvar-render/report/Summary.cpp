/*
 * Turns the figures of a finished render into text: one summary line handed back to the caller,
 * and a set of warnings printed as they are found. Both read the same outcome without changing it,
 * so neither depends on the other having run. Optional figures steer the wording: a clause or
 * warning appears only where its figure is present or its count is above zero. The normalisation
 * settings and result are read as a pair, so whoever fills in the result must fill in the settings
 * too. The summary also reads the clock, so its elapsed time runs up to the moment it is called.
 */
#include "report/Summary.h"

#include "base/PrintedFigures.h"

#include <iostream>

namespace quenvar::render
{
namespace
{
    // An absent loudness prints as "-inf", without a unit, because the callers append " LUFS"
    // themselves.
    juce::String lufsText (const std::optional<double>& loudnessLufs)
    {
        return loudnessLufs.has_value() ? juce::String (*loudnessLufs, 1) : juce::String ("-inf");
    }

    juce::String describeLimiter (const LimiterFigures& limiter)
    {
        const auto ceiling = "limiter at " + signedDb (limiter.ceilingDbtp, 1, "dBTP");

        // The comparison with zero is exact, so a reduction of any size, however small, takes the
        // longer form below.
        if (limiter.statistics.largestReductionDb == 0.0)
            return ceiling + " untouched";

        return ceiling + ": up to " + juce::String (limiter.statistics.largestReductionDb, 1) + " dB, " +
               juce::String (limiter.statistics.percentLimited(), 1) + " % of the time";
    }

    // Dividing by the rate gives the right time only for a count per channel: 66150 samples at
    // 44100 Hz print as "1.50 s".
    juce::String secondsOf (juce::int64 samples, double sampleRateHz)
    {
        return juce::String (static_cast<double> (samples) / sampleRateHz, 2) + " s";
    }

    juce::String describeNormalisation (const NormalisationSettings& settings, const NormalisationResult& result)
    {
        const auto gain = "normalised by " + signedDb (result.gainDb, 1, "dB");
        // Names the reason for repeated encodings: a lowered ceiling means overshoot, otherwise it
        // was a loudness shift. With 3 encodings and a ceiling lowered by 0.3 dB, the clause reads
        // ", encoded 3 times for the codec's overshoot (the ceiling lowered by 0.30 dB)". A single
        // encoding leaves the clause out.
        const auto codecFix = result.ceilingLoweredByDb > 0.0 ? "overshoot (the ceiling lowered by " +
                                                                    juce::String (result.ceilingLoweredByDb, 2) + " dB)"
                                                              : juce::String ("loudness shift");
        const auto encodedAgain =
            result.encodings > 1 ? ", encoded " + juce::String (result.encodings) + " times for the codec's " + codecFix
                                 : juce::String();

        if (result.targetMet)
            return gain + " to " + juce::String (settings.targetLufs, 1) + " LUFS" + encodedAgain;

        // A missed target without a distance stands for silent output. This return must stay ahead
        // of the text below, which dereferences missedByLu.
        if (! result.missedByLu.has_value())
            return "no normalisation: the output is silent";

        const auto limit = juce::String (settings.truePeakLimitDbtp, 1) + " dBTP";
        // The true-peak limit is tested first, so it is the reason given when both flags are set.
        // With neither set, the miss is stated without a reason.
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

        // A lossy output without a figure from before encoding gets no bracket here; summaryLine
        // then adds its own words straight after this text, marking the peak as one taken before
        // encoding.
        if (figures.lossy && figures.beforeEncoding.has_value())
            text << " (" << signedDb (figures.beforeEncoding->loudness.truePeakDbtp, 1, "dBTP") << " before encoding)";

        return text;
    }

    // One line on standard error, written at once (or as the context prints its lines).
    void warn (const RenderContext& context, const juce::String& message)
    {
        const auto line = "quenvar-render: " + message;

        // A printer set in the context receives the line without a newline and replaces standard
        // error entirely. Otherwise the newline is joined on first, so the whole line goes out in
        // one insertion and is flushed.
        if (context.printWarning != nullptr)
            context.printWarning (line);
        else
            std::cerr << (line + "\n").toStdString() << std::flush;
    }

    // What the input and the output format did to the audio.
    void warnAboutTheFiles (const RenderOptions& options, const RenderContext& context, const RenderOutcome& outcome)
    {
        const auto& figures = outcome.figures;
        const auto output = outputName (options);

        if (const auto& cut = figures.inputTruncation)
            warn (context,
                  inputName (options) + " is truncated: its header declares " + juce::String (cut->declaredSamples) +
                      " samples (" + secondsOf (cut->declaredSamples, outcome.stream.sampleRateHz) + ") and it holds " +
                      juce::String (cut->foundSamples) + " (" +
                      secondsOf (cut->foundSamples, outcome.stream.sampleRateHz) + "); rendered what there is");

        // The peak quoted is the one from before encoding where there is one, and the output's own
        // peak otherwise.
        if (figures.clippedSamples > 0)
            warn (context,
                  output + ": " + juce::String (figures.clippedSamples) +
                      " samples beyond full scale were clipped by the output format (true peak " +
                      signedDb (figures.beforeEncoding.value_or (figures.output).loudness.truePeakDbtp, 1, "dBTP") +
                      "); to keep them, write --float, lower --range or --max, or leave the true-peak limiter on "
                      "(no --no-limiter)");
    }

    // Where the file written passes the limit or misses its loudness target.
    void warnAboutTheTarget (const RenderOptions& options, const RenderContext& context, const RenderFigures& figures)
    {
        const auto output = outputName (options);
        // Both optionals are dereferenced unchecked here, so call this only when normalisation has
        // run; warnAbout tests for that.
        const auto& settings = *figures.normalisationSettings;
        const auto& result = *figures.normalisation;
        const auto target = juce::String (settings.targetLufs, 1) + " LUFS";
        const auto limit = juce::String (settings.truePeakLimitDbtp, 1) + " dBTP";

        // Checked before the early return below, because a file can meet its loudness target and
        // still pass the peak limit. A peak exactly at the limit raises no warning.
        if (figures.output.loudness.truePeakDbtp > settings.truePeakLimitDbtp)
            warn (context,
                  output + ": the written file's true peak " +
                      signedDb (figures.output.loudness.truePeakDbtp, 1, "dBTP") + " passes the limit of " + limit +
                      (result.encodings > 1 ? " after " + juce::String (result.encodings) + " encodings"
                                            : juce::String()));

        if (result.targetMet)
            return;

        if (! result.missedByLu.has_value())
            warn (context,
                  output + ": the output is silent (no integrated loudness), so the loudness target " + target +
                      " was not applied");
        else
            warn (context,
                  output + ": the loudness target " + target + " was missed by " +
                      juce::String (*result.missedByLu, 1) + " LU: the output reached " +
                      lufsText (figures.output.loudness.integratedLufs) + " LUFS with a gain of " +
                      signedDb (result.gainDb, 1, "dB") +
                      (result.boundedByTruePeakLimit ? ", as far as the true-peak limit of " + limit + " allows"
                       : result.heldBackByLimiter ? ": the limiter at " + limit + " takes off what more gain would add"
                                                  : juce::String()));
    }

} // namespace

juce::String summaryLine (const RenderOptions& options, const RenderOutcome& outcome)
{
    // The start time must come from this same millisecond counter, as only the difference between
    // two of its readings has a meaning.
    const auto elapsedSeconds = (juce::Time::getMillisecondCounterHiRes() - outcome.startedAtMilliseconds) * 0.001;
    const auto& figures = outcome.figures;
    const auto& samples = outcome.samplesWritten;
    const auto durationSeconds = static_cast<double> (outcome.samplesPerChannel) / outcome.stream.sampleRateHz;
    // The floor of one microsecond keeps the division finite when the counter has not visibly
    // advanced. A 180 s file rendered in 4.5 s gives 40, printed as "40x real time".
    const auto realTimeFactor = durationSeconds / std::max (elapsedSeconds, 1.0e-6);

    // The "before encoding" clause has to follow truePeakText directly, since it completes that
    // phrase: "true peak ... before encoding (standard output cannot be read back)". Anything
    // inserted between them would break the sentence.
    auto line = outputName (options) + ": " + juce::String (durationSeconds, 1) + " s, " +
                (samples.isEmpty() ? juce::String() : samples + ", ") + "level " +
                juce::String (figures.input.rmsDb, 1) + " dB -> " + juce::String (figures.output.rmsDb, 1) +
                " dB RMS, loudness " + lufsText (figures.input.loudness.integratedLufs) + " -> " +
                lufsText (figures.output.loudness.integratedLufs) + " LUFS, true peak " + truePeakText (figures) +
                (figures.lossy && ! figures.beforeEncoding.has_value()
                     ? juce::String (" before encoding (") +
                           (options.outputIsStandardOutput ? "standard output" : "a stream") + " cannot be read back)"
                     : juce::String()) +
                (looksAhead (options) ? ", look-ahead ride" : "") + ", gain " +
                signedDb (outcome.lowestGainDb, 1, "dB") + " to " + signedDb (outcome.highestGainDb, 1, "dB");

    if (figures.normalisation.has_value())
        line << ", " << describeNormalisation (*figures.normalisationSettings, *figures.normalisation);

    if (figures.limiter.has_value())
        line << ", " << describeLimiter (*figures.limiter);

    if (figures.clippedSamples > 0)
        line << ", " << juce::String (figures.clippedSamples) << " samples clipped";

    if (figures.inputTruncation.has_value())
        line << ", input truncated";

    // With no audio the speed factor would be 0 and say nothing, so only the elapsed time is
    // given.
    if (outcome.samplesPerChannel == 0)
        return line + ", rendered in " + juce::String (elapsedSeconds, 2) + " s";

    return line + ", rendered in " + juce::String (elapsedSeconds, 2) + " s (" +
           juce::String (juce::roundToInt (realTimeFactor)) + "x real time)";
}

void warnAbout (const RenderOptions& options, const RenderContext& context, const RenderOutcome& outcome)
{
    warnAboutTheFiles (options, context, outcome);

    // The target warnings need the normalisation figures, so a render without normalisation gets
    // only the warnings about its files.
    if (outcome.figures.normalisation.has_value())
        warnAboutTheTarget (options, context, outcome.figures);
}

} // namespace quenvar::render

/*
 * Turns the figures of a render or of an analysis into JSON text and writes it to a file. Small
 * builder functions each make one nested object, and the two toJson functions put them together in
 * a fixed order. Figures that are missing or not finite become null, so the keys stay in place
 * whatever was measured. The delivery check compares the measured figures themselves, not the
 * rounded ones in the text.
 */
#include "report/LoudnessReport.h"

#include "output/OutputTarget.h"

#include <cmath>
#include <vector>

namespace quenvar::render
{
namespace
{
    // A JSON object written in the order its members are added. Figures are written to a
    // hundredth, finer than any meter's tolerance and without binary noise in the last digits.
    class JsonObject
    {
    public:
        // JSON has no way to write infinity or NaN, so a peak of minus infinity from digital
        // silence is written as null.
        JsonObject& figure (const char* key, double value)
        {
            return add (key, std::isfinite (value) ? twoDecimals (value) : juce::String ("null"));
        }

        JsonObject& figure (const char* key, const std::optional<double>& value)
        {
            return value.has_value() ? figure (key, *value) : add (key, "null");
        }

        JsonObject& integer (const char* key, juce::int64 value)
        {
            return add (key, juce::String (value));
        }

        JsonObject& boolean (const char* key, bool value)
        {
            return add (key, value ? "true" : "false");
        }

        // juce::JSON::toString puts the quotes around the text and escapes what is inside, such as
        // the backslashes of a Windows path or a line break in a name.
        JsonObject& text (const char* key, const juce::String& value)
        {
            return add (key, juce::JSON::toString (value));
        }

        // The nested object is turned into text here, at once, so members added to it afterwards
        // would not show.
        JsonObject& object (const char* key, const std::optional<JsonObject>& value)
        {
            return add (key, value.has_value() ? value->toString() : juce::String ("null"));
        }

        // The object that make gives for the value, or null where there is none.
        template <typename Value, typename Make>
        JsonObject& object (const char* key, const std::optional<Value>& value, Make&& make)
        {
            // Calls make only when there is a value, so the builder functions can take a plain
            // reference and need no check of their own.
            return object (key, value.has_value() ? std::optional<JsonObject> (make (*value)) : std::nullopt);
        }

        juce::String toString() const
        {
            juce::StringArray lines;

            // A nested object's text already holds line breaks, and each level it passes through
            // moves its inner lines four spaces to the right: a member two levels down ends up
            // eight spaces in. Line breaks inside strings are escaped by then, so this changes the
            // layout and never a value.
            for (const auto& [key, value] : members)
                lines.add ("    " + juce::JSON::toString (key) + ": " + value.replace ("\n", "\n    "));

            return "{\n" + lines.joinIntoString (",\n") + "\n}";
        }

    private:
        static juce::String twoDecimals (double value)
        {
            auto written = juce::String (value, 2);

            // Drops one zero at most, so that a decimal always stays: 2.00 becomes 2.0, 1.50
            // becomes 1.5 and 1.25 is left alone.
            if (written.endsWith ("0"))
                written = written.dropLastCharacters (1);

            // A small negative figure such as -0.004 rounds to -0.00 and loses a zero above, which
            // leaves a minus sign on nothing.
            return written == "-0.0" ? juce::String ("0.0") : written;
        }

        // The value must be JSON text already, as it goes out unchanged. Keys are not compared, so
        // adding one twice writes it twice.
        JsonObject& add (const char* key, const juce::String& value)
        {
            members.emplace_back (key, value);
            return *this;
        }

        std::vector<std::pair<juce::String, juce::String>> members;
    };

    // The short form for the signal before encoding, which sits inside the output's object; the
    // file and the duration are given there already.
    JsonObject loudnessObject (const SignalFigures& signal)
    {
        return JsonObject()
            .figure ("integratedLufs", signal.loudness.integratedLufs)
            .figure ("truePeakDbtp", signal.loudness.truePeakDbtp)
            .figure ("samplePeakDbfs", signal.loudness.samplePeakDbfs)
            .figure ("rmsDb", signal.rmsDb);
    }

    // Returns the object by value so that a caller can go on adding members: the render report
    // appends the truncation to the input, and the clipped samples and more to the output.
    JsonObject signalObject (const juce::File& file, const SignalFigures& signal)
    {
        // The chained calls return a reference to this temporary, which is copied into the result
        // before the temporary goes. Keeping such a reference beyond the statement would leave it
        // dangling.
        return JsonObject()
            .text ("file", file.getFullPathName())
            .figure ("durationSeconds", signal.loudness.durationSeconds)
            .figure ("integratedLufs", signal.loudness.integratedLufs)
            .figure ("loudnessRangeLu", signal.loudness.loudnessRangeLu)
            .figure ("truePeakDbtp", signal.loudness.truePeakDbtp)
            .figure ("samplePeakDbfs", signal.loudness.samplePeakDbfs)
            .figure ("rmsDb", signal.rmsDb);
    }

    // These are the settings asked for, not what was reached. Without normalisation both of its
    // settings are written as null, so a reader can tell that no target was set.
    JsonObject settingsObject (const LoudnessReport& report)
    {
        const auto& rider = report.riderSettings;
        const auto& normalisation = report.normalisationSettings;
        return JsonObject()
            .figure ("minDb", rider.minDb)
            .figure ("maxDb", rider.maxDb)
            .figure ("speedSeconds", rider.speedSeconds)
            .figure ("rangeDb", rider.rangeDb)
            .figure ("holdDb", rider.holdDb)
            .figure ("windowMilliseconds", rider.windowMilliseconds)
            .integer ("blockSize", report.blockSize)
            .boolean ("floatOutput", report.floatOutput)
            .figure ("loudnessTargetLufs",
                     normalisation ? std::optional<double> (normalisation->targetLufs) : std::nullopt)
            .figure ("truePeakLimitDbtp",
                     normalisation ? std::optional<double> (normalisation->truePeakLimitDbtp) : std::nullopt);
    }

    // "truncated" is null for an input that holds all it declares.
    JsonObject truncationObject (const Truncation& truncation)
    {
        return JsonObject()
            .integer ("declaredSamples", truncation.declaredSamples)
            .integer ("foundSamples", truncation.foundSamples);
    }

    // Made only when the render was normalised; otherwise the whole "normalisation" member is
    // null, unlike the two targets in the settings, which are null one by one.
    JsonObject normalisationObject (const NormalisationResult& normalisation)
    {
        return JsonObject()
            .figure ("gainDb", normalisation.gainDb)
            .boolean ("boundedByTruePeakLimit", normalisation.boundedByTruePeakLimit)
            .boolean ("targetMet", normalisation.targetMet)
            .figure ("targetMissedByLu", normalisation.missedByLu)
            .boolean ("heldBackByLimiter", normalisation.heldBackByLimiter)
            .integer ("passes", normalisation.passes)
            .integer ("encodings", normalisation.encodings)
            .figure ("ceilingLoweredByDb", normalisation.ceilingLoweredByDb);
    }

    JsonObject limiterObject (const LimiterFigures& limiter)
    {
        return JsonObject()
            .figure ("ceilingDbtp", limiter.ceilingDbtp)
            .figure ("largestReductionDb", limiter.statistics.largestReductionDb)
            .figure ("percentLimiting", limiter.statistics.percentLimited());
    }
} // namespace

juce::String toJson (const LoudnessReport& report)
{
    const auto& gain = report.gain;
    // Members come out in the order of these calls. "truncated", "beforeEncoding", "normalisation"
    // and "limiter" are null when the report has none, while the other objects are written every
    // time.
    return JsonObject()
               .object ("input",
                        signalObject (report.inputFile, report.input)
                            .object ("truncated", report.inputTruncation, truncationObject))
               .object ("output",
                        signalObject (report.outputFile, report.output)
                            .integer ("clippedSamples", report.clippedSamples)
                            .boolean ("readBack", report.outputReadBack)
                            .object ("beforeEncoding", report.beforeEncoding, loudnessObject))
               .object ("gain",
                        JsonObject()
                            .text ("ride", report.lookAhead ? "look-ahead" : "plug-in")
                            .figure ("smallestDb", gain.smallestDb)
                            .figure ("largestDb", gain.largestDb)
                            .figure ("percentHolding", gain.percentHolding)
                            .figure ("percentInTargetWindow", gain.percentInTargetWindow))
               .object ("settings", settingsObject (report))
               .object ("plugin",
                        JsonObject()
                            .text ("name", report.plugin.name)
                            .text ("version", report.plugin.version)
                            .text ("bundle", report.plugin.bundle.getFullPathName()))
               .object ("normalisation", report.normalisation, normalisationObject)
               .object ("limiter", report.limiter, limiterObject)
               .toString() +
           "\n";
}

namespace
{
    juce::Result writeJson (const juce::String& json, const juce::File& target)
    {
        // The size handed on is that of the UTF-8 bytes, which is more than the number of
        // characters once a path holds an accent. The string has to live until the write returns,
        // as only a pointer into it is passed.
        const auto text = json.toStdString();
        return writeOutputFile (target, text.data(), text.size());
    }
} // namespace

juce::Result writeReport (const LoudnessReport& report, const juce::File& target)
{
    return writeJson (toJson (report), target);
}

// Without a target this holds for any file. With a target of -16 and a tolerance of 0.5, a file at
// -16.5 still meets it and one at -16.6 does not; a file with no integrated loudness fails.
bool DeliveryCheck::loudnessMet (const LoudnessFigures& figures) const
{
    return ! targetLufs.has_value() ||
           (figures.integratedLufs.has_value() && std::abs (*figures.integratedLufs - *targetLufs) <= toleranceLu);
}

// The limit itself is allowed: with a limit of -1, a peak of exactly -1 passes.
bool DeliveryCheck::truePeakMet (const LoudnessFigures& figures) const
{
    // Digital silence has a true peak of minus infinity, which meets any limit.
    return ! truePeakLimitDbtp.has_value() || figures.truePeakDbtp <= *truePeakLimitDbtp;
}

// True as well when neither check was asked for, so a caller that reports a verdict has to find
// out first whether there was anything to check.
bool DeliveryCheck::met (const LoudnessFigures& figures) const
{
    return loudnessMet (figures) && truePeakMet (figures);
}

juce::String toJson (const AnalysisReport& report)
{
    const auto& check = report.check;
    const auto& loudness = report.figures.loudness;
    // One of the two is enough for a "delivery" object; the one not asked for then shows a null
    // target and a check that is met. With neither, the whole object is null, so that no file is
    // reported as passing a check nobody set.
    const auto asked = check.targetLufs.has_value() || check.truePeakLimitDbtp.has_value();
    return JsonObject()
               .object ("input", signalObject (report.file, report.figures))
               .object ("delivery",
                        asked ? std::optional<JsonObject> (JsonObject()
                                                               .figure ("loudnessTargetLufs", check.targetLufs)
                                                               .figure ("toleranceLu", check.toleranceLu)
                                                               .figure ("truePeakLimitDbtp", check.truePeakLimitDbtp)
                                                               .boolean ("loudnessMet", check.loudnessMet (loudness))
                                                               .boolean ("truePeakMet", check.truePeakMet (loudness))
                                                               .boolean ("met", check.met (loudness)))
                              : std::nullopt)
               .toString() +
           "\n";
}

juce::Result writeReport (const AnalysisReport& report, const juce::File& target)
{
    return writeJson (toJson (report), target);
}

} // namespace quenvar::render

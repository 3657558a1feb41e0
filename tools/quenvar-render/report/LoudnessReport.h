#pragma once

#include "base/StreamInfo.h"
#include "dsp/Normalisation.h"
#include "dsp/SignalFigures.h"
#include "render/PluginStage.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace quenvar::render
{
// How the rider moved over the whole file, as fractions of its duration.
struct GainFigures
{
    double smallestDb = 0.0;
    double largestDb = 0.0;
    double percentHolding = 0.0;
    double percentInTargetWindow = 0.0; // of the time the output level was between Min and Max
};

struct LoudnessReport
{
    juce::File inputFile;
    juce::File outputFile;
    SignalFigures input;
    SignalFigures output;                        // the file as written, decoded again
    bool outputReadBack = true;                  // false: standard output, measured as it went into the format
    std::optional<SignalFigures> beforeEncoding; // the signal the format was given, where storing it changed it
    juce::int64 clippedSamples = 0;              // samples beyond full scale that the output format clipped
    GainFigures gain;
    RiderSettings riderSettings;
    bool lookAhead = false; // the look-ahead ride, not the plug-in's own
    PluginIdentity plugin;
    int blockSize = 0;
    bool floatOutput = false;
    std::optional<NormalisationSettings> normalisationSettings;
    std::optional<NormalisationResult> normalisation;
    std::optional<LimiterFigures> limiter; // none with the limiter off
    std::optional<Truncation> inputTruncation;
};

// The report as JSON, figures to a hundredth. Figures that do not exist (the integrated loudness of digital silence,
// its peaks) are null.
juce::String toJson (const LoudnessReport& report);

// Writes the JSON into the target as OutputTarget.h says.
juce::Result writeReport (const LoudnessReport& report, const juce::File& target);

// Whether a file meets a delivery's loudness target (within a tolerance) and true-peak limit;
// each check is there only when it was asked for.
struct DeliveryCheck
{
    std::optional<double> targetLufs;
    std::optional<double> truePeakLimitDbtp;
    double toleranceLu = 0.5;

    bool loudnessMet (const LoudnessFigures& figures) const; // silence never meets a target
    bool truePeakMet (const LoudnessFigures& figures) const;
    bool met (const LoudnessFigures& figures) const;
};

// What an analysis found in one file, and its delivery check.
struct AnalysisReport
{
    juce::File file;
    SignalFigures figures;
    DeliveryCheck check;
};

juce::String toJson (const AnalysisReport& report);
juce::Result writeReport (const AnalysisReport& report, const juce::File& target);

} // namespace quenvar::render

#pragma once

#include "report/BlockMeters.h"
#include "processor/RiderEngine.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace quenvar::render
{
// The levels, the gain and the limiter's reduction over a whole file, drawn in the plug-in's palette. It keeps one
// averaged column per pixel of the plot, so its memory does not grow with the file's length.
// Without a length (totalSamples < 0: a pipe) the columns start at a minute in all and halve
// their resolution each time the audio runs past them; the drawing then spans what came.
class LevelPlot
{
public:
    LevelPlot (juce::int64 totalSamples, double sampleRateHz, const RiderSettings& settings, const juce::String& title);

    void add (const BlockMeters& meters);
    // Whether a limiter ran after the ride (else its panel says it was off).
    void noteLimiter (bool limiterRan);

    juce::Image draw() const;
    juce::Result writePng (const juce::File& file) const;

    static constexpr int width = 1200;
    static constexpr int height = 680;

private:
    struct Column
    {
        double inputSumDb = 0.0;
        double outputSumDb = 0.0;
        double gainSumDb = 0.0;
        double writtenSumDb = 0.0;
        double largestReductionDb = 0.0;
        int blocks = 0;
        int heldBlocks = 0;
    };

    void drawHeader (juce::Graphics&) const;
    void drawHeldStretches (juce::Graphics&, juce::Rectangle<float> area) const;
    void drawLevelPanel (juce::Graphics&) const;
    void drawGainPanel (juce::Graphics&) const;
    void drawLimiterPanel (juce::Graphics&) const;
    juce::String writtenNote() const;
    void drawTimeAxis (juce::Graphics&) const;
    // Through the columns' averages of a sum, or with perBlock false, their values as they are.
    juce::Path
    trace (double Column::*sum, juce::Rectangle<float> area, double bottomDb, double topDb, bool perBlock = true) const;
    float columnX (size_t index) const;
    void halveResolution();
    LevelPlot spanningWhatCame() const;

    double totalSeconds;
    bool lengthKnown;
    size_t columnsUsed = 0;
    RiderSettings settings;
    double normalisationGainDb = 0.0;
    bool limiterRan = true;
    juce::String title;
    std::vector<Column> columns;
};

} // namespace quenvar::render

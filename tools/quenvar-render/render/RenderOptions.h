#pragma once

#include "processor/Parameters.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace quenvar::render
{
struct ParameterSetting
{
    const FloatParameterInfo* info;
    float value; // in the parameter's own unit
};

// The entry of the parameter table for a float parameter's ID, or nullptr.
inline const FloatParameterInfo* findParameterInfo (const juce::String& id)
{
    for (const auto& info : floatParameters)
        if (id == info.id)
            return &info;

    return nullptr;
}

// What one render needs to know, as the command line gives it. An option is added in the command
// line's Options.cpp (defineOptions) with a field here; the render turns the fields into each
// stage's settings.
struct RenderOptions
{
    juce::File input;
    juce::File output;
    std::vector<ParameterSetting> parameters; // one per parameter given; the last value given wins
    int blockSize = 512;
    juce::File plugin; // --plugin; empty: the command line searches (PluginChoice.h)
    juce::File startState;
    juce::File saveState;
    juce::File meters;
    juce::File plot;
    juce::File report;                        // --report FILE.json
    std::optional<double> loudnessTargetLufs; // --loudness-target: normalise after the ride
    std::optional<double> truePeakLimitDbtp;  // --true-peak-limit; -1 dBTP when not given
    bool limiter = true;                      // the true-peak limiter last; off with --no-limiter
    std::optional<bool> lookAhead;            // --look-ahead, --no-look-ahead, a preset; off when none says
    juce::String formatName;                  // --format; empty: the output's extension decides
    int bitrateKbps = 0;                      // --bitrate for MP3, Opus and AAC; 0: the format's default
    juce::String codecName;                   // --codec for M4A; empty: AAC
    bool inputIsStandardInput = false;        // INPUT was "-"
    bool outputIsStandardOutput = false;      // OUTPUT was "-"
    bool floatOutput = false;
    std::optional<int> bitsPerSample; // --bits; the format's default when not given
    bool dither = true;               // off with --no-dither
    bool keepMetadata = true;         // off with --no-metadata
    bool quiet = false;
};
} // namespace quenvar::render

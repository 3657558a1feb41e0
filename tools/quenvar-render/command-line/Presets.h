#pragma once

#include "render/RenderOptions.h"

#include <juce_core/juce_core.h>

#include <array>
#include <optional>
#include <vector>

namespace quenvar::render
{
// A named setting of the ride, and for delivery presets the loudness target after it. The
// ride's values are the plug-in's own parameters, so the same presets ship as VST3 presets;
// the target and the true-peak limit are the render tool's alone.
// The ride: the plug-in's own parameters.
struct RideSetting
{
    float minDb;
    float maxDb;
    float speedSeconds;
    float rangeDb;
    float holdDb;
    float windowMilliseconds;

    // One for each of the plug-in's float parameters, in their host order.
    std::vector<ParameterSetting> parameterSettings() const;
};

struct Preset
{
    const char* name;
    const char* use; // what it is for, as --help shows it
    RideSetting ride;
    std::optional<double> loudnessTargetLufs;
    std::optional<double> truePeakLimitDbtp;
};

extern const std::array<Preset, 4> presets;

// By name, in any case: "podcast", "Podcast".
const Preset* findPreset (const juce::String& name);

// "speech, podcast, broadcast, music"
juce::String presetNames();

// Fills in what the options do not give themselves: a preset's values never replace an option
// given on the command line, wherever the two stand on it.
void applyPreset (const Preset& preset, RenderOptions& options);

// The presets with their values, for --help.
juce::String describePresets();

} // namespace quenvar::render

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

// What one render needs to know. An option is added in Options.cpp (defineOptions) with a field
// here; the stage that uses it reads the field.
struct RenderOptions
{
    juce::File input;
    juce::File output;
    std::vector<ParameterSetting> parameters; // one per parameter given; the last value given wins
    int blockSize = 512;
    juce::File plugin; // --plugin; empty: the tool searches (PluginChoice.h)
    juce::File startState;
    juce::File saveState;
    juce::File meters;
    juce::File plot;
    juce::File report;                        // --report FILE.json
    std::optional<double> loudnessTargetLufs; // --loudness-target: normalise after the ride
    std::optional<double> truePeakLimitDbtp;  // --true-peak-limit; -1 dBTP when not given
    bool limiter = true;                      // the true-peak limiter last; off with --no-limiter
    juce::String formatName;                  // --format; empty: the output's extension decides
    int bitrateKbps = 0;                      // --bitrate for MP3 and Opus; 0: the format's default
    bool inputIsStandardInput = false;        // INPUT was "-"
    bool outputIsStandardOutput = false;      // OUTPUT was "-"
    bool floatOutput = false;
    std::optional<int> bitsPerSample; // --bits; the format's default when not given
    bool dither = true;               // off with --no-dither
    bool keepMetadata = true;         // off with --no-metadata
    bool quiet = false;
};

// Batch mode: every input into a folder, several at a time. The RenderOptions apply to each
// file; in this mode their meters, plot and saveState name folders (see BatchNames.h).
struct BatchOptions
{
    juce::File outputFolder;
    juce::StringArray inputs; // as given, relative to the working directory
    juce::String inputsFrom;  // a file listing more inputs, one a line; "-" for standard input
    int jobs = 0;             // files at a time; 0: one per core
};

struct CommandLine
{
    enum class Mode
    {
        render,
        batch,
        generateExample,
        help,
        version
    };

    Mode mode = Mode::render;
    RenderOptions render;
    BatchOptions batch;
    juce::File exampleFile;
    juce::String error; // empty when the command line is valid
};

inline constexpr int minimumBlockSize = 1;
inline constexpr int maximumBlockSize = 65536;
inline constexpr int maximumJobs = 256;

// The entry of the parameter table for a float parameter's ID, or nullptr.
const FloatParameterInfo* findParameterInfo (const juce::String& id);

// Relative paths are taken from workingDirectory.
CommandLine parseCommandLine (const juce::StringArray& arguments, const juce::File& workingDirectory);

juce::String usage();

} // namespace quenvar::render

#pragma once

#include "render/RenderOptions.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace quenvar::render
{
// Batch mode: every input into a folder, several at a time; an input that is a folder stands for
// the audio files below it, and its tree is mirrored in the folder. The RenderOptions apply to
// each file; in this mode their meters, plot and saveState name folders (see BatchNames.h).
struct BatchOptions
{
    juce::File outputFolder;
    juce::StringArray inputs;   // as given, relative to the working directory
    juce::String inputsFrom;    // a file listing more inputs, one a line; "-" for standard input
    bool nullSeparated = false; // -0: the list's names end with NUL bytes, not lines
    int jobs = 0;               // files at a time; 0: one per core
    bool skipExisting = false;  // --skip-existing: an output that exists is left as it is (OUTPUT too)
};

struct CommandLine
{
    enum class Mode
    {
        render,
        batch,
        generateExample,
        analyse,
        help,
        version
    };

    Mode mode = Mode::render;
    RenderOptions render;
    BatchOptions batch;
    juce::File exampleFile;
    const struct Preset* preset = nullptr; // --preset; applied once the whole command line is read
    bool analyse = false;                  // --analyse
    std::optional<double> toleranceLu;     // --tolerance, for --analyse's loudness check
    juce::String error;                    // empty when the command line is valid
};

inline constexpr int minimumBlockSize = 1;
inline constexpr int maximumBlockSize = 65536;
inline constexpr int maximumJobs = 256;

// Relative paths are taken from workingDirectory.
CommandLine parseCommandLine (const juce::StringArray& arguments, const juce::File& workingDirectory);

juce::String usage();

} // namespace quenvar::render

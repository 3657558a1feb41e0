#pragma once

#include <juce_core/juce_core.h>

namespace quenvar::render
{
// One input of a batch: a file given, or one found below a folder given. Messages name it by
// printedName (base/PrintedNames.h).
struct BatchInput
{
    juce::File file;
    juce::String folderBelow; // where it lies below the folder given ("A/B"); empty for a file given
};

// Where batch mode puts what it makes of one input: folder/BELOW/NAME plus the extension, NAME
// being the input's file name without its extension and BELOW the input's place below the
// folder it was found in ("coll" holding "A/talk.flac" -> folder/A/talk.csv). The one rule for
// every per-input file: the audio (the input's own extension or the --format's), the meters
// (.csv), the plot (.png), the state (.state), the report (.json).
juce::File perInputFile (const juce::File& folder, const BatchInput& input, const juce::String& extension);

// Why two inputs cannot both be written to (or reported in) one file: "A and B would both be
// written to F", with the way out where their folders differ: the folder holding both, given in
// their place, keeps its tree and so the two apart.
juce::String
describeClash (const BatchInput& first, const BatchInput& second, const char* writtenHow, const juce::File& written);

inline constexpr const char* metersExtension = ".csv";
inline constexpr const char* plotExtension = ".png";
inline constexpr const char* stateExtension = ".state";
inline constexpr const char* reportExtension = ".json";

} // namespace quenvar::render

#pragma once

#include <juce_core/juce_core.h>

namespace quenvar::render
{
// Where batch mode puts what it makes of one input: folder/NAME plus the extension, NAME being
// the input's file name without its extension ("talk.flac" -> folder/talk.csv). The one rule
// for every per-input file: the audio (the input's own extension or the --format's), the
// meters (.csv), the plot (.png), the state (.state), the report (.json).
juce::File perInputFile (const juce::File& folder, const juce::File& input, const juce::String& extension);

inline constexpr const char* metersExtension = ".csv";
inline constexpr const char* plotExtension = ".png";
inline constexpr const char* stateExtension = ".state";
inline constexpr const char* reportExtension = ".json";

} // namespace quenvar::render

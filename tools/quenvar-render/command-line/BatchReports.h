#pragma once

#include "command-line/BatchNames.h"

#include <juce_core/juce_core.h>

namespace quenvar::render
{
// --report in batch mode and with --analyse names a folder, where each input gets NAME.json
// (perInputFile), or one report: a name ending in .json, or standard output ("-"), which holds
// the report of a single input.

// Where an input's report goes; none (juce::File()) when no report was asked for.
juce::File reportOf (const juce::File& report, const BatchInput& input);

// The folder the reports go into, to be made and not to be read as input; none for one report.
juce::File reportFolder (const juce::File& report);

// Why the report cannot take the reports of this many inputs, or empty when it can.
juce::String reportRefusal (const juce::File& report, size_t numInputs);

} // namespace quenvar::render

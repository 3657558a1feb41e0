#pragma once

#include <juce_core/juce_core.h>

namespace quenvar::render
{
// The option an unknown one was most likely meant to be, for a "did you mean" line: the only
// known name it begins, or else the nearest within one slip (a letter typed, dropped, changed
// or two swapped) for every four letters of the name; empty when none is that near. Case is
// not a difference.
juce::String closestOptionName (const juce::String& unknown, const juce::StringArray& knownNames);

} // namespace quenvar::render

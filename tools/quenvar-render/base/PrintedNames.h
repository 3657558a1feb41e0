#pragma once

#include <juce_core/juce_core.h>

namespace quenvar::render
{
// How every line the tool prints names a file, whichever room the line comes from: relative to
// the working directory the tool started in, as the user there would type it ("clips/a.wav",
// "." for the folder itself), where the file lies below it; else by its absolute path
// ("../a.wav" is printed "/home/me/a.wav"). So that a name is always on one line and no two
// names print alike, control characters are escaped ("\n", "\r", "\t", else "\xHH") and a
// backslash is doubled.
juce::String printedName (const juce::File& file);

} // namespace quenvar::render

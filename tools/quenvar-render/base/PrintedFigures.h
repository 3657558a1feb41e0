#pragma once

#include <juce_core/juce_core.h>

namespace quenvar::render
{
// A level or a gain as printed lines and the metadata give it: signed ("+1.5 dB", "-3.0 dBTP"),
// "-inf" for silence.
juce::String signedDb (double valueDb, int decimals, const char* unit);

// A setting's value in its shortest form ("-60", "0.2", "30"), as single precision holds it: the
// options' limits and the presets' values are whole or short numbers, which a float keeps exact
// and a double would print with binary noise.
juce::String numberText (double value);

} // namespace quenvar::render

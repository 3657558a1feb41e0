#pragma once

#include <juce_core/juce_core.h>

namespace quenvar::render
{
// A level or a gain as printed lines and the metadata give it: signed ("+1.5 dB", "-3.0 dBTP"),
// "-inf" for silence.
juce::String signedDb (double valueDb, int decimals, const char* unit);

} // namespace quenvar::render

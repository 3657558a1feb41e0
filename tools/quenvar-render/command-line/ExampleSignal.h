#pragma once

#include <juce_core/juce_core.h>

namespace quenvar::render
{
// Writes about 30 seconds of speech-like noise bursts as a 24-bit stereo WAV at 48 kHz: a quiet
// talker, a pause, a loud talker and a talker in between. The same file every time.
juce::Result writeExampleSignal (const juce::File& file);

} // namespace quenvar::render

#pragma once

#include <juce_core/juce_core.h>

namespace quenvar::render
{
// The descriptor libsndfile is to read standard input's audio from. A WAV, RF64 or AIFF passes
// the chunk guard first, as a file does; libsndfile is kept from the chunks it finds damaged
// (it reads those the tool takes nothing from through JUCE, INFO among them). Where one is
// hidden, libsndfile reads a pipe that a thread fills with the guarded bytes (from a pipe, the
// head up to the samples is read ahead for that, and the rest follows as it comes); otherwise,
// and for any other format, standard input itself. start is what standard input starts with
// (peekStandardInput). Throws Failure with the guard's line where it refuses the input. Call it once.
int guardedStandardInput (const juce::MemoryBlock& start);

} // namespace quenvar::render

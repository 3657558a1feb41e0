#pragma once

#include <juce_core/juce_core.h>

namespace quenvar::render
{
// Up to numBytes of what standard input starts with, without taking them from it: a pipe is
// looked at with tee(2), a file at its current position. Fewer (none) at its end or when it is
// neither a pipe nor a file.
juce::MemoryBlock peekStandardInput (size_t numBytes);

} // namespace quenvar::render

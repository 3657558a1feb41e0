#pragma once

#include <juce_core/juce_core.h>

namespace quenvar::render
{
// FFmpeg's libraries print their warnings on standard error, which is the tool's: from the first
// call on, they print nothing, and what went wrong reaches the user in the tool's own line.
void keepCodecLibraryQuiet();

// The library's wording of one of its error codes, for a Failure's message.
juce::String codecErrorText (int error);

} // namespace quenvar::render

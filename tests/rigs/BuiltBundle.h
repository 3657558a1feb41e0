#pragma once

#include <juce_core/juce_core.h>

namespace quenvar::test
{
// The bundle this build made. Tests know where it is; the tools search for theirs.
inline juce::File builtBundle()
{
    return juce::File (QUENVAR_VST3_BUNDLE);
}
} // namespace quenvar::test

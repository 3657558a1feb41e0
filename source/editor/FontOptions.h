#pragma once

#include <juce_graphics/juce_graphics.h>

namespace quenvar
{
// A font of the default sans-serif typeface. JUCE 8 builds fonts from FontOptions; JUCE 7 has
// no such class and takes the height and style directly. Both give the same font.
inline juce::Font fontWithOptions (float height, int styleFlags = juce::Font::plain)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height, styleFlags));
#else
    return juce::Font (height, styleFlags);
#endif
}
} // namespace quenvar

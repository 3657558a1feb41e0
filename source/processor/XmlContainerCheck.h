#pragma once

#include <juce_core/juce_core.h>

namespace quenvar
{
// True when the framework's XML reader can safely read the text of a block in its binary XML
// container (AudioProcessor::copyXmlToBinary): on some damaged text it hangs, crashes or reads
// past the end. Saved states of this plug-in and of JUCE's VST3 host always pass; a block
// without a readable container passes too, since the framework refuses it by itself.
bool xmlContainerIsSafeToRead (const void* data, int sizeInBytes);
} // namespace quenvar

#include "command-line/BatchNames.h"

namespace quenvar::render
{
juce::File perInputFile (const juce::File& folder, const juce::File& input, const juce::String& extension)
{
    return folder.getChildFile (input.getFileNameWithoutExtension() + extension);
}

} // namespace quenvar::render

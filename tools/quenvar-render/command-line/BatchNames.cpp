#include "command-line/BatchNames.h"

namespace quenvar::render
{
juce::File perInputFile (const juce::File& folder, const BatchInput& input, const juce::String& extension)
{
    const auto mirrored = input.folderBelow.isEmpty() ? folder : folder.getChildFile (input.folderBelow);
    return mirrored.getChildFile (input.file.getFileNameWithoutExtension() + extension);
}

} // namespace quenvar::render

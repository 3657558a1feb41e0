#include "command-line/BatchNames.h"

#include "base/PrintedNames.h"

namespace quenvar::render
{
juce::File perInputFile (const juce::File& folder, const BatchInput& input, const juce::String& extension)
{
    const auto mirrored = input.folderBelow.isEmpty() ? folder : folder.getChildFile (input.folderBelow);
    return mirrored.getChildFile (input.file.getFileNameWithoutExtension() + extension);
}

juce::String
describeClash (const BatchInput& first, const BatchInput& second, const char* writtenHow, const juce::File& written)
{
    const auto message = printedName (first.file) + " and " + printedName (second.file) + " would both be " +
                         writtenHow + " " + printedName (written);
    const auto folder = first.file.getParentDirectory();

    // In one folder the two would clash in its tree as well.
    if (second.file.getParentDirectory() == folder)
        return message;

    auto common = folder;

    while (! second.file.isAChildOf (common))
        common = common.getParentDirectory();

    // The root would stand for every file there is.
    if (common.getParentDirectory() == common)
        return message;

    return message + " (give the folder " + printedName (common) + " in their place: a folder given keeps its tree)";
}

} // namespace quenvar::render

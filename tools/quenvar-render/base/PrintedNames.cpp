#include "base/PrintedNames.h"

namespace quenvar::render
{
namespace
{
    // Taken as the process starts: JUCE's VST3 host moves the working directory to a bundle's
    // folder while it loads one, and a batch's workers load theirs while others print.
    const juce::File startingDirectory = juce::File::getCurrentWorkingDirectory();

    juce::String escapeControlCharacters (const juce::String& text)
    {
        juce::String escaped;
        escaped.preallocateBytes (text.getNumBytesAsUTF8());

        for (const auto character : text)
        {
            if (character == '\\')
                escaped << "\\\\";
            else if (character == '\n')
                escaped << "\\n";
            else if (character == '\r')
                escaped << "\\r";
            else if (character == '\t')
                escaped << "\\t";
            else if (character < 0x20 || (character >= 0x7f && character <= 0x9f))
                escaped << "\\x" << juce::String::toHexString (static_cast<int> (character)).paddedLeft ('0', 2);
            else
                escaped << juce::String::charToString (character);
        }

        return escaped;
    }
} // namespace

juce::String printedName (const juce::File& file)
{
    if (file == startingDirectory || file.isAChildOf (startingDirectory))
        return escapeControlCharacters (file.getRelativePathFrom (startingDirectory));

    return escapeControlCharacters (file.getFullPathName());
}

} // namespace quenvar::render

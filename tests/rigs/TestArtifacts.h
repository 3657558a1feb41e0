#pragma once

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

// Writes a picture into the build's test-artifacts folder, for a person to look at afterwards.
inline testing::AssertionResult savePngArtifact (const juce::Image& image, const char* fileName)
{
    const auto folder = juce::File (QUENVAR_TEST_ARTIFACT_DIR);
    folder.createDirectory();
    const auto file = folder.getChildFile (fileName);
    file.deleteFile();

    juce::FileOutputStream out (file);

    if (! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, out))
        return testing::AssertionFailure() << "cannot write " << file.getFullPathName();

    return testing::AssertionSuccess();
}

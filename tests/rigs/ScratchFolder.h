#pragma once

// A test with a folder of its own under the temporary folder, removed again after the test.

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <unistd.h>

namespace quenvar::test
{
class ScratchFolderTest : public ::testing::Test
{
protected:
    explicit ScratchFolderTest (const char* folderPrefix) : prefix (folderPrefix)
    {
    }

    void SetUp() override
    {
        // Named after the process: tests run side by side, each in a process of its own.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile (prefix + juce::String (getpid()), "", false);
        ASSERT_TRUE (folder.createDirectory().wasOk());
    }

    void TearDown() override
    {
        folder.deleteRecursively();
    }

    juce::File file (const juce::String& name) const
    {
        return folder.getChildFile (name);
    }

    juce::File folder;

private:
    juce::String prefix;
};

} // namespace quenvar::test

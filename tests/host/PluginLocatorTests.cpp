// Where a tool looks for the Quenvar bundle when it is given none: bundles placed in a temporary
// prefix, build folder, home and system folders, then taken away one by one from the front.
#include "PluginLocator.h"
#include "rigs/ScratchFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
using quenvar::hosting::findPluginBundle;
using quenvar::hosting::PluginSearchRoots;

// Every root lies inside the scratch folder, so a bundle installed on the machine running the
// tests cannot change a result.
class PluginSearch : public quenvar::test::ScratchFolderTest
{
protected:
    PluginSearch() : ScratchFolderTest ("quenvar-locator-test-")
    {
    }

    void SetUp() override
    {
        ScratchFolderTest::SetUp();

        // Two of the searched places follow from this path: prefix/lib/vst3, next to bin, and
        // Quenvar_artefacts, beside the executable. The tests here never create the executable
        // itself.
        roots.executable = folder.getChildFile ("prefix/bin/quenvar-render");
        roots.homeDirectory = folder.getChildFile ("home");
        roots.systemFolders = { folder.getChildFile ("usr-local-lib-vst3"), folder.getChildFile ("usr-lib-vst3") };
    }

    PluginSearchRoots roots;
};

// In the order searched.
const char* const bundlePlaces[] = {
    "prefix/lib/vst3/Quenvar.vst3", "prefix/bin/Quenvar_artefacts/" QUENVAR_BUILD_CONFIG "/VST3/Quenvar.vst3",
    "home/.vst3/Quenvar.vst3",      "usr-local-lib-vst3/Quenvar.vst3",
    "usr-lib-vst3/Quenvar.vst3",
};
} // namespace

TEST_F (PluginSearch, TakesTheFirstBundleInOrderAndSkipsPlacesWithout)
{
    for (const auto* path : bundlePlaces)
        ASSERT_TRUE (file (path).createDirectory().wasOk()) << path;

    // All five places start out filled. Each pass deletes the bundle it has just found, so the
    // next entry of bundlePlaces must win the following pass.
    for (const auto* expected : bundlePlaces)
    {
        const auto result = findPluginBundle (roots);
        EXPECT_EQ (result.bundle, file (expected)) << "expected " << expected;
        EXPECT_TRUE (result.error.isEmpty()) << result.error;
        // A bundle left behind would be found again in each later pass, so a failed deletion ends
        // the test.
        ASSERT_TRUE (file (expected).deleteRecursively());
    }

    // A file of the bundle's name is not a bundle.
    ASSERT_TRUE (file (bundlePlaces[2]).create().wasOk());
    // The loop has emptied all the places, so the search must pass over the plain file in
    // home/.vst3 and go on to the last system folder.
    ASSERT_TRUE (file (bundlePlaces[4]).createDirectory().wasOk());
    EXPECT_EQ (findPluginBundle (roots).bundle, file (bundlePlaces[4]));
}

TEST_F (PluginSearch, NamesEveryPlaceSearchedInOrderWhenNoneHoldsABundle)
{
    const auto result = findPluginBundle (roots);
    EXPECT_EQ (result.bundle, juce::File());

    // indexOf gives -1 for a missing path, and the comparison is strict, so even the first path
    // fails when absent (-1 > -1) yet passes at position 0.
    int previousPosition = -1;

    for (const auto* path : bundlePlaces)
    {
        const auto position = result.error.indexOf (file (path).getFullPathName());
        EXPECT_GT (position, previousPosition) << path << " missing or out of order in: " << result.error;
        previousPosition = position;
    }
}

TEST (PluginSearchHelp, DescribesThePlacesWithoutThisMachinesPaths)
{
    // The help text becomes the manual page at build time: no build folder or home in it.
    PluginSearchRoots roots;
    roots.executable = juce::File ("/some/build/folder/quenvar-render");
    roots.homeDirectory = juce::File ("/home/someone");
    roots.systemFolders = { juce::File ("/usr/lib/vst3") };

    juce::StringArray shown;

    for (const auto& place : quenvar::hosting::pluginSearchPlaces (roots))
        shown.add (place.shownAs);

    // The line breaks keep a match from running across two entries.
    const auto text = shown.joinIntoString ("\n");
    EXPECT_FALSE (text.contains ("/some/build")) << text;
    EXPECT_FALSE (text.contains ("/home/someone")) << text;
    EXPECT_TRUE (text.contains ("~/.vst3/Quenvar.vst3")) << text;
    EXPECT_TRUE (text.contains ("/usr/lib/vst3/Quenvar.vst3")) << text;
    // Two places from the executable, one from the home directory and one for the single system
    // folder given here; the fixture's two system folders make five.
    EXPECT_EQ (shown.size(), 4);
}

TEST (PluginSearchRootsOfThisProcess, AreThisExecutableHomeAndTheSystemVst3Folders)
{
    const auto roots = PluginSearchRoots::ofThisProcess();
    EXPECT_EQ (roots.executable.getFileName(), "plugin_locator_tests");
    EXPECT_TRUE (roots.executable.existsAsFile());
    EXPECT_EQ (roots.homeDirectory, juce::File (juce::SystemStats::getEnvironmentVariable ("HOME", {})));
    // Stops the test on a wrong count, before the entries are indexed below.
    ASSERT_EQ (roots.systemFolders.size(), 2);
    EXPECT_EQ (roots.systemFolders[0], juce::File ("/usr/local/lib/vst3"));
    EXPECT_EQ (roots.systemFolders[1], juce::File ("/usr/lib/vst3"));
}

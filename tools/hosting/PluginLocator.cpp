/*
 * Finds the plug-in bundle for a tool that was given none. The roots are gathered apart from the
 * search, so the same search runs on whatever folders a caller passes in. They are turned into an
 * ordered list of places, and the first place that exists as a folder wins, so the order of that
 * list is the precedence.
 */
#include "PluginLocator.h"

namespace quenvar::hosting
{
namespace
{
    constexpr const char* bundleName = "Quenvar.vst3";

    // From the install rules: "../lib/vst3/Quenvar.vst3", so that a prefix may move.
    constexpr const char* installedBundleFromToolFolder = QUENVAR_INSTALLED_BUNDLE_FROM_TOOL_FOLDER;

    // JUCE's artefacts folder for this build's configuration, which sits beside the tool in the
    // build folder. Relative, so a build folder that is moved still finds its own bundle.
    juce::String buildTreeBundleFromToolFolder()
    {
        // With a build configuration of Release this gives
        // Quenvar_artefacts/Release/VST3/Quenvar.vst3.
        return juce::String ("Quenvar_artefacts/") + QUENVAR_BUILD_CONFIG + "/VST3/" + bundleName;
    }
} // namespace

PluginSearchRoots PluginSearchRoots::ofThisProcess()
{
    PluginSearchRoots roots;
    // The link has to be followed: the parent of /proc/self/exe itself is not the tool's folder,
    // and two of the places are relative to that.
    roots.executable = juce::File ("/proc/self/exe").getLinkedTarget();
    roots.homeDirectory = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    roots.systemFolders = { juce::File ("/usr/local/lib/vst3"), juce::File ("/usr/lib/vst3") };
    return roots;
}

std::vector<PluginSearchPlace> pluginSearchPlaces (const PluginSearchRoots& roots)
{
    const auto toolFolder = roots.executable.getParentDirectory();
    const auto buildTreeBundle = buildTreeBundleFromToolFolder();

    const juce::String toolFolderShown ("<tool folder>/");

    std::vector<PluginSearchPlace> places {
        { toolFolder.getChildFile (installedBundleFromToolFolder),
          "installed beside the tool",
          toolFolderShown + installedBundleFromToolFolder },
        { toolFolder.getChildFile (buildTreeBundle), "its build tree", toolFolderShown + buildTreeBundle },
        { roots.homeDirectory.getChildFile (".vst3").getChildFile (bundleName),
          "per user",
          juce::String ("~/.vst3/") + bundleName },
    };

    for (const auto& folder : roots.systemFolders)
        places.push_back (
            { folder.getChildFile (bundleName), "system-wide", folder.getChildFile (bundleName).getFullPathName() });

    return places;
}

PluginSearchResult findPluginBundle (const PluginSearchRoots& roots)
{
    juce::StringArray searched;

    for (const auto& place : pluginSearchPlaces (roots))
    {
        // A VST3 bundle is a folder here, so a plain file of the same name is passed over and
        // listed as searched.
        if (place.bundle.isDirectory())
            return { place.bundle, {} };

        searched.add (place.bundle.getFullPathName());
    }

    // Only this return sets the error, so an empty error means a bundle was found.
    return { {}, "no Quenvar plug-in found (give one with --plugin); searched " + searched.joinIntoString (", ") };
}

} // namespace quenvar::hosting

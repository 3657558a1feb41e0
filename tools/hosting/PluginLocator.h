#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace quenvar::hosting
{
// The folders a tool that hosts Quenvar searches for the bundle when it is given none.
struct PluginSearchRoots
{
    juce::File executable; // the running program, symbolic links resolved
    juce::File homeDirectory;
    juce::Array<juce::File> systemFolders; // searched last, in this order

    // This process: its executable from /proc/self/exe, $HOME, /usr/local/lib/vst3 and /usr/lib/vst3.
    static PluginSearchRoots ofThisProcess();
};

struct PluginSearchPlace
{
    juce::File bundle;
    // For the help text, the same on every machine and in every build folder.
    juce::String kind;
    juce::String shownAs;
};

// In the order searched: the bundle installed beside the tool (../lib/vst3 from its folder, so
// that a prefix may move), the bundle of the build tree the tool was built in (its artefacts
// folder beside it), the user's ~/.vst3, then each system folder.
std::vector<PluginSearchPlace> pluginSearchPlaces (const PluginSearchRoots& roots);

struct PluginSearchResult
{
    juce::File bundle;  // the first place holding a bundle folder
    juce::String error; // when none does: one line naming every place searched
};

PluginSearchResult findPluginBundle (const PluginSearchRoots& roots);

} // namespace quenvar::hosting

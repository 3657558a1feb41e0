#pragma once

#include "PluginLocator.h"

namespace quenvar::render
{
// The bundle to host: the one given with --plugin (an empty file when none was), else the first
// found where the tool searches.
hosting::PluginSearchResult choosePlugin (const juce::File& givenBundle);

// For --help: the places searched without --plugin, in order, one numbered line each.
juce::String pluginSearchHelp();

// For --version: the tool's version, then the name, version and path of the bundle it would
// host. Fills error (and returns the tool's line alone) when there is no bundle to read.
juce::String versionText (const juce::File& givenBundle, juce::String& error);

} // namespace quenvar::render

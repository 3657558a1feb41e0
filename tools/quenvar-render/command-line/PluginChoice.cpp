#include "command-line/PluginChoice.h"

#include "QuenvarHost.h"
#include "base/PrintedNames.h"

namespace quenvar::render
{
hosting::PluginSearchResult choosePlugin (const juce::File& givenBundle)
{
    if (givenBundle != juce::File())
        return { givenBundle, {} };

    return hosting::findPluginBundle (hosting::PluginSearchRoots::ofThisProcess());
}

juce::String pluginSearchHelp()
{
    juce::String text;
    int number = 0;

    // "N. kind:  path": help2man makes each line a paragraph of the manual page, as long as the
    // line fits in 80 columns; a path wrapped onto a line of its own lands in the entry before.
    for (const auto& place : hosting::pluginSearchPlaces (hosting::PluginSearchRoots::ofThisProcess()))
        text << "  " << ++number << ". " << place.kind << ":  " << place.shownAs << "\n";

    return text;
}

juce::String versionText (const juce::File& givenBundle, juce::String& error)
{
    juce::String text = "quenvar-render " QUENVAR_VERSION "\n";
    const auto chosen = choosePlugin (givenBundle);
    error = chosen.error;

    if (error.isNotEmpty())
        return text;

    if (const auto description = hosting::describeBundle (chosen.bundle, error))
        text << "plug-in: " << description->name << " " << description->version << ", " << printedName (chosen.bundle)
             << "\n";

    return text;
}

} // namespace quenvar::render

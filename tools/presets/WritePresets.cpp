// quenvar-write-presets BUNDLE FOLDER: the render tool's presets as VST3 factory presets, one
// FOLDER/Name.vstpreset each, written by the built bundle itself so that they hold its state
// exactly as a host saves it. Only the ride goes in: a loudness target is the render tool's.
#include "QuenvarHost.h"
#include "command-line/Presets.h"

#include <iostream>

namespace
{
juce::String presetFileName (const quenvar::render::Preset& preset)
{
    const juce::String name (preset.name);
    return name.substring (0, 1).toUpperCase() + name.substring (1) + ".vstpreset";
}

int writePresets (const juce::File& bundle, const juce::File& folder)
{
    juce::String error;
    auto plugin = quenvar::hosting::HostedPlugin::load (bundle, 48000.0, 512, 2, error);

    if (plugin == nullptr)
    {
        std::cerr << "quenvar-write-presets: " << error << std::endl;
        return 1;
    }

    if (! folder.createDirectory())
    {
        std::cerr << "quenvar-write-presets: cannot make " << folder.getFullPathName() << std::endl;
        return 1;
    }

    for (const auto& preset : quenvar::render::presets)
    {
        for (const auto& setting : preset.ride.parameterSettings())
            plugin->setParameter (setting.info->id, setting.value);

        const auto state = quenvar::hosting::vst3Preset (plugin->instance());
        const auto target = folder.getChildFile (presetFileName (preset));

        if (! state.has_value() || ! target.replaceWithData (state->getData(), state->getSize()))
        {
            std::cerr << "quenvar-write-presets: cannot write " << target.getFullPathName() << std::endl;
            return 1;
        }
    }

    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 3)
    {
        std::cerr << "usage: quenvar-write-presets BUNDLE FOLDER" << std::endl;
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    const auto workingDirectory = juce::File::getCurrentWorkingDirectory();
    return writePresets (workingDirectory.getChildFile (argv[1]), workingDirectory.getChildFile (argv[2]));
}

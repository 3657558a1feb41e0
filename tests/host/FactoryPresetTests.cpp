// The factory presets as a host loads them: each .vstpreset the build wrote restores the ride
// of the render tool's preset of that name.
#include "rigs/BuiltBundle.h"

#include "QuenvarHost.h"
#include "command-line/Presets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace
{
// The plug-in's own document in a .vstpreset, which its block holds as text.
std::unique_ptr<juce::XmlElement> documentIn (const juce::MemoryBlock& preset)
{
    const std::string bytes (static_cast<const char*> (preset.getData()), preset.getSize());
    const juce::String endTag ("</Quenvar>");
    const auto begin = bytes.find ("<Quenvar ");
    const auto end = bytes.find (endTag.toStdString());

    if (begin == std::string::npos || end == std::string::npos || end < begin)
        return nullptr;

    return juce::parseXML (
        juce::String::fromUTF8 (bytes.data() + begin, static_cast<int> (end - begin) + endTag.length()));
}

TEST (FactoryPresets, EachPresetFileRestoresItsRideInAHostedInstance)
{
    juce::String error;
    auto plugin = quenvar::hosting::HostedPlugin::load (quenvar::test::builtBundle(), 48000.0, 512, 2, error);
    ASSERT_NE (plugin, nullptr) << error;

    // One instance goes from preset to preset, so every value must come from the file loaded
    // last: neighbouring presets differ, and the first differs from the defaults.
    const auto first = quenvar::render::presets.front().ride.parameterSettings();
    ASSERT_TRUE (std::any_of (first.begin(),
                              first.end(),
                              [] (const auto& setting) { return setting.value != setting.info->defaultValue; }));

    for (const auto& preset : quenvar::render::presets)
    {
        SCOPED_TRACE (preset.name);
        const auto name = juce::String (preset.name);
        const auto file = juce::File (QUENVAR_PRESET_FOLDER)
                              .getChildFile (name.substring (0, 1).toUpperCase() + name.substring (1) + ".vstpreset");
        juce::MemoryBlock contents;
        ASSERT_TRUE (file.loadFileAsData (contents)) << file.getFullPathName();
        ASSERT_TRUE (quenvar::hosting::setVst3Preset (plugin->instance(), contents));

        // Stored as the preset's own numbers ("1.0"), not as the floats the parameters hold them
        // in written out in full ("0.9999999403953552").
        const auto document = documentIn (contents);
        ASSERT_NE (document, nullptr);

        for (const auto& setting : preset.ride.parameterSettings())
        {
            const auto* entry = document->getChildByAttribute ("id", setting.info->id);
            ASSERT_NE (entry, nullptr) << setting.info->id;
            EXPECT_EQ (entry->getStringAttribute ("value").getDoubleValue(),
                       juce::String (setting.value, 0).getDoubleValue())
                << setting.info->id << "=\"" << entry->getStringAttribute ("value") << "\"";
        }

        for (const auto& setting : preset.ride.parameterSettings())
        {
            const auto* parameter = plugin->findParameter (setting.info->id);
            ASSERT_NE (parameter, nullptr);
            EXPECT_NEAR (quenvar::makeRange (*setting.info).convertFrom0to1 (parameter->getValue()),
                         setting.value,
                         setting.info->step / 2)
                << setting.info->id;
        }
    }
}
} // namespace

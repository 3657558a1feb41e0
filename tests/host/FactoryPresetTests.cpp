// The factory presets as a host loads them: each .vstpreset the build wrote restores the ride
// of the render tool's preset of that name, and the plug-in calls back into the host only after
// the host's state call has returned.
#include "rigs/BuiltBundle.h"

#include "QuenvarHost.h"
#include "command-line/Presets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>

namespace
{
juce::File presetFile (const quenvar::render::Preset& preset)
{
    const auto name = juce::String (preset.name);
    return juce::File (QUENVAR_PRESET_FOLDER)
        .getChildFile (name.substring (0, 1).toUpperCase() + name.substring (1) + ".vstpreset");
}

// What JUCE's host passes on to the instance's listeners of the plug-in's calls into the host's
// component handler (restartComponent, setDirty), counted apart while one of the host's state
// calls is running. A host may hold a lock around such a call that its handler takes again:
// Ardour 7 holds one around setComponentState when it loads a preset, and a restart requested
// from inside that call waits for ever.
class HandlerCalls final : public juce::AudioProcessorListener
{
public:
    explicit HandlerCalls (juce::AudioPluginInstance& instanceIn) : instance (instanceIn)
    {
        instance.addListener (this);
    }

    ~HandlerCalls() override
    {
        instance.removeListener (this);
    }

    void duringStateCall (const std::function<void()>& stateCall)
    {
        insideStateCall = true;
        stateCall();
        insideStateCall = false;
    }

    int insideCount() const noexcept
    {
        return inside;
    }

    // Runs the host's message loop until the plug-in has told the host of the change, for at
    // most five seconds.
    bool arriveAfterwards()
    {
        for (int i = 0; i < 500 && after == 0; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

        return after > 0;
    }

private:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override
    {
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override
    {
        ++(insideStateCall ? inside : after);
    }

    juce::AudioPluginInstance& instance;
    std::atomic<bool> insideStateCall { false };
    std::atomic<int> inside { 0 };
    std::atomic<int> after { 0 };
};

TEST (FactoryPresets, EachPresetFileRestoresItsRideInAHostedInstanceAndTellsTheHostAfterTheCall)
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
        juce::MemoryBlock contents;
        ASSERT_TRUE (presetFile (preset).loadFileAsData (contents)) << presetFile (preset).getFullPathName();

        HandlerCalls calls { plugin->instance() };
        calls.duringStateCall ([&] { EXPECT_TRUE (quenvar::hosting::setVst3Preset (plugin->instance(), contents)); });
        EXPECT_EQ (calls.insideCount(), 0);
        ASSERT_TRUE (calls.arriveAfterwards());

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

// A project's saved state, restored into a fresh instance as when a session is opened.
TEST (FactoryPresets, ASavedStateRestoresWithoutCallingIntoTheHostDuringTheCall)
{
    juce::String error;
    auto source = quenvar::hosting::HostedPlugin::load (quenvar::test::builtBundle(), 48000.0, 512, 2, error);
    ASSERT_NE (source, nullptr) << error;
    ASSERT_TRUE (source->setParameter ("hold", -70.0f));
    const auto saved = source->getState();

    auto restored = quenvar::hosting::HostedPlugin::load (quenvar::test::builtBundle(), 48000.0, 512, 2, error);
    ASSERT_NE (restored, nullptr) << error;

    HandlerCalls calls { restored->instance() };
    calls.duringStateCall ([&] { restored->setState (saved); });
    EXPECT_EQ (calls.insideCount(), 0);
    EXPECT_TRUE (calls.arriveAfterwards());
    EXPECT_EQ (restored->findParameter ("hold")->getValue(), source->findParameter ("hold")->getValue());
}
} // namespace

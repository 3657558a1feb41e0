// libFuzzer target: the built bundle hosted through juce::VST3PluginFormat, as a DAW hosts it.
// Each input is the component state a host hands to IComponent::setState, and then to the
// controller's setComponentState, when it loads a project. Whatever the bytes, the instance
// must save a state of its own that passes the plug-in's check and reads back to the same bytes,
// hold legal values, keep its gain within its Range and process finite audio; bytes that neither
// the plug-in nor the wrapper can take change nothing.

#include "rigs/BuiltBundle.h"
#include "rigs/HostedComponentState.h"

#include <cstdlib>
#include <iostream>

namespace
{
constexpr std::string_view privateDataMark { "JUCEPrivateData" };

struct FuzzedHost
{
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    std::unique_ptr<quenvar::hosting::HostedPlugin> plugin;
    juce::MemoryBlock knownState;
    juce::Random random { 1 };

    FuzzedHost()
    {
        juce::String error;
        plugin = quenvar::hosting::HostedPlugin::load (quenvar::test::builtBundle(), 48000.0, 64, 2, error);

        if (plugin == nullptr)
        {
            std::cerr << error << std::endl;
            std::abort();
        }

        plugin->setParameter ("min", -31.5f);
        plugin->setParameter ("range", 9.0f);
        plugin->instance().getBypassParameter()->setValue (1.0f);
        knownState = plugin->getState();
    }
};

[[noreturn]] void fail (const juce::String& what)
{
    std::cerr << what << std::endl;
    std::abort();
}

bool endsWithPrivateDataMark (const std::uint8_t* data, std::size_t size)
{
    return size >= privateDataMark.size() &&
           std::memcmp (data + size - privateDataMark.size(), privateDataMark.data(), privateDataMark.size()) == 0;
}

double rangeDbOf (quenvar::hosting::HostedPlugin& plugin)
{
    for (const auto& info : quenvar::floatParameters)
        if (std::string_view (info.id) == quenvar::ParameterIds::range)
            return quenvar::makeRange (info).convertFrom0to1 (plugin.findParameter (info.id)->getValue());

    fail ("no range parameter");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static FuzzedHost host;
    auto& plugin = *host.plugin;

    // Every input starts from the same instance, so that a finding replays on its own.
    plugin.setState (host.knownState);
    const auto before = quenvar::test::hostedValuesOf (plugin);

    plugin.setState (quenvar::test::withComponentState (host.knownState, juce::MemoryBlock (data, size)));
    const auto after = quenvar::test::hostedValuesOf (plugin);

    if (! before.has_value() || ! after.has_value())
        fail ("the instance no longer saves a readable state of its own");

    if (quenvar::test::hasBrokenContainerFrame (data, size) && ! endsWithPrivateDataMark (data, size) &&
        (after->hostValues != before->hostValues || after->gainDb != before->gainDb))
        fail ("bytes that nothing can read changed the instance");

    for (size_t i = 0; i < after->hostValues.size(); ++i)
        if (! (after->hostValues[i] >= 0.0f && after->hostValues[i] <= 1.0f))
            fail (juce::String (quenvar::test::hostedValueName (i)) + " is outside its range");

    if (! (std::abs (after->gainDb) <= rangeDbOf (plugin)))
        fail ("the restored gain " + juce::String (after->gainDb) + " dB lies beyond the Range");

    const auto saved = plugin.getState();
    if (! quenvar::test::passesTheStateCheck (quenvar::test::componentState (saved)))
        fail ("the instance saves a block that the plug-in's own check refuses");

    plugin.setState (saved);
    if (plugin.getState() != saved)
        fail ("the instance does not read its own save back to the same bytes");

    host.random.setSeed (static_cast<juce::int64> (size));
    if (! quenvar::test::processesFiniteAudio (plugin.instance(), host.random, 32))
        fail ("the audio is no longer finite");

    return 0;
}

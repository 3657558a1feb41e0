/*
 * Loads a VST3 bundle, runs audio through it and moves parameters and state in and out. Loading
 * reads the bundle's description, creates an instance from it, switches that to offline work and
 * then prepares it; a failure at any step ends the load with a message. The prepared flag pairs
 * each successful preparation with one release, whether by the next preparation or by the
 * destructor. Parameters are found by the hashed form of their ID, and presets pass through a
 * visitor that reaches the VST3 client.
 */
#include "QuenvarHost.h"

namespace quenvar::hosting
{
juce::String vst3ParameterIdFor (const juce::String& parameterId)
{
    // The hash is signed, so it is made unsigned before the top bit is cleared: a hash of -1
    // becomes 0xffffffff, then 0x7fffffff, and is returned as "2147483647".
    const auto hash = static_cast<juce::uint32> (parameterId.hashCode()) & 0x7fffffffu;
    return juce::String (hash);
}

namespace
{
    // Runs action on the instance's VST3 client, if it has one.
    template <typename Action>
    void visitVst3Client (juce::AudioPluginInstance& instance, Action&& action)
    {
        struct Visitor : juce::ExtensionsVisitor
        {
            explicit Visitor (Action& toRun) : run (toRun)
            {
            }

            // JUCE calls this only for a VST3 instance; for other formats the base class's empty
            // handlers run and the action never does.
            void visitVST3Client (const VST3Client& client) override
            {
                run (client);
            }

            // A reference is enough, as the visitor does not outlive the getExtensions call that
            // uses it.
            Action& run;
        };

        Visitor visitor (action);
        instance.getExtensions (visitor);
    }
} // namespace

std::optional<juce::MemoryBlock> vst3Preset (juce::AudioPluginInstance& instance)
{
    // Stays empty when the action is never run, which is how an instance without a VST3 client is
    // reported.
    std::optional<juce::MemoryBlock> preset;
    visitVst3Client (instance,
                     [&preset] (const juce::ExtensionsVisitor::VST3Client& client) { preset = client.getPreset(); });
    return preset;
}

bool setVst3Preset (juce::AudioPluginInstance& instance, const juce::MemoryBlock& preset)
{
    auto set = false;
    visitVst3Client (instance,
                     [&] (const juce::ExtensionsVisitor::VST3Client& client) { set = client.setPreset (preset); });
    return set;
}

std::optional<juce::PluginDescription> describeBundle (const juce::File& bundle, juce::String& errorMessage)
{
    // Checked before scanning, since a missing path would otherwise be reported as a plug-in that
    // does not load.
    if (! bundle.exists())
    {
        errorMessage = "no such plug-in: " + bundle.getFullPathName();
        return std::nullopt;
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());

    if (types.isEmpty())
    {
        errorMessage = "not a loadable VST3 plug-in: " + bundle.getFullPathName();
        return std::nullopt;
    }

    // Returned as a copy, because the array deletes its descriptions on return. Of several types
    // in one bundle, the first is taken.
    return *types[0];
}

std::unique_ptr<HostedPlugin> HostedPlugin::load (const juce::File& bundle,
                                                  double sampleRateHz,
                                                  int blockSize,
                                                  int numChannels,
                                                  juce::String& errorMessage)
{
    const auto description = describeBundle (bundle, errorMessage);

    if (! description.has_value())
        return nullptr;

    juce::VST3PluginFormat format;
    auto plugin = format.createInstanceFromDescription (*description, sampleRateHz, blockSize, errorMessage);

    if (plugin == nullptr)
    {
        // The right-hand side is built before the assignment, so the format's own reason is kept
        // behind the prefix; the path stands in when it gave none.
        errorMessage = "the plug-in could not be instantiated: " +
                       (errorMessage.isNotEmpty() ? errorMessage : bundle.getFullPathName());
        return nullptr;
    }

    // The constructor is private, so std::make_unique cannot call it.
    std::unique_ptr<HostedPlugin> hosted (new HostedPlugin (std::move (plugin), *description));

    // A host rendering a file works offline: the plug-in may take as long as it needs.
    hosted->plugin->setNonRealtime (true);

    // On refusal the new object is destroyed here with prepared still false, so nothing is
    // released.
    if (! hosted->prepare (sampleRateHz, blockSize, numChannels, errorMessage))
        return nullptr;

    return hosted;
}

bool HostedPlugin::prepare (double sampleRateHz, int blockSize, int numChannels, juce::String& errorMessage)
{
    const auto channelSet = juce::AudioChannelSet::canonicalChannelSet (numChannels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channelSet);
    layout.outputBuses.add (channelSet);

    if (prepared)
        plugin->releaseResources();

    // Cleared before the layout is tried: after a refusal the destructor must not release a second
    // time, and no block may be processed until a later prepare succeeds.
    prepared = false;

    if (! plugin->setBusesLayout (layout))
    {
        errorMessage = "the plug-in refuses " + channelSet.getDescription() + " in and out";
        return false;
    }

    plugin->prepareToPlay (sampleRateHz, blockSize);
    prepared = true;
    return true;
}

HostedPlugin::HostedPlugin (std::unique_ptr<juce::AudioPluginInstance> instanceToHost,
                            const juce::PluginDescription& descriptionOfInstance)
    : plugin (std::move (instanceToHost)), pluginDescription (descriptionOfInstance)
{
}

HostedPlugin::~HostedPlugin()
{
    // Runs in the destructor's body, while the plugin member still exists.
    if (prepared)
        plugin->releaseResources();
}

juce::AudioProcessorParameter* HostedPlugin::findParameter (const juce::String& parameterId) const
{
    const auto wanted = vst3ParameterIdFor (parameterId);

    // Parameters that carry no ID fail the cast and are skipped.
    for (auto* parameter : plugin->getParameters())
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            if (withId->getParameterID() == wanted)
                return parameter;

    return nullptr;
}

bool HostedPlugin::setParameterNormalised (const juce::String& parameterId, float normalisedValue)
{
    auto* parameter = findParameter (parameterId);

    if (parameter == nullptr)
        return false;

    // Passed on without clamping, so the caller keeps it within 0 to 1.
    parameter->setValue (normalisedValue);
    return true;
}

bool HostedPlugin::setParameter (const juce::String& parameterId, float valueInOwnUnit)
{
    auto* parameter = findParameter (parameterId);

    if (parameter == nullptr)
        return false;

    // getValueForText gives the normalised value that setValue expects, so the plug-in's own range
    // and curve apply.
    parameter->setValue (parameter->getValueForText (juce::String (valueInOwnUnit)));
    return true;
}

void HostedPlugin::process (juce::AudioBuffer<float>& buffer)
{
    // A plug-in may write MIDI into this buffer, which would otherwise come back as input with the
    // next block.
    noMidi.clear();
    plugin->processBlock (buffer, noMidi);
}

juce::MemoryBlock HostedPlugin::getState()
{
    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    return state;
}

void HostedPlugin::setState (const juce::MemoryBlock& state)
{
    // Takes the form getState returns; a .vstpreset goes through setVst3Preset instead.
    plugin->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
}

} // namespace quenvar::hosting

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

namespace quenvar::hosting
{
// The VST3 parameter ID that JUCE's VST3 wrapper derives from a parameter ID string: its
// default (non-legacy) scheme, the string's hash with the top bit cleared. Hosts store these.
juce::String vst3ParameterIdFor (const juce::String& parameterId);

// What a bundle's factory tells a host (name, version, ...), read without creating an instance.
// Returns nothing and fills errorMessage when the bundle is missing or holds no VST3 plug-in.
std::optional<juce::PluginDescription> describeBundle (const juce::File& bundle, juce::String& errorMessage);

// The instance's state as a .vstpreset file holds it, and the state set from one, through the
// VST3 client that JUCE's host wraps it in. Nothing, or false, for a plug-in of another format.
std::optional<juce::MemoryBlock> vst3Preset (juce::AudioPluginInstance& instance);
bool setVst3Preset (juce::AudioPluginInstance& instance, const juce::MemoryBlock& preset);

// A plug-in loaded from a VST3 bundle through juce::VST3PluginFormat, as a DAW loads one:
// scan the bundle, create an instance from the description, set the bus layout, prepare.
class HostedPlugin
{
public:
    // Returns nullptr and fills errorMessage when the bundle does not load or refuses the
    // layout. numChannels is 1 (mono in and out) or 2 (stereo in and out).
    static std::unique_ptr<HostedPlugin>
    load (const juce::File& bundle, double sampleRateHz, int blockSize, int numChannels, juce::String& errorMessage);

    ~HostedPlugin();

    juce::AudioPluginInstance& instance() noexcept
    {
        return *plugin;
    }
    const juce::PluginDescription& description() const noexcept
    {
        return pluginDescription;
    }

    // Sets the plug-in up again, for another file: releases it, sets the layout, prepares it.
    // Returns false and fills errorMessage when it refuses the layout.
    bool prepare (double sampleRateHz, int blockSize, int numChannels, juce::String& errorMessage);

    // The host-side parameter for a plug-in parameter ID string, or nullptr.
    juce::AudioProcessorParameter* findParameter (const juce::String& parameterId) const;

    // Both return false when there is no such parameter.
    bool setParameterNormalised (const juce::String& parameterId, float normalisedValue);
    // The value in the parameter's own unit (dB, s, ms), converted by the plug-in itself from
    // its text, as when a user types a value into the host's parameter list.
    bool setParameter (const juce::String& parameterId, float valueInOwnUnit);

    // Processes one block in place; its length must not exceed the block size given to load.
    void process (juce::AudioBuffer<float>& buffer);

    juce::MemoryBlock getState();
    void setState (const juce::MemoryBlock& state);

private:
    HostedPlugin (std::unique_ptr<juce::AudioPluginInstance>, const juce::PluginDescription&);

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::PluginDescription pluginDescription;
    juce::MidiBuffer noMidi;
    bool prepared = false;
};

} // namespace quenvar::hosting

#pragma once

#include "render/RenderOptions.h"
#include "base/StreamInfo.h"
#include "processor/RiderEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace quenvar::hosting
{
class HostedPlugin;
}

namespace quenvar::render
{
// The bundle that rendered the file, as its factory names it.
struct PluginIdentity
{
    juce::String name;
    juce::String version;
    juce::File bundle;
};

// The processing stage: changes each block in place, in order.
class BlockProcessor
{
public:
    virtual ~BlockProcessor() = default;

    // The block is at most as long as the block size the stage was made for.
    virtual void process (juce::AudioBuffer<float>& block) = 0;

    // How many samples the output lags the input; the pipeline lines them up again.
    virtual int latencySamples() const
    {
        return 0;
    }
};

// The Quenvar bundle hosted as a DAW hosts it, set up from the options: the start state, then
// the parameters given.
class PluginStage : public BlockProcessor
{
public:
    // Loads and prepares the bundle; throws Failure when it does not load or is not Quenvar.
    // From any thread: what JUCE's VST3 host does on the message thread is done there, so
    // from another thread the message loop must be running.
    PluginStage (const RenderOptions& options, const StreamInfo& stream);
    ~PluginStage() override;

    // Sets the same instance up for another file, as if it had just been loaded for it: a
    // fresh state (or the options' start state), then the options' parameters.
    void restart (const RenderOptions& options, const StreamInfo& stream);

    void process (juce::AudioBuffer<float>& block) override;

    // The values the plug-in holds after the state and the options, in their own units.
    const RiderSettings& settings() const
    {
        return riderSettings;
    }

    // The bundle's name, version and place.
    PluginIdentity identity() const;

    // The plug-in's state as it is now.
    juce::MemoryBlock state();

private:
    void setUp (const RenderOptions& options);

    std::unique_ptr<hosting::HostedPlugin> plugin;
    juce::MemoryBlock freshState; // as loaded, before any state or option
    RiderSettings riderSettings;
};

// Writes a state of the plug-in, atomically; throws Failure when it cannot.
void writeState (const juce::MemoryBlock& state, const juce::File& target);

juce::String describeSettings (const RiderSettings& settings);

} // namespace quenvar::render

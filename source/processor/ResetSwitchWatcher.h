#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace quenvar
{
// Remembers that the reset switch was pulsed on within a change gesture, as the editor's button
// does, even when it went back off before the audio thread looked at its value. Changes outside
// a gesture (host automation, a state restore) reach the rider as the value a block reads, and
// only a block that reads the switch on after one that read it off resets.
// Lock-free: the parameter's listeners may be called on the audio thread by host automation.
class ResetSwitchWatcher : private juce::AudioProcessorParameter::Listener
{
public:
    explicit ResetSwitchWatcher (juce::AudioProcessorParameter& resetParameter);
    ~ResetSwitchWatcher() override;

    // True once for every switch-on within a gesture since the last call.
    bool takeRequest() noexcept;

private:
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;

    juce::AudioProcessorParameter& parameter;
    std::atomic<bool> lastSeenOn;
    std::atomic<bool> inGesture { false };
    std::atomic<bool> requested { false };

    JUCE_DECLARE_NON_COPYABLE (ResetSwitchWatcher)
};

} // namespace quenvar

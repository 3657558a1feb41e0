#include "processor/ResetSwitchWatcher.h"

namespace quenvar
{
namespace
{
    bool isOn (float normalisedValue) noexcept
    {
        return normalisedValue > 0.5f;
    }
} // namespace

ResetSwitchWatcher::ResetSwitchWatcher (juce::AudioProcessorParameter& resetParameter)
    : parameter (resetParameter), lastSeenOn (isOn (resetParameter.getValue()))
{
    parameter.addListener (this);
}

ResetSwitchWatcher::~ResetSwitchWatcher()
{
    parameter.removeListener (this);
}

bool ResetSwitchWatcher::takeRequest() noexcept
{
    return requested.exchange (false);
}

void ResetSwitchWatcher::parameterValueChanged (int, float newValue)
{
    // Setting the value it already has (a restore with the switch on) is no new switch-on.
    const auto nowOn = isOn (newValue);
    const auto wasOn = lastSeenOn.exchange (nowOn);

    if (nowOn && ! wasOn && inGesture.load())
        requested.store (true);
}

void ResetSwitchWatcher::parameterGestureChanged (int, bool gestureIsStarting)
{
    inGesture.store (gestureIsStarting);
}

} // namespace quenvar

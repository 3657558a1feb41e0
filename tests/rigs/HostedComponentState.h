#pragma once

// The component state inside the block that JUCE's VST3 host saves, and what a hosted instance
// shows of itself: shared by the host-level state tests and the host-state fuzzer.

#include "QuenvarHost.h"
#include "rigs/StateTestSupport.h"

#include <optional>

namespace quenvar::test
{
// The host's block is an XML document whose "IComponent" element holds, in base64, the bytes
// that went through IComponent::getState: the plug-in's own block followed by the wrapper's
// private data.
inline juce::MemoryBlock componentState (const juce::MemoryBlock& hostState)
{
    const auto hostXml =
        juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize()));
    juce::MemoryBlock component;

    if (hostXml != nullptr)
        if (auto* element = hostXml->getChildByName ("IComponent"))
            component.fromBase64Encoding (element->getAllSubText());

    return component;
}

// The host's block with other component bytes, which the host hands to IComponent::setState
// and to the controller's setComponentState when it restores the block.
inline juce::MemoryBlock withComponentState (const juce::MemoryBlock& hostState, const juce::MemoryBlock& component)
{
    auto hostXml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize()));
    jassert (hostXml != nullptr);

    if (auto* element = hostXml->getChildByName ("IComponent"))
    {
        element->deleteAllTextElements();
        element->addTextElement (component.toBase64Encoding());
    }

    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*hostXml, result);
    return result;
}

// What a host sees of an instance: its seven parameters and the bypass switch as normalised
// values, and the gain that its saved state carries.
struct HostedValues
{
    std::array<float, 8> hostValues {};
    double gainDb = 0.0;
};

inline std::optional<HostedValues> hostedValuesOf (quenvar::hosting::HostedPlugin& plugin)
{
    HostedValues values;

    for (size_t i = 0; i < allParameterIds.size(); ++i)
        values.hostValues[i] = plugin.findParameter (allParameterIds[i])->getValue();

    values.hostValues.back() = plugin.instance().getBypassParameter()->getValue();

    const auto component = componentState (plugin.getState());
    const auto document =
        juce::AudioProcessor::getXmlFromBinary (component.getData(), static_cast<int> (component.getSize()));

    if (document == nullptr || document->getTagName() != "Quenvar" || ! document->hasAttribute ("gainDb"))
        return std::nullopt;

    values.gainDb = document->getDoubleAttribute ("gainDb");
    return values;
}

// The name of the value at an index of HostedValues::hostValues.
inline const char* hostedValueName (size_t index)
{
    return index < allParameterIds.size() ? allParameterIds[index] : "bypass";
}

// Empty when each value of after is the one of saved or of before; otherwise the first that
// is neither.
inline std::optional<juce::String>
valueNeitherSavedNorKept (const HostedValues& after, const HostedValues& saved, const HostedValues& before)
{
    for (size_t i = 0; i < after.hostValues.size(); ++i)
        if (after.hostValues[i] != saved.hostValues[i] && after.hostValues[i] != before.hostValues[i])
            return juce::String (hostedValueName (i)) + " = " + juce::String (after.hostValues[i]);

    if (after.gainDb != saved.gainDb && after.gainDb != before.gainDb)
        return "gainDb = " + juce::String (after.gainDb);

    return std::nullopt;
}

} // namespace quenvar::test

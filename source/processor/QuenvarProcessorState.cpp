// Saving and restoring the instance: the seven parameters and the rider's gain.

#include "processor/Parameters.h"
#include "processor/QuenvarProcessor.h"

#include <cmath>
#include <string_view>

namespace
{
const juce::Identifier gainDbProperty { "gainDb" };

// The attribute under which the parameter tree keeps each parameter's value.
const juce::Identifier parameterValueProperty { "value" };

constexpr float widestRangeDb()
{
    for (const auto& spec : quenvar::floatParameters)
        if (std::string_view (spec.id) == quenvar::ParameterIds::range)
            return spec.end;

    return 0.0f;
}

static_assert (widestRangeDb() > 0.0f);

bool isFiniteNumber (const juce::var& value)
{
    return std::isfinite (static_cast<double> (value));
}

// A text that reads as "nan" or "inf" must not reach the audio path, and a gain far beyond any
// range would make the first ramp of the next block overflow before the rider limits it.
double restorableGainDb (const juce::var& savedGainDb)
{
    if (! isFiniteNumber (savedGainDb))
        return 0.0;

    const auto limitDb = static_cast<double> (widestRangeDb());
    return juce::jlimit (-limitDb, limitDb, static_cast<double> (savedGainDb));
}

// The parameter objects pass a value that is not a number straight through their range
// clamps; without its value the parameter tree gives such a parameter its default.
void forgetUnreadableParameterValues (juce::ValueTree& state)
{
    for (auto child : state)
        if (child.hasProperty (parameterValueProperty) && ! isFiniteNumber (child[parameterValueProperty]))
            child.removeProperty (parameterValueProperty, nullptr);
}
} // namespace

void QuenvarProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    state.setProperty (gainDbProperty, currentGainDb.load(), nullptr);

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void QuenvarProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType().toString()))
        return;

    auto state = juce::ValueTree::fromXml (*xml);
    forgetUnreadableParameterValues (state);

    currentGainDb.store (restorableGainDb (state[gainDbProperty]));
    parameters.replaceState (state);
}

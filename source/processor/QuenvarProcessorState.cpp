// Saving and restoring the instance: the seven parameters and the rider's gain.

#include "processor/Parameters.h"
#include "processor/QuenvarProcessor.h"
#include "processor/XmlContainerCheck.h"

#include <cmath>

namespace
{
const juce::Identifier gainDbProperty { "gainDb" };

// The attributes under which the parameter tree keeps each parameter's ID and value.
const juce::Identifier parameterIdProperty { "id" };
const juce::Identifier parameterValueProperty { "value" };

bool isFiniteNumber (const juce::var& value)
{
    return std::isfinite (static_cast<double> (value));
}

// The Range setting that restoring the tree leaves: the parameter tree takes the last entry for
// an ID, and the default for an entry without a value or a missing entry; the parameter then
// limits the value and snaps it to its steps.
double restoredRangeDb (const juce::ValueTree& state, juce::AudioProcessorValueTreeState& parameters)
{
    auto* range = parameters.getParameter (quenvar::ParameterIds::range);
    const juce::var defaultRangeDb { range->convertFrom0to1 (range->getDefaultValue()) };
    auto rangeDb = defaultRangeDb;

    for (const auto& child : state)
        if (child[parameterIdProperty].toString() == quenvar::ParameterIds::range)
            rangeDb = child.getProperty (parameterValueProperty, defaultRangeDb);

    return range->convertFrom0to1 (range->convertTo0to1 (static_cast<float> (rangeDb)));
}

// A text that reads as "nan" or "inf" must not reach the audio path. A saved gain never lies
// beyond the Range saved with it, and one that does would reach the output through the first
// ramp of the next block before the rider limits it.
double restorableGainDb (const juce::var& savedGainDb, double rangeDb)
{
    if (! isFiniteNumber (savedGainDb))
        return 0.0;

    return juce::jlimit (-rangeDb, rangeDb, static_cast<double> (savedGainDb));
}

// The parameter objects pass a value that is not a number straight through their range
// clamps, so such a value is read as missing and the parameter takes its default. The default
// is written into the tree, so that the next save carries a value for every parameter.
void replaceUnreadableParameterValues (juce::ValueTree& state, juce::AudioProcessorValueTreeState& parameters)
{
    for (auto child : state)
    {
        auto* parameter = parameters.getParameter (child[parameterIdProperty].toString());

        if (parameter != nullptr && child.hasProperty (parameterValueProperty) &&
            ! isFiniteNumber (child[parameterValueProperty]))
        {
            const auto defaultValue = parameter->convertFrom0to1 (parameter->getDefaultValue());
            child.setProperty (parameterValueProperty, defaultValue, nullptr);
        }
    }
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
    if (! quenvar::xmlContainerIsSafeToRead (data, sizeInBytes))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    // XML tags are case-sensitive; the framework's own tag test is not.
    if (xml == nullptr || xml->getTagName() != parameters.state.getType().toString())
        return;

    auto state = juce::ValueTree::fromXml (*xml);
    replaceUnreadableParameterValues (state, parameters);

    currentGainDb.store (restorableGainDb (state[gainDbProperty], restoredRangeDb (state, parameters)));
    parameters.replaceState (state);
}

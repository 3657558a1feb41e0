// Saving and restoring the instance: the seven parameters and the rider's gain.

#include "processor/Parameters.h"
#include "processor/QuenvarProcessor.h"
#include "processor/SavedStateForm.h"

#include <cmath>

namespace
{
constexpr const char* rootTag = "Quenvar";
constexpr const char* gainDbName = "gainDb";
// The parameter tree's entry for a parameter, and the attributes under which it keeps the
// parameter's ID and value.
constexpr const char* parameterEntryTag = "PARAM";
constexpr const char* parameterIdName = "id";
constexpr const char* parameterValueName = "value";

const juce::Identifier gainDbProperty { gainDbName };
const juce::Identifier parameterEntryType { parameterEntryTag };
const juce::Identifier parameterIdProperty { parameterIdName };
const juce::Identifier parameterValueProperty { parameterValueName };

bool isFiniteNumber (const juce::var& value)
{
    return std::isfinite (static_cast<double> (value));
}

// The value a parameter takes from a saved tree, as the parameter tree restores it: from the
// last entry for its ID, and the default for an entry without a value or for no entry. A value
// that is not a finite number restores the default too, since the parameter objects would pass
// it straight through their range clamps. The parameter then limits the value and snaps it to
// its steps.
float restoredValue (const juce::ValueTree& saved, const juce::RangedAudioParameter& parameter)
{
    const auto& range = parameter.getNormalisableRange();
    const auto defaultValue = static_cast<double> (parameter.convertFrom0to1 (parameter.getDefaultValue()));
    auto value = defaultValue;

    for (const auto& entry : saved)
    {
        if (entry[parameterIdProperty].toString() == parameter.paramID)
        {
            const auto& savedValue = entry[parameterValueProperty];
            value = entry.hasProperty (parameterValueProperty) && isFiniteNumber (savedValue)
                        ? juce::jlimit (static_cast<double> (range.start),
                                        static_cast<double> (range.end),
                                        static_cast<double> (savedValue))
                        : defaultValue;
        }
    }

    return parameter.convertFrom0to1 (parameter.convertTo0to1 (static_cast<float> (value)));
}

// A text that reads as "nan" or "inf" must not reach the audio path. A saved gain never lies
// beyond the Range saved with it, and one that does would reach the output through the first
// ramp of the next block before the rider limits it. The framework writes a double with 15 to
// 16 significant digits, so the gain is taken as its own text reads back: a saved text of more
// digits would otherwise save as another text, and that text as yet another.
double restorableGainDb (const juce::var& savedGainDb, double rangeDb)
{
    if (! isFiniteNumber (savedGainDb))
        return 0.0;

    const juce::var limitedDb { juce::jlimit (-rangeDb, rangeDb, static_cast<double> (savedGainDb)) };
    return limitedDb.toString().getDoubleValue();
}

// What a restore takes from a saved tree: only what the next save writes again, so that a
// damaged block cannot leave a state behind that no longer reads back. That is the gain and one
// entry for each parameter with the value it takes, in the parameter tree's own order (by ID);
// entries of other IDs are dropped.
juce::ValueTree restorableState (const juce::ValueTree& saved, juce::AudioProcessorValueTreeState& parameters)
{
    juce::StringArray ids;

    for (const auto& info : quenvar::floatParameters)
        ids.add (info.id);

    ids.add (quenvar::ParameterIds::reset);
    ids.sort (false);

    juce::ValueTree restored { parameters.state.getType() };

    for (const auto& id : ids)
    {
        const auto value = restoredValue (saved, *parameters.getParameter (id));
        restored.appendChild (
            { parameterEntryType, { { parameterIdProperty, id }, { parameterValueProperty, value } } },
            nullptr);
    }

    const auto rangeDb = restoredValue (saved, *parameters.getParameter (quenvar::ParameterIds::range));
    restored.setProperty (gainDbProperty, restorableGainDb (saved[gainDbProperty], rangeDb), nullptr);
    return restored;
}
} // namespace

const quenvar::XmlDocumentForm& quenvar::savedStateForm()
{
    static const XmlDocumentForm form { rootTag,
                                        { gainDbName },
                                        { parameterEntryTag },
                                        { parameterIdName, parameterValueName } };
    return form;
}

void QuenvarProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    state.setProperty (gainDbProperty, currentGainDb.load(), nullptr);

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void QuenvarProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (! quenvar::xmlContainerHoldsDocument (data, sizeInBytes, quenvar::savedStateForm()))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr)
        return;

    const auto restored = restorableState (juce::ValueTree::fromXml (*xml), parameters);
    currentGainDb.store (restored[gainDbProperty]);
    parameters.replaceState (restored);
}

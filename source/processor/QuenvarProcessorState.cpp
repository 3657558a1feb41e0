// Saving and restoring the instance: the seven parameters and the rider's gain.

#include "processor/Parameters.h"
#include "processor/QuenvarProcessor.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace
{
const juce::Identifier gainDbProperty { "gainDb" };

// The attributes under which the parameter tree keeps each parameter's ID and value.
const juce::Identifier parameterIdProperty { "id" };
const juce::Identifier parameterValueProperty { "value" };

// The text part of the framework's container, as its reader takes it: from byte 8, no longer
// than the length field and the block allow, up to the first zero byte.
std::string_view containerText (const void* data, int sizeInBytes)
{
    constexpr int headerBytes = 8;

    if (data == nullptr || sizeInBytes <= headerBytes)
        return {};

    const auto declaredBytes = static_cast<int> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));
    const auto* text = static_cast<const char*> (data) + headerBytes;
    const auto availableBytes = static_cast<size_t> (juce::jlimit (0, sizeInBytes - headerBytes, declaredBytes));

    return { text, static_cast<size_t> (std::find (text, text + availableBytes, '\0') - text) };
}

// The framework's XML reader fails on some text that no saved state of ours contains: it loops
// for ever, growing a string, on text that is not valid UTF-8 and on a processing instruction
// inside an element that text follows; it reads past the end of text that stops inside a
// character reference; and it recurses without end on a self-referencing entity of a document
// type declaration. Such text is taken as unreadable. A document of ours is valid UTF-8, has no
// document type and no processing instruction beyond its leading XML declaration, and ends with
// the '>' of its root element, maybe followed by white space.
bool xmlReaderCanTake (std::string_view text)
{
    constexpr std::string_view whiteSpace { " \t\r\n" };

    if (! juce::CharPointer_UTF8::isValidString (text.data(), static_cast<int> (text.size())))
        return false;

    const auto lastVisible = text.find_last_not_of (whiteSpace);

    if (lastVisible == std::string_view::npos)
        return true; // the framework's reader refuses empty text by itself

    if (text[lastVisible] != '>' || text.find ("<!DOCTYPE") != std::string_view::npos)
        return false;

    auto body = text.substr (text.find_first_not_of (whiteSpace));

    if (body.substr (0, 5) == "<?xml")
    {
        const auto declarationEnd = body.find ("?>");

        if (declarationEnd == std::string_view::npos)
            return false;

        body.remove_prefix (declarationEnd + 2);
    }

    return body.find ("<?") == std::string_view::npos;
}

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
    if (! xmlReaderCanTake (containerText (data, sizeInBytes)))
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

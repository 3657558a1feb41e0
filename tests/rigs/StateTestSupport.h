#pragma once

// Helpers shared by the saved-state tests and the state fuzzer.

#include "rigs/ParameterAccess.h"
#include "processor/SavedStateForm.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <optional>
#include <ostream>

namespace quenvar::test
{
inline constexpr double widestRangeDb = 30.0;

// Everything a saved state carries: the seven parameters in host order and the rider's gain.
struct InstanceValues
{
    std::array<float, 7> parameterValues {};
    double gainDb = 0.0;

    bool operator== (const InstanceValues& other) const
    {
        return parameterValues == other.parameterValues && gainDb == other.gainDb;
    }

    bool operator!= (const InstanceValues& other) const
    {
        return ! operator== (other);
    }
};

// The framework writes a double as text with 15 to 16 significant digits, so a gain that went
// through a saved state may differ from the original in its last bits.
inline bool sameAfterSaving (const InstanceValues& restored, const InstanceValues& original)
{
    return restored.parameterValues == original.parameterValues &&
           std::abs (restored.gainDb - original.gainDb) <= 1e-13 * std::max (1.0, std::abs (original.gainDb));
}

inline std::ostream& operator<< (std::ostream& stream, const InstanceValues& values)
{
    stream << std::setprecision (10);

    for (size_t i = 0; i < values.parameterValues.size(); ++i)
        stream << allParameterIds[i] << "=" << values.parameterValues[i] << " ";

    return stream << "gainDb=" << values.gainDb;
}

inline InstanceValues valuesOf (QuenvarProcessor& processor)
{
    InstanceValues values;

    for (size_t i = 0; i < allParameterIds.size(); ++i)
        values.parameterValues[i] = processor.parameters.getRawParameterValue (allParameterIds[i])->load();

    values.gainDb = processor.currentGainDb.load();
    return values;
}

inline void applyValues (QuenvarProcessor& processor, const InstanceValues& values)
{
    for (size_t i = 0; i < allParameterIds.size(); ++i)
        setParameter (processor, allParameterIds[i], values.parameterValues[i]);

    processor.currentGainDb.store (values.gainDb);
}

// The values as an instance holds them once they have been snapped to the parameters' grids.
inline InstanceValues storedForm (const InstanceValues& values)
{
    QuenvarProcessor processor;
    applyValues (processor, values);
    return valuesOf (processor);
}

// True when every parameter is a number inside its range and the gain is a finite number
// within the widest range there is.
inline bool holdsLegalValues (QuenvarProcessor& processor)
{
    for (const auto* id : allParameterIds)
    {
        const auto& range = processor.parameters.getParameter (id)->getNormalisableRange();
        const auto value = processor.parameters.getRawParameterValue (id)->load();

        if (! (value >= range.start && value <= range.end))
            return false;
    }

    const auto gainDb = processor.currentGainDb.load();
    return std::isfinite (gainDb) && std::abs (gainDb) <= widestRangeDb;
}

inline juce::MemoryBlock savedState (QuenvarProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

inline void restoreState (QuenvarProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

inline juce::MemoryBlock containerFor (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

// A block without the framework's container frame (its mark "VC2!" and a positive text length)
// can never be read. Tests judge blocks by their frame alone, since the framework's XML reader
// hangs on some damaged text.
inline bool hasBrokenContainerFrame (const void* data, size_t size)
{
    if (size <= 8 || std::memcmp (data, "VC2!", 4) != 0)
        return true;

    return static_cast<int> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4))) <= 0;
}

// True when the plug-in's own check before a restore takes the block.
inline bool passesTheStateCheck (const juce::MemoryBlock& block)
{
    return quenvar::xmlContainerHoldsDocument (block.getData(), static_cast<int> (block.getSize()), savedStateForm());
}

// Empty when an instance saves what it holds in a form that reads back whole: the save passes
// the plug-in's own check, restores the same values into another instance, and that instance
// saves the same bytes again. Otherwise what went wrong.
inline std::optional<std::string> saveThatDoesNotReadBack (QuenvarProcessor& instance, QuenvarProcessor& reader)
{
    const auto saved = savedState (instance);

    if (! passesTheStateCheck (saved))
        return "the save does not pass the state check: " + saved.toString().toStdString();

    restoreState (reader, saved);

    if (valuesOf (reader) != valuesOf (instance))
        return "the save restores other values: " + saved.toString().toStdString();

    if (savedState (reader) != saved)
        return "the save of the restored save differs: " + saved.toString().toStdString();

    return std::nullopt;
}

// Processes one short block of loud stereo noise and tells whether every output sample is finite.
inline bool processesFiniteAudio (juce::AudioProcessor& processor, juce::Random& random, int numSamples = 64)
{
    juce::AudioBuffer<float> buffer (2, numSamples);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (channel, i, random.nextFloat() - 0.5f);

    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < numSamples; ++i)
            if (! std::isfinite (buffer.getSample (channel, i)))
                return false;

    return true;
}
} // namespace quenvar::test

#pragma once

#include <juce_core/juce_core.h>

// The number texts of the editor's readouts and gain scale.
namespace quenvar
{
inline juce::String oneDecimalText (float value)
{
    return juce::String (value, 1);
}

// Silence (the meter feed starts at -100 dB) reads as "--" rather than a number.
inline juce::String levelText (float levelDb)
{
    return levelDb > -99.0f ? oneDecimalText (levelDb) + " dB" : juce::String ("--");
}

// A sign in front only for a boost: a gain just below zero reads "-0.0 dB".
inline juce::String gainText (float gainDb)
{
    return (gainDb >= 0.0f ? "+" : "") + oneDecimalText (gainDb) + " dB";
}

// The shortest form: 12 reads "12", 7.5 reads "7.5".
inline juce::String rangeText (float rangeDb)
{
    return juce::String (rangeDb, 0);
}
} // namespace quenvar

#include "processor/Parameters.h"

namespace quenvar
{
juce::String dbToText (float valueDb, int)
{
    return juce::String (valueDb, 1) + " dB";
}

juce::String secondsToText (float valueSeconds, int)
{
    // Below ten seconds a fixed decimal keeps the text steady while the knob turns.
    return juce::String (valueSeconds, valueSeconds < 10.0f ? 1 : 0) + " s";
}

juce::String plusMinusDbToText (float valueDb, int)
{
    return juce::String (juce::CharPointer_UTF8 ("\xc2\xb1")) + juce::String (valueDb, 1) + " dB";
}

juce::String millisecondsToText (float valueMilliseconds, int)
{
    if (valueMilliseconds >= 1000.0f)
        return juce::String (valueMilliseconds / 1000.0f, 2) + " s";

    return juce::String (juce::roundToInt (valueMilliseconds)) + " ms";
}

juce::NormalisableRange<float> makeRange (const FloatParameterSpec& spec)
{
    juce::NormalisableRange<float> range (spec.start, spec.end, spec.step);

    if (spec.skewCentre > 0.0f)
        range.setSkewForCentre (spec.skewCentre);

    return range;
}

} // namespace quenvar

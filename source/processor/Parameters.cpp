/*
 * Turns parameter values into the texts that hosts and knobs show, and builds each parameter's
 * range from its table row. The text functions ignore the maximum length they are given.
 */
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
    // The escaped bytes form one UTF-8 character; juce::String's plain char constructor expects
    // ASCII.
    return juce::String (juce::CharPointer_UTF8 ("\xc2\xb1")) + juce::String (valueDb, 1) + " dB";
}

juce::String millisecondsToText (float valueMilliseconds, int)
{
    if (valueMilliseconds >= 1000.0f)
        return juce::String (valueMilliseconds / 1000.0f, 2) + " s";

    return juce::String (juce::roundToInt (valueMilliseconds)) + " ms";
}

juce::NormalisableRange<float> makeRange (const FloatParameterInfo& info)
{
    juce::NormalisableRange<float> range (info.start, info.end, info.step);

    // Speed, for example, has 3 s at mid-travel.
    if (info.skewCentre > 0.0f)
        range.setSkewForCentre (info.skewCentre);

    return range;
}

} // namespace quenvar

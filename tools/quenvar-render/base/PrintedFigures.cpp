/*
 * Turns levels and settings into the text that is printed.
 */
#include "base/PrintedFigures.h"

#include <cmath>

namespace quenvar::render
{
juce::String signedDb (double valueDb, int decimals, const char* unit)
{
    if (! std::isfinite (valueDb))
        return "-inf " + juce::String (unit);

    // A negative number brings its own minus, so only the plus is added: 1.5 gives "+1.5".
    return (valueDb >= 0.0 ? "+" : "") + juce::String (valueDb, decimals) + " " + unit;
}

juce::String numberText (double value)
{
    return juce::String (static_cast<float> (value), 0);
}

} // namespace quenvar::render

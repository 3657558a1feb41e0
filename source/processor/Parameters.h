#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace quenvar
{
// The IDs are stored in host projects and automation: they must never change.
namespace ParameterIds
{
    inline constexpr const char* min = "min";
    inline constexpr const char* max = "max";
    inline constexpr const char* speed = "speed";
    inline constexpr const char* range = "range";
    inline constexpr const char* hold = "hold";
    inline constexpr const char* window = "window";
    inline constexpr const char* reset = "reset";
} // namespace ParameterIds

inline constexpr int parameterVersionHint = 1;

juce::String dbToText (float valueDb, int maximumLength);
juce::String secondsToText (float valueSeconds, int maximumLength);
juce::String plusMinusDbToText (float valueDb, int maximumLength);
juce::String millisecondsToText (float valueMilliseconds, int maximumLength);

struct FloatParameterInfo
{
    const char* id;
    const char* name;
    float start;
    float end;
    float step;
    float skewCentre; // the value at the middle of the travel; 0 for a linear range
    float defaultValue;
    const char* label;
    juce::String (*valueToText) (float, int);
};

// The six float parameters in host order; `reset` follows them.
inline constexpr std::array<FloatParameterInfo, 6> floatParameters { {
    { ParameterIds::min, "Min level", -60.0f, 0.0f, 0.1f, 0.0f, -24.0f, "dB", dbToText },
    { ParameterIds::max, "Max level", -60.0f, 0.0f, 0.1f, 0.0f, -14.0f, "dB", dbToText },
    { ParameterIds::speed, "Speed", 0.2f, 30.0f, 0.01f, 3.0f, 3.0f, "s", secondsToText },
    { ParameterIds::range, "Range", 1.0f, 30.0f, 0.5f, 0.0f, 12.0f, "dB", plusMinusDbToText },
    { ParameterIds::hold, "Hold below", -90.0f, -20.0f, 0.5f, 0.0f, -50.0f, "dB", dbToText },
    { ParameterIds::window, "Detect window", 100.0f, 3000.0f, 1.0f, 500.0f, 400.0f, "ms", millisecondsToText },
} };

inline constexpr const char* resetName = "Reset gain";

juce::NormalisableRange<float> makeRange (const FloatParameterInfo& info);

} // namespace quenvar

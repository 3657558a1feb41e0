#pragma once

// Reading and writing a processor's parameters in tests, as host automation does.

#include "processor/Parameters.h"
#include "processor/QuenvarProcessor.h"

#include <array>

namespace quenvar::test
{
inline constexpr std::array<const char*, 7> allParameterIds { ParameterIds::min,   ParameterIds::max,
                                                              ParameterIds::speed, ParameterIds::range,
                                                              ParameterIds::hold,  ParameterIds::window,
                                                              ParameterIds::reset };

// Sets a parameter to a value in its own unit (dB, s, ms).
inline void setParameter (QuenvarProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// Sets a parameter to a position of its travel, 0 to 1.
inline void setNormalisedParameter (QuenvarProcessor& processor, const char* id, float normalised)
{
    processor.parameters.getParameter (id)->setValueNotifyingHost (normalised);
}

inline float parameterValue (QuenvarProcessor& processor, const char* id)
{
    return processor.parameters.getRawParameterValue (id)->load();
}
} // namespace quenvar::test

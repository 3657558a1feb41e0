#pragma once

namespace quenvar::render
{
// The samples as JUCE's integer writers take them (32-bit, full scale), exactly as
// juce::AudioFormatWriter converts floats, but several at a time.
void floatsToFullScaleIntegers (const float* source, int* destination, int numSamples) noexcept;

} // namespace quenvar::render

#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace quenvar::render
{
// A writer that takes audio at inputRate and hands it to `destination`, which writes at its own
// sample rate, through libsoxr's high-quality resampler (whose output starts in time where its
// input does). Used where a codec takes only some rates: Opus, at 48 kHz, for a 44.1 kHz render.
// nullptr and the reason in error when the resampler cannot be made.
std::unique_ptr<juce::AudioFormatWriter>
resamplingInto (std::unique_ptr<juce::AudioFormatWriter> destination, double inputRate, juce::String& error);

} // namespace quenvar::render

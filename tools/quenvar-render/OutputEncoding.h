#pragma once

#include "Dither.h"
#include "Metadata.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <optional>

namespace quenvar::render
{
// How the output's samples are stored, as the command line asks.
struct SampleFormat
{
    std::optional<int> bitsPerSample; // --bits; the format's default when not given
    bool floatingPoint = false;       // --float
    bool dither = true;               // off with --no-dither
};

inline constexpr int defaultBitsPerSample = 24;

// Everything about the output file beyond its samples' values: their width, the dither that
// a narrower width needs, and the input's metadata. One of these goes with whatever writes the
// final output, so every pass that writes it writes the same.
class OutputEncoding
{
public:
    // Empty when the format can store the samples as asked; otherwise the reason it cannot.
    static juce::String check (juce::AudioFormat& format, const SampleFormat& sampleFormat);

    // metadata is what the input carried (empty with --no-metadata); settingsText describes the
    // levelling for the coding history.
    OutputEncoding (juce::AudioFormat& format,
                    const SampleFormat& sampleFormat,
                    double sampleRateHz,
                    int numChannels,
                    const AudioMetadata& metadata,
                    const juce::String& settingsText);

    // Null when the format cannot write this rate or channel count; takes the stream either way.
    std::unique_ptr<juce::AudioFormatWriter> createWriter (std::unique_ptr<juce::OutputStream> stream) const;

    // Writes a block, dithered and rounded where the width needs it.
    bool write (juce::AudioFormatWriter& writer, const juce::AudioBuffer<float>& block, int numSamples);

    // Adds what the writer could not hold to the closed file, before it is committed.
    juce::Result finish (const juce::File& closedFile) const;

    // For the summary: "24-bit", "16-bit, TPDF dither", "32-bit float"; empty for lossy formats.
    juce::String describe() const;

    const AudioMetadata& metadata() const
    {
        return metadataToWrite;
    }

private:
    juce::AudioFormat& format;
    Container container;
    double sampleRateHz;
    int numChannels;
    int bitsPerSample;
    bool floatingPoint;
    bool lossy;
    AudioMetadata metadataToWrite;
    std::unique_ptr<Quantiser> quantiser; // only where the width needs dither or rounding
};

} // namespace quenvar::render

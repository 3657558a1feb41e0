#pragma once

#include "metadata/Metadata.h"
#include "output/Dither.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <optional>
#include <vector>

namespace quenvar::render
{
// How the output's samples are stored, as the command line asks (checked against the format).
struct SampleFormat
{
    std::optional<int> bitsPerSample; // the format's default when not given
    bool floatingPoint = false;
    bool dither = true;
};

inline constexpr int defaultBitsPerSample = 24;

// The bits per sample of an uncompressed output: --bits, 32 for --float, or else 24.
int bitsPerSampleOf (const SampleFormat& sampleFormat);

// The quantiser a lossless integer output needs, or none: floats are stored as they are, and 24
// bits are the floats converted to full-scale integers by whatever stores them, as they always were.
std::unique_ptr<Quantiser> quantiserFor (const SampleFormat& sampleFormat, int numChannels);

// Everything about the output file beyond its samples' values: their width, the dither that
// a narrower width needs, and the input's metadata with this render recorded. One of these goes
// with whatever writes the final output, so every pass that writes it writes the same.
class OutputEncoding
{
public:
    // Coding with codecName (the coding history's "PCM", "FLAC"); metadata is what the input
    // carried, with the levelling to record (empty with --no-metadata).
    OutputEncoding (const juce::String& codecName,
                    bool lossy,
                    const SampleFormat& sampleFormat,
                    double sampleRateHz,
                    int numChannels,
                    const AudioMetadata& metadata);

    int bitsPerSample() const
    {
        return bits;
    }

    bool floatingPoint() const
    {
        return floatSamples;
    }

    // Whether integers need dither or rounding on the way (integersOf); else floats are stored
    // as they are or converted by the writer.
    bool quantises() const
    {
        return quantiser != nullptr;
    }

    const AudioMetadata& metadata() const
    {
        return metadataToWrite;
    }

    // The block's samples as integers left-justified in 32 bits, dithered and rounded where the
    // width needs it, one pointer per channel; valid until the next call.
    const int** integersOf (const juce::AudioBuffer<float>& block, int numSamples);

    // For the summary: "24-bit", "16-bit, TPDF dither", "32-bit float"; empty for lossy formats.
    juce::String describe() const;

private:
    int bits;
    bool floatSamples;
    bool lossy;
    AudioMetadata metadataToWrite;
    std::unique_ptr<Quantiser> quantiser; // only where the width needs dither or rounding
    std::vector<int> integers;            // the samples as an integer writer takes them
    std::vector<const int*> integerChannels;
};

} // namespace quenvar::render

#pragma once

#include "audio-files/Dither.h"
#include "metadata/Metadata.h"

#include <juce_audio_formats/juce_audio_formats.h>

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
// bits go through JUCE's own conversion, as they always have.
std::unique_ptr<Quantiser> quantiserFor (const SampleFormat& sampleFormat, int numChannels);

// Everything about the output file beyond its samples' values: their width, the dither that
// a narrower width needs, and the input's metadata. One of these goes with whatever writes the
// final output, so every pass that writes it writes the same.
class OutputEncoding
{
public:
    // For a writer of this format (which is only looked at here). metadata is what the input
    // carried, with the levelling to record (empty with --no-metadata).
    OutputEncoding (juce::AudioFormat& format,
                    const SampleFormat& sampleFormat,
                    double sampleRateHz,
                    int numChannels,
                    const AudioMetadata& metadata);

    // For a writer outside JUCE's formats, coding with codecName (the coding history's "AAC").
    OutputEncoding (Container container,
                    const juce::String& codecName,
                    bool lossy,
                    const SampleFormat& sampleFormat,
                    double sampleRateHz,
                    int numChannels,
                    const AudioMetadata& metadata);

    // What the writer is to be created with: its bits per sample and its metadataValues.
    int writerBitsPerSample() const
    {
        return bitsPerSample;
    }

    juce::StringPairArray writerMetadata() const;

    // Writes a block, dithered and rounded where the width needs it.
    bool write (juce::AudioFormatWriter& writer, const juce::AudioBuffer<float>& block, int numSamples);

    // The block's samples as integers left-justified in 32 bits, dithered and rounded where the
    // width needs it, one pointer per channel; valid until the next call.
    const int** integersOf (const juce::AudioBuffer<float>& block, int numSamples);

    // Adds what the writer could not hold to the closed file, before it is committed.
    juce::Result finish (const juce::File& closedFile) const;

    // For the summary: "24-bit", "16-bit, TPDF dither", "32-bit float"; empty for lossy formats.
    juce::String describe() const;

private:
    Container container;
    double sampleRateHz;
    int numChannels;
    int bitsPerSample;
    bool floatingPoint;
    bool lossy;
    AudioMetadata metadataToWrite;
    std::unique_ptr<Quantiser> quantiser; // only where the width needs dither or rounding
    std::vector<int> integers;            // the samples as an integer writer takes them
    std::vector<const int*> integerChannels;
};

} // namespace quenvar::render

#pragma once

#include "base/BlockSink.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace quenvar::render
{
enum class M4aCodec
{
    aac, // lossy, at a bitrate
    alac // lossless, 16 or 24 bits
};

inline constexpr int defaultAacBitrateKbps = 128;

// The samples as a lossless codec takes them: integers left-justified in 32 bits, one pointer
// per channel, valid until the next call.
using IntegerSamples = std::function<const int**(const juce::AudioBuffer<float>& block, int numSamples)>;

struct M4aSettings
{
    double sampleRateHz = 48000.0;
    int numChannels = 2;
    M4aCodec codec = M4aCodec::aac;
    int bitrateKbps = 0;                                     // AAC; 0 for defaultAacBitrateKbps
    int bitsPerSample = 24;                                  // ALAC
    IntegerSamples toIntegers;                               // ALAC: the rounding (and dither) that makes its integers
    juce::String description;                                // for the summary: "16-bit, TPDF dither"; empty for AAC
    std::vector<std::pair<juce::String, juce::String>> tags; // MP4 metadata, as libavformat names it: title, artist
};

// An .m4a file (the iPod flavour of MP4, as podcast hosts and players take it) coded by
// FFmpeg's libraries, with its index in front so that a player can start before the download
// ends. The encoder's delay is recorded as an edit list, so that a decoder gives back exactly
// the samples written. Written into a hidden temporary beside target, which commit() renames
// over it; throws Failure when the codec cannot take this audio.
std::unique_ptr<BlockSink> makeM4aSink (const juce::File& target, const M4aSettings& settings);

} // namespace quenvar::render

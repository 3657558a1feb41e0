#pragma once

#include "base/BlockSink.h"
#include "output/OutputTarget.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quenvar::render
{
struct BitrateRange
{
    int lowestKbps;
    int highestKbps;
};

// How one output format is coded by libavcodec and muxed by libavformat.
struct CodecDescription
{
    const char* muxer;   // libavformat's name: "flac", "ipod"
    const char* encoder; // libavcodec's: "flac", "libmp3lame"
    const char* name;    // for messages and the coding history: "FLAC"
    std::vector<std::pair<juce::String, juce::String>> muxerOptions {};
    int defaultBitrateKbps = 0;    // 0 for an encoder that takes no bitrate
    std::optional<int> quality {}; // a quality level instead of a bitrate (Vorbis)
    int resampledToHz = 0;         // the rate a rate the encoder cannot code is resampled to; 0: refused
    // The bitrates the encoder takes at a rate and channel count; none for any.
    std::function<BitrateRange (double rateHz, int numChannels)> bitrates {};
};

// The samples as a lossless codec takes them: integers left-justified in 32 bits, one pointer
// per channel, valid until the next call.
using IntegerSamples = std::function<const int**(const juce::AudioBuffer<float>& block, int numSamples)>;

struct CodecSinkSettings
{
    double sampleRateHz = 48000.0;
    int numChannels = 2;
    CodecDescription codec;
    int bitrateKbps = 0;       // 0 for the codec's default
    int bitsPerSample = 0;     // of integer samples; 0 codes floats
    IntegerSamples toIntegers; // the rounding (and dither) that makes them
    juce::String description;  // for the summary: "16-bit, TPDF dither"; empty for a lossy codec
    std::vector<std::pair<juce::String, juce::String>> tags; // as libavformat names them for the muxer
};

// The rate the codec codes a render at this rate in: the render's own, or the one it is
// resampled to; throws Failure when the codec has no encoder or refuses the rate.
int codedSampleRateHz (const CodecDescription& codec, double sampleRateHz);

// A file coded and muxed by FFmpeg's libraries, written into a hidden temporary beside target
// that commit() renames over it; throws Failure when the codec cannot take this audio.
std::unique_ptr<BlockSink> makeCodecSink (const juce::File& target, const CodecSinkSettings& settings);

// The same into a stream (standard output, a pipe, a device), which the sink then owns; the
// muxer is told that it cannot seek back.
std::unique_ptr<BlockSink> makeCodecSink (std::unique_ptr<StreamedOutput> output, const CodecSinkSettings& settings);

} // namespace quenvar::render
